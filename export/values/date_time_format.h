// SPDX-License-Identifier: MIT
// --date-format and --time-format: dates and times written by a pattern of strftime-like
// conversions instead of ISO 8601.
#ifndef RBEXPORT_VALUES_DATE_TIME_FORMAT_H
#define RBEXPORT_VALUES_DATE_TIME_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>

namespace rbexport {

// The conversions a date pattern takes: %Y year (at least 4 digits), %y its last two digits,
// %m month 01-12, %d day 01-31, %e day with a leading space, %b / %B the month's English
// abbreviation / name, %a / %A the weekday's, %j day of the year 001-366, %F %Y-%m-%d, %%.
// A time pattern takes: %H hour 00-24, %I hour 01-12, %p AM or PM (and "midnight" for 24:00:00,
// the day's end, whose %I is 12, apart from the day's start, 12 AM), %M minute, %S second,
// %T %H:%M:%S, %%. Every other byte is copied.
//
// The conversion that a pattern lacks or misuses, as a message ("%q is not a date
// conversion"); nullopt when the pattern is good.
std::optional<std::string> CheckDatePattern(const std::string &pattern);
std::optional<std::string> CheckTimePattern(const std::string &pattern);

// julianDay: the day number (2440588 is 1970-01-01) of the proleptic Gregorian date.
void AppendDate(std::string &out, const std::string &pattern, int64_t julianDay);
// seconds since midnight, 0 to 86400.
void AppendTime(std::string &out, const std::string &pattern, uint32_t seconds);

}  // namespace rbexport

#endif
