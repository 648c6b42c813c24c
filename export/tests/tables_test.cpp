// SPDX-License-Identifier: MIT
// Which tables an export takes, and the file names they are written under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/table_file.h"
#include "report/error.h"
#include "tables/choice.h"

namespace {

using rbexport::ErrorKind;
using rbexport::ExportError;
using rbexport::TableChoice;

// The tables' display names as a source hands them over, in database order.
const std::vector<std::string> kTables = {"CUSTOMER", "Orders", "orders", "ITEMS", ""};

TEST(TableChoice, NamesMatchTheFirstTableWithoutRegardToAsciiCase) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> taken;
        const char *missing;  // the first name that matched none, or null
    };
    const Case cases[] = {
        {{}, kTables, nullptr},
        {{"customer"}, {"CUSTOMER"}, nullptr},
        {{"ORDERS"}, {"Orders"}, nullptr},                        // the first of two that match
        {{"items", "CUSTOMER"}, {"CUSTOMER", "ITEMS"}, nullptr},  // database order
        {{"Items", "ITEMS"}, {"ITEMS"}, nullptr},                 // a table once
        {{"ITEMS", "NOPE", "GONE"}, {"ITEMS"}, "NOPE"},           // the first of the names given
        {{"CUSTÖMER"}, {}, "CUSTÖMER"},                           // only ASCII letters fold
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        TableChoice choice(c.names);
        std::vector<std::string> taken;
        for (const std::string &table : kTables)
            if (choice.Take(table)) taken.push_back(table);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(choice.Done(), !c.names.empty() && c.missing == nullptr);
        if (c.missing == nullptr) {
            EXPECT_NO_THROW(choice.RequireFound("DB2.RBF"));
            continue;
        }
        try {
            choice.RequireFound("DB2.RBF");
            ADD_FAILURE() << "no error for " << c.missing;
        } catch (const ExportError &error) {
            EXPECT_EQ(error.kind(), ErrorKind::UnknownTable);
            EXPECT_EQ(std::string(error.what()),
                      std::string("DB2.RBF: no table named ") + c.missing);
        }
    }
}

TEST(TableChoice, OneTableStreamsRefuseSeveralNamesOrTables) {
    EXPECT_NO_THROW(rbexport::CheckOneTableNames(TableChoice({"A", "a"})));  // one table
    EXPECT_NO_THROW(rbexport::CheckOneTableDatabase("DB2.RBF", 1));
    try {
        rbexport::CheckOneTableNames(TableChoice({"A", "B"}));
        ADD_FAILURE() << "two names for one table";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::Usage);
    }
    try {
        rbexport::CheckOneTableDatabase("DB2.RBF", 2);
        ADD_FAILURE() << "two tables for one";
    } catch (const ExportError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::Usage);
        EXPECT_EQ(std::string(error.what()).rfind("DB2.RBF has several tables", 0), 0u);
    }
}

TEST(FileNames, SafeNamesWithACounterForOnesTakenInAnyCase) {
    rbexport::FileNames names;
    EXPECT_EQ(names.Next("Orders", "csv"), "Orders.csv");
    EXPECT_EQ(names.Next("ORDERS", "csv"), "ORDERS-2.csv");
    EXPECT_EQ(names.Next("orders", "csv"), "orders-3.csv");
    EXPECT_EQ(names.Next("a/b", "sql"), "a_b.sql");
    EXPECT_EQ(names.Next("Orders", "sql"), "Orders.sql");  // another extension, another name
    EXPECT_EQ(names.Next("CON", "csv"), "CON_.csv");
}

}  // namespace
