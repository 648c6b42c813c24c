// SPDX-License-Identifier: MIT
// The calendar of date fields: Julian day numbers and the proleptic Gregorian dates they stand
// for. Header-only, for the reader, the export library and the reference host alike.
#ifndef RBF_FORMAT_CALENDAR_H
#define RBF_FORMAT_CALENDAR_H

#include <cstdint>

namespace rbf::format {

// Julian day numbers count days from noon of 24 November 4714 BC (Gregorian); day 2440588 is
// 1970-01-01.
inline constexpr int64_t kJulianDayOfUnixEpoch = 2440588;

// A calendar date of the proleptic Gregorian calendar.
struct CivilDate {
    int64_t year = 0;
    unsigned month = 1;
    unsigned day = 1;
};

constexpr CivilDate CivilFromJulianDay(int64_t julianDay) {
    // Days from 1970-01-01, then the civil-from-days algorithm over 400-year eras starting on
    // 1 March, so that the leap day is the last day of an era's year.
    const int64_t z = julianDay - kJulianDayOfUnixEpoch + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

constexpr int64_t JulianDayFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t mp = month > 2 ? month - 3 : month + 9;
    const int64_t dayOfYear = (153 * mp + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + kJulianDayOfUnixEpoch;
}

static_assert(CivilFromJulianDay(kJulianDayOfUnixEpoch).year == 1970);
static_assert(JulianDayFromCivil(2000, 3, 1) == 2451605);

}  // namespace rbf::format

#endif
