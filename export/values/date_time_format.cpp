// SPDX-License-Identifier: MIT
#include "values/date_time_format.h"

#include <cstdio>
#include <cstring>

#include "values/value_text.h"

namespace rbexport {
namespace {

// Checks and expands date and time patterns. The check functions accept a pattern only if each %
// is followed by a letter from their list or another %, and return a message otherwise. The append
// functions walk the pattern the same way, but have no way to report an error, so patterns should
// be checked first. A new conversion needs both its letter in the list and a case in the matching
// switch.
constexpr const char *kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
// Sunday comes first to match the index (julianDay + 1) % 7 in AppendDate.
constexpr const char *kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Stops at the first bad conversion. With the time list, "%H:%q" gives "%q is not a time
// conversion (these are: %H %I %p %M %S %T %%)".
std::optional<std::string> CheckPattern(const std::string &pattern, const char *conversions,
                                        const char *what) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 == pattern.size()) return std::string("a pattern ends in a lone %");
        // Stepping over the letter keeps "%%Y" a percent sign and a literal Y.
        char c = pattern[++i];
        if (c == '%' || std::strchr(conversions, c) != nullptr) continue;
        // Appended piece by piece: a chain of + draws a false -Wrestrict from g++ 12 at -O3.
        std::string message(1, '%');
        message += c;
        message += " is not a ";
        message += what;
        message += " conversion (these are:";
        for (const char *k = conversions; *k != '\0'; ++k) {
            message += " %";
            message += *k;
        }
        message += " %%)";
        return message;
    }
    return std::nullopt;
}

// The width counts digits, not the sign, which goes before the padding: -44 at width 4 is "-0044".
// Longer numbers are written whole.
void Number(std::string &out, long long value, int width, char pad = '0') {
    char text[32];
    int length = std::snprintf(text, sizeof text, "%lld", value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = length; i < width; ++i) out += pad;
    out.append(text, static_cast<size_t>(length));
}

}  // namespace

std::optional<std::string> CheckDatePattern(const std::string &pattern) {
    return CheckPattern(pattern, "YymdebBaAjF", "date");
}

std::optional<std::string> CheckTimePattern(const std::string &pattern) {
    return CheckPattern(pattern, "HIpMST", "time");
}

// Appends to out without clearing it.
void AppendDate(std::string &out, const std::string &pattern, int64_t julianDay) {
    rbexport::CivilDate date = rbexport::CivilFromJulianDay(julianDay);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A % at the very end is copied, so the ++i below stays inside the pattern.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
            case 'Y': Number(out, date.year, 4); break;
            // The second modulo keeps years before 0 in range: -1 gives 99, not -1.
            case 'y': Number(out, (date.year % 100 + 100) % 100, 2); break;
            case 'm': Number(out, date.month, 2); break;
            case 'd': Number(out, date.day, 2); break;
            case 'e': Number(out, date.day, 2, ' '); break;
            case 'b': out.append(kMonths[date.month - 1], 3); break;
            case 'B': out += kMonths[date.month - 1]; break;
            // Day 2440588 gives 2440589 % 7 = 4, Thursday. Adding 7 keeps the index valid for
            // negative days: -2 gives 6, Saturday.
            case 'a': out.append(kWeekdays[((julianDay + 1) % 7 + 7) % 7], 3); break;
            case 'A': out += kWeekdays[((julianDay + 1) % 7 + 7) % 7]; break;
            case 'j':
                // The + 1 makes 1 January 001; 1 March of a leap year is 061.
                Number(out, julianDay - rbexport::JulianDayFromCivil(date.year, 1, 1) + 1, 3);
                break;
            case 'F':
                Number(out, date.year, 4);
                out += '-';
                Number(out, date.month, 2);
                out += '-';
                Number(out, date.day, 2);
                break;
            default: out += pattern[i]; break;  // %%
        }
    }
}

void AppendTime(std::string &out, const std::string &pattern, uint32_t seconds) {
    // The hour isn't wrapped at 24, since %H and %p must tell 86400 from 0. 45296 splits into 12,
    // 34 and 56.
    unsigned hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
            case 'H': Number(out, hour, 2); break;
            // Hours 0, 12 and 24 show as 12; 13 shows as 01.
            case 'I': Number(out, hour % 12 == 0 ? 12 : hour % 12, 2); break;
            // 24:00:00, the end of the day, is "12 midnight": "12:00 AM" is its start.
            case 'p': out += hour == 24 ? "midnight" : hour < 12 ? "AM" : "PM"; break;
            case 'M': Number(out, minute, 2); break;
            case 'S': Number(out, second, 2); break;
            case 'T':
                Number(out, hour, 2);
                out += ':';
                Number(out, minute, 2);
                out += ':';
                Number(out, second, 2);
                break;
            // For %% this writes one percent sign; an unchecked letter would appear without its %.
            default: out += pattern[i]; break;
        }
    }
}

}  // namespace rbexport
