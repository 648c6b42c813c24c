// SPDX-License-Identifier: MIT
#include "report/warnings.h"

#include "tables/names.h"

namespace rbexport {

// Passes warnings and errors on as they come, or, while capturing, records them so that Replay can
// repeat them in order on another Warnings. Values written differently from what is stored take a
// longer path: Add counts them by column and kind and holds the first message of each, WriteHeld
// gives those messages with the table, column and record, and CloseTable turns the counts into
// summary lines. WriteHeld has to run before CloseTable, because it fills in the names that the
// lines use.
void Warnings::Once(const std::string &key, const std::string &message) {
    if (!once_.insert(key).second) return;
    if (capturing_) {
        // The key is recorded too, so that when several captures are replayed into one target, its
        // own once_ lets the message through a single time.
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
    // Counts only what was really given: a captured warning is counted by the target when it is
    // replayed there.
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

// Each entry goes through the target's own methods, so a target that is itself capturing records
// it again.
void Warnings::Replay(Warnings &target) const {
    for (const Gathered &g : gathered_) {
        if (g.damage) target.Damaged(g.table);
        else if (!g.onceKey.empty()) target.Once(g.onceKey, g.text);
        else if (g.warning) target.Give(g.text);
        else target.Error(g.text);
    }
    // Closes the target's own table first; otherwise its open counts would merge with the ones
    // added below wherever the column numbers match.
    target.CloseTable();
    target.summary_.insert(target.summary_.end(), summary_.begin(), summary_.end());
    for (const Tally &tally : tallies_)  // a table still open: its lines as they stand
        target.tallies_.push_back(tally);
    target.CloseTable();
}

// Five changes of one kind in a column leave one count of 5 and one held message; a second kind in
// the same column gets its own count and message.
void Warnings::Add(size_t column, std::string_view kind, std::string_view message) {
    for (Tally &tally : tallies_)
        if (tally.column == column && tally.kind == kind) {
            ++tally.count;
            return;
        }
    tallies_.push_back({column, kind, 1, {}, {}});
    held_.push_back({column, message});
}

namespace {

// What a kind of change did, in a few words, for the summary.
std::string_view ChangeText(std::string_view kind) {
    static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
        {"sql-nonfinite", "not a finite number, as NULL"},
        {"sql-decimal", "a damaged decimal, as NULL"},
        {"sql-date", "a date outside the target's range, as NULL"},
        {"sql-time", "a time past 24:00:00, as NULL"},
        {"text-replaced", "a text with NUL or undecodable bytes, with U+FFFD"},
        {"decimal-invalid", "a damaged decimal, as hex"},
        {"decimal-truncated", "a decimal cut to 14 digits"},
        {"xlsx-real", "a real that is not finite, as text"},
        {"xlsx-double", "a double that is not finite, as text"},
        {"xlsx-decimal", "a decimal past a double's digits, as text"},
        {"xlsx-date", "a date outside the workbook's range, as text"},
        {"xlsx-time", "a time past 24:00:00, as text"},
        {"xlsx-empty", "an empty text, as an empty cell"},
        {"xlsx-long", "a text cut to a cell's 32767 characters"},
        {"value-date", "a date outside 1 to 9999, as its day number"},
    };
    for (const auto &[name, text] : kinds)
        if (name == kind) return text;
    // A kind without an entry appears in the summary under its own name.
    return kind;
}

}  // namespace

void Warnings::CloseTable() {
    // One line per column, its kinds in the order first met.
    for (size_t i = 0; i < tallies_.size(); ++i) {
        const Tally &first = tallies_[i];
        bool done = false;
        // Looks back for an earlier count of the same column, whose line has already taken this
        // one in. Counts of 3 for column 0, 1 for column 1 and 2 for column 0 give two lines, with
        // totals 5 and 1.
        for (size_t j = 0; j < i && !done; ++j) done = tallies_[j].column == first.column;
        if (done) continue;
        uint64_t total = 0;
        std::string parts;
        for (size_t j = i; j < tallies_.size(); ++j) {
            const Tally &tally = tallies_[j];
            if (tally.column != first.column) continue;
            total += tally.count;
            if (!parts.empty()) parts += "; ";
            parts += std::to_string(tally.count) + " " + std::string(ChangeText(tally.kind));
        }
        summary_.push_back(first.table + ": column " + first.name + ": " + std::to_string(total) +
                           (total == 1 ? " value" : " values") +
                           " written differently from what is stored (" + parts + ")");
    }
    tallies_.clear();
}

// Leaves the lines in place, so unlike Summary it can be called again with the same result.
std::vector<std::string> Warnings::SummaryLines() {
    CloseTable();
    return summary_;
}

void Warnings::Summary() {
    CloseTable();
    std::vector<std::string> lines;
    // Takes the lines out before giving them, so a second call does not repeat them.
    lines.swap(summary_);
    for (const std::string &line : lines) Give(line);
}

// Gives the held messages the one record and position passed in, so it must be called before
// changes of a later record are added.
void Warnings::WriteHeld(const std::string &table, const std::vector<std::string> &columns,
                         uint64_t record, uint32_t position) {
    std::string shownTable = ListedName(table);
    for (const Held &held : held_) {
        // A column without a name is shown by its number counted from 1: index 4 becomes 5.
        std::string column = held.column < columns.size() ? ListedName(columns[held.column])
                                                          : std::to_string(held.column + 1);
        // Goes through the whole list because a column may have several kinds, each with a count
        // that needs the name.
        for (Tally &tally : tallies_)
            if (tally.column == held.column && tally.name.empty()) {
                tally.table = shownTable;
                tally.name = column;
            }
        Give(shownTable + ": column " + column + ", record " + std::to_string(record) +
             " (position " + std::to_string(position) + "): " + std::string(held.message));
    }
    held_.clear();
}

void Warnings::NextTable() {
    CloseTable();
    // Column numbers start again with the next table, so a message left here would be given under
    // the wrong table's name.
    held_.clear();
}
}  // namespace rbexport
