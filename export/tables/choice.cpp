// SPDX-License-Identifier: MIT
#include "tables/choice.h"

#include "report/error.h"
#include "tables/names.h"

namespace rbexport {

TableChoice::TableChoice(const std::vector<std::string> &names) : names_(names) {
    for (const std::string &name : names) wanted_.insert(AsciiLower(name));
}

bool TableChoice::Take(const std::string &displayName) {
    if (all()) return true;
    std::string key = AsciiLower(displayName);
    return wanted_.count(key) != 0 && found_.insert(std::move(key)).second;
}

void TableChoice::RequireFound(const std::string &db) const {
    for (const std::string &name : names_)
        if (found_.count(AsciiLower(name)) == 0)
            throw ExportError(ErrorKind::UnknownTable, db + ": no table named " + name);
}

std::vector<int> ChooseTables(const ReaderDatabase &db, TextDecoder &decoder,
                              const std::vector<std::string> &names) {
    TableChoice choice(names);
    std::vector<int> chosen;
    for (int i = 0; i < db.tableCount(); ++i)
        if (choice.all() || choice.Take(db.DisplayName(i, decoder))) chosen.push_back(i);
    choice.RequireFound(db.path());
    return chosen;
}

void CheckOneTableNames(const TableChoice &choice) {
    if (choice.size() > 1)
        throw ExportError(ErrorKind::Usage,
                          "CSV and TSV on standard output hold one table: name "
                          "one table or use --output DIR");
}

void CheckOneTableDatabase(const std::string &db, size_t tables) {
    if (tables >= 2)
        throw ExportError(ErrorKind::Usage, db + " has several tables; CSV and TSV on standard "
                                                 "output hold one: name one table or use --output "
                                                 "DIR");
}

}  // namespace rbexport
