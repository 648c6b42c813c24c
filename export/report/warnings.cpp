// SPDX-License-Identifier: MIT
#include "report/warnings.h"

#include "tables/names.h"

namespace rbexport {

void Warnings::Once(const std::string &key, const std::string &message) {
    if (!once_.insert(key).second) return;
    if (capturing_) {
        gathered_.push_back({key, message, true, false, {}});
        return;
    }
    Give(message);
}

void Warnings::Give(const std::string &message) {
    if (capturing_) {
        gathered_.push_back({std::string(), message, true, false, {}});
        return;
    }
    if (give_) give_(message);
    else std::fprintf(sink_, "rbdump: warning: %s\n", message.c_str());
    ++given_;
}

void Warnings::Error(const std::string &text) {
    if (capturing_) {
        gathered_.push_back({std::string(), text, false, false, {}});
        return;
    }
    std::fprintf(sink_ ? sink_ : stderr, "rbdump: %s\n", text.c_str());
}

void Warnings::Damaged(const TableDamage &damage) {
    if (capturing_) gathered_.push_back({std::string(), std::string(), false, true, damage});
    else damaged_.push_back(damage);
}

void Warnings::Replay(Warnings &target) const {
    for (const Gathered &g : gathered_) {
        if (g.damage) target.Damaged(g.table);
        else if (!g.onceKey.empty()) target.Once(g.onceKey, g.text);
        else if (g.warning) target.Give(g.text);
        else target.Error(g.text);
    }
}

void Warnings::Add(size_t column, const std::string &kind, const std::string &message) {
    if (seen_.insert({column, kind}).second) held_.push_back({column, message});
}

void Warnings::WriteHeld(const std::string &table, const std::vector<std::string> &columns,
                         uint64_t record, uint32_t position) {
    std::string shownTable = ListedName(table);
    for (const Held &held : held_) {
        std::string column = held.column < columns.size() ? ListedName(columns[held.column])
                                                          : std::to_string(held.column + 1);
        Give(shownTable + ": column " + column + ", record " + std::to_string(record) +
             " (position " + std::to_string(position) + "): " + held.message);
    }
    held_.clear();
}

void Warnings::NextTable() {
    seen_.clear();
    held_.clear();
}
}  // namespace rbexport
