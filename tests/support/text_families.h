// SPDX-License-Identifier: MIT
// text_families.h -- databases of real text in the code pages their writers used: one per
// family of languages, for the tests that find a database's code page from its bytes.
#ifndef RBTEST_TEXT_FAMILIES_H
#define RBTEST_TEXT_FAMILIES_H

#include <string>
#include <vector>

#include "db_builder.h"

namespace rbtest {

struct TextFamily {
    std::string family;  // "German", "Russian", ...
    std::string page;    // the code page the text is written in (an iconv name)
    std::string table;   // the table's name, ASCII
    // One record per line: a name and a note, in UTF-8.
    std::vector<std::pair<std::string, std::string>> rows;
};

const std::vector<TextFamily> &TextFamilies();

// The family's text as a database: table TABLE with columns ID (integer), NAME (text) and NOTE
// (variable text), every text written in the family's page.
Database FamilyDatabase(const TextFamily &family, const std::string &dataName = "TEXTS2.RBF");

}  // namespace rbtest

#endif
