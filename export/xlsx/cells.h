// SPDX-License-Identifier: MIT
// The workbook's rules that need no workbook library: sheet names, the number formats of dates
// and times, which decimals and doubles a cell holds exactly, and texts as a cell's string.
#ifndef RBEXPORT_XLSX_CELLS_H
#define RBEXPORT_XLSX_CELLS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rbexport {

// What a sheet takes: 1,048,576 rows (the header and up to 65,534 records need far fewer),
// 16,384 columns (a table has at most 200), strings of up to 32,767 characters, names of up to
// 31 characters.
inline constexpr uint32_t kSheetMaxRows = 1048576;
inline constexpr int kSheetMaxColumns = 16384;
inline constexpr size_t kCellMaxChars = 32767;
inline constexpr size_t kSheetNameMaxChars = 31;

// Sheet names for the names given, in order: each valid and unique. A character that a sheet
// name cannot hold ([ ] : * ? / \ and control characters) becomes '_', a leading or trailing
// apostrophe too; an empty name becomes "table_N" (counted from 1); a name is cut to 31 UTF-16
// units at a character's boundary; a name already taken (by an earlier one or by one of
// reserved), compared without regard to case in ASCII and Latin-1, gets "_2", "_3", ... within
// the 31.
std::vector<std::string> SheetNames(const std::vector<std::string> &names,
                                    const std::vector<std::string> &reserved = {});

// The number format that shows a date or a time as the --date-format / --time-format pattern
// writes it (an empty pattern: ISO 8601, "yyyy-mm-dd" and "hh:mm:ss"), or the message that
// says which conversion a number format has no code for (%j, the day of the year). %e (the day
// with a leading space) is shown without the space: a number format pads with nothing else.
// The pattern has passed CheckDatePattern / CheckTimePattern.
std::optional<std::string> DateNumberFormat(const std::string &pattern, std::string &format);
std::optional<std::string> TimeNumberFormat(const std::string &pattern, std::string &format);

// The number format of decimals of that scale: "0", "0.00", ...
std::string DecimalNumberFormat(int scale);

// A decimal's text ("-12.34") has at most 15 significant digits, so that the double nearest it
// gives back the same text (and a cell shows it as it is).
bool DecimalFitsDouble(std::string_view text);

// The spreadsheet's day number of a proleptic Gregorian date from 1900-03-01 (61) on; nullopt
// before. The format counts a 29 February 1900 that never was (day 60), and readers differ on
// the days before it: one takes day 1 as 1900-01-01, another as 1899-12-31.
std::optional<int64_t> SpreadsheetDay(int64_t julianDay);

// The workbook library writes a number as printf's "%.16G": whether that text reads back as the
// same double. (17 significant digits are needed for some; they are then off by the last.)
bool DoubleWrittenExactly(double value);

// A text as a cell's string, so that a reader gives back the text itself: the characters that
// XML cannot hold (NUL, CR, which a parser turns into LF, and U+FFFE, U+FFFF) written as the
// format's escapes "_xHHHH_", and a text that looks like such an escape kept by escaping its
// '_' ("_x005F_"). The C0 controls the library escapes itself. Returns text when nothing needs
// escaping, else out.
std::string_view CellText(std::string_view text, std::string &out);

// The first characters of a text, up to limit (Unicode scalar values, as the library counts
// them), cut at a character's boundary.
std::string_view FirstChars(std::string_view text, size_t limit, bool &cut);

}  // namespace rbexport

#endif
