// SPDX-License-Identifier: MIT
// The rules of the file format that the filter, the reader and the host share (src/format/):
// the schema file's name from the data file's, the calendar of date fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "format/calendar.h"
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

// Every day from 5000 BC to AD 15000 against a date counted up one day at a time by the
// Gregorian rules, and both ends of the 32-bit day numbers against the inverse.
TEST(Calendar, EveryDayInTurnAndTheEndsOfThe32BitDays) {
    auto isLeap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    auto daysIn = [&](int64_t y, unsigned m) {
        constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return m == 2 && isLeap(y) ? 29u : kDays[m - 1];
    };
    rbf::format::CivilDate walked{-5000, 1, 1};
    const int64_t first = rbf::format::JulianDayFromCivil(-5000, 1, 1);
    const int64_t last = rbf::format::JulianDayFromCivil(15000, 12, 31);
    for (int64_t day = first; day <= last; ++day) {
        const rbf::format::CivilDate got = rbf::format::CivilFromJulianDay(day);
        ASSERT_TRUE(got.year == walked.year && got.month == walked.month && got.day == walked.day)
            << day << ": " << got.year << "-" << got.month << "-" << got.day << ", counted "
            << walked.year << "-" << walked.month << "-" << walked.day;
        if (++walked.day > daysIn(walked.year, walked.month)) {
            walked.day = 1;
            if (++walked.month > 12) {
                walked.month = 1;
                ++walked.year;
            }
        }
    }
    for (int64_t day : {int64_t{INT32_MIN}, int64_t{INT32_MIN} + 1, int64_t{-1}, int64_t{0},
                        int64_t{INT32_MAX} - 1, int64_t{INT32_MAX}}) {
        const rbf::format::CivilDate date = rbf::format::CivilFromJulianDay(day);
        EXPECT_EQ(rbf::format::JulianDayFromCivil(date.year, date.month, date.day), day);
    }
    EXPECT_EQ(rbf::format::CivilFromJulianDay(0).year, -4713);  // 24 November 4714 BC
}

}  // namespace
