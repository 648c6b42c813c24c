// SPDX-License-Identifier: MIT
// The rules of the file format that the filter, the reader and the host share (src/format/):
// the schema file's name from the data file's.
#include <gtest/gtest.h>

#include <string>

#include "format/schema_name.h"

namespace {

TEST(SchemaName, TheDigitFiveFromTheEndOrTheFirstOfAShortName) {
    struct Case {
        std::string data;
        bool isData;
        std::string schema;
    };
    const Case cases[] = {
        {"SHOP2.RBF", true, "SHOP1.RBF"},
        {"dir2/SHOP2.RBF", true, "dir2/SHOP1.RBF"},  // only the fifth from the end
        {"SHOP1.RBF", false, ""},
        {"SHOP2.RB", false, ""},  // a '2' four from the end is not it
        {"2.RB", true, "1.RB"},   // shorter than five: the first character
        {"2", true, "1"},
        {"x2", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(rbf::format::IsDataFileName(c.data.data(), c.data.size()), c.isData);
        if (!c.isData) continue;
        std::string name = c.data;
        rbf::format::MakeSchemaName(name.data(), name.size());
        EXPECT_EQ(name, c.schema);
    }
}

}  // namespace
