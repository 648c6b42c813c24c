// Field values as text, and the quoting rules of the output formats.
#ifndef RBDUMP_RENDER_H
#define RBDUMP_RENDER_H

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rbhost/session.h"
#include "text_encoding.h"

namespace rbdump {

struct RenderOptions {
    bool raw = false;     // --raw: stored values unchanged (hex bytes, integers)
    int decimalScale = 0; // --decimal-scale: digits after the decimal point
    std::string dateFormat; // --date-format: a pattern for dates of years 1 to 9999; empty: ISO
    std::string timeFormat; // --time-format: a pattern for times up to 24:00:00; empty: ISO
};

// A date or time by the options' pattern, or by DateText / TimeText without one.
std::string DateCellText(int32_t julianDay, const RenderOptions &options);
std::string TimeCellText(uint32_t seconds, const RenderOptions &options);

// One rendered field. Number cells are written bare in JSON; String cells quoted.
struct Cell {
    enum class Type { Null, Number, String };
    Type type = Type::Null;
    std::string text;
};

// Messages for stderr that are given once per run, whatever the number of values they
// concern.
class Warnings {
public:
    explicit Warnings(std::FILE *sink = stderr) : sink_(sink) {}
    void Once(const std::string &key, const std::string &message);
    int count() const { return static_cast<int>(given_.size()); }

private:
    std::FILE *sink_;
    std::set<std::string> given_;
};

// Renders one value into cell (whose text storage is reused).
void RenderValue(const rbhost::Value &value, const RenderOptions &options, TextDecoder &decoder,
                 Warnings &warnings, Cell &cell);

// A name as stored (trailing spaces included) as display text: trailing spaces removed, then
// decoded.
std::string DisplayName(std::string_view stored, TextDecoder &decoder);

// The section's column names for headers and JSON keys: display names, "column_N" (counted
// from 1) for a name that is empty, and "_2", "_3", ... appended to a name already taken, so
// that every name is unique (compared without regard to ASCII case).
std::vector<std::string> ColumnHeaders(const rbhost::Section &section, TextDecoder &decoder);
// The same rule for any list of names: emptyPrefix + N (counted from 1) for an empty name, and
// "_2", "_3", ... appended to a name already taken.
std::vector<std::string> UniqueNames(std::vector<std::string> names,
                                     const std::string &emptyPrefix);

// Appends a field in CSV form: in double quotes, with quotes doubled, when it holds a comma,
// a quote, CR or LF; as it is otherwise. quoteEmpty writes an empty field as "".
void AppendCsvField(std::string &out, std::string_view text, bool quoteEmpty = false);
// The same with another delimiter, which then takes the comma's place among the bytes that need
// quotes; quoteAll quotes every field.
void AppendCsvFieldWith(std::string &out, std::string_view text, char delimiter, bool quoteAll,
                        bool quoteEmpty);
// Appends a field in TSV form: backslash, tab, LF and CR as \\, \t, \n and \r.
void AppendTsvField(std::string &out, std::string_view text);
// Appends a JSON string with its quotes: '"', '\' and control characters escaped; other bytes
// unchanged.
void AppendJsonString(std::string &out, std::string_view text);

// ASCII lower case, for comparing table names.
std::string AsciiLower(std::string_view text);

} // namespace rbdump

#endif
