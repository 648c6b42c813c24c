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

namespace detail {
// Whole 400-year eras counted before 1 March of year 0, so that every day a 32-bit day number
// can name lies at or after the start of the count: the arithmetic below is then unsigned.
inline constexpr uint64_t kErasBefore = ((uint64_t{1} << 31) + kJulianDayOfUnixEpoch) / 146097 + 1;
}  // namespace detail

// The civil date of any day number that a date field's 32 bits hold (every int32_t value).
// Days are counted from 1 March of a year kErasBefore eras before year 0, so that the leap day
// is the last day of a counted year; each step (centuries, years, months) is a multiplication
// and a shift instead of a division with its sign rules.
constexpr CivilDate CivilFromJulianDay(int64_t julianDay) {
    const uint64_t n = static_cast<uint64_t>(julianDay - kJulianDayOfUnixEpoch + 719468 +
                                             static_cast<int64_t>(detail::kErasBefore * 146097));
    // The century, and the day within it.
    const uint64_t n1 = 4 * n + 3;
    const uint64_t century = n1 / 146097;
    const uint64_t dayOfCentury = n1 % 146097 / 4;
    // The year within the century, and the day within the year (from 1 March): one 64-bit
    // product holds both, the year in its upper 32 bits.
    const uint64_t product = 2939745 * (4 * dayOfCentury + 3);
    const uint64_t yearOfCentury = product >> 32;
    const uint64_t dayOfYear = (product & 0xFFFFFFFFu) / 2939745 / 4;
    // Month (3 to 14) and day, from one product of the day of the year.
    const uint64_t monthDay = 2141 * dayOfYear + 197913;
    const uint64_t month = monthDay >> 16;
    const bool nextYear = dayOfYear >= 306;  // January or February
    CivilDate date;
    date.day = static_cast<unsigned>((monthDay & 0xFFFF) / 2141 + 1);
    date.month = static_cast<unsigned>(nextYear ? month - 12 : month);
    date.year = static_cast<int64_t>(100 * century + yearOfCentury) -
                static_cast<int64_t>(400 * detail::kErasBefore) + (nextYear ? 1 : 0);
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
static_assert(CivilFromJulianDay(2451604).month == 2 && CivilFromJulianDay(2451604).day == 29);
static_assert(CivilFromJulianDay(INT32_MIN).year < 0 && CivilFromJulianDay(INT32_MAX).year > 0);

}  // namespace rbf::format

#endif
