// SPDX-License-Identifier: MIT
#include "sql/dialect.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace rbexport {

// Turns names, column types and values into SQL text for SQLite, PostgreSQL and MySQL.
// CreateTableSql builds a whole statement from QuoteIdentifier, SqlColumnType and ExtraColumnType,
// while the other functions prepare single values that a caller puts into its own statements.
// ValidText repairs broken UTF-8, and QuoteIdentifier runs names through it; AppendSqlString and
// AppendCopyField only escape, so text that needs repair must go through ValidText first. The
// functions keep no state between calls: results go into the return value or into buffers the
// caller owns.
std::optional<SqlDialect> ParseSqlDialect(std::string_view name) {
    if (name == "sqlite") return SqlDialect::Sqlite;
    if (name == "postgres") return SqlDialect::Postgres;
    if (name == "mysql") return SqlDialect::Mysql;
    return std::nullopt;
}

const char *SqlDialectName(SqlDialect dialect) {
    switch (dialect) {
        case SqlDialect::Sqlite: return "sqlite";
        case SqlDialect::Postgres: return "postgres";
        case SqlDialect::Mysql: return "mysql";
    }
    // Reached only by a value outside the three enumerators; it keeps the function from running
    // off its end.
    return "sql";
}

std::string QuoteIdentifier(SqlDialect dialect, std::string_view name) {
    std::string scratch;
    // text may point into scratch, so scratch has to live until the loop is done.
    std::string_view text = ValidText(name, scratch);
    char quote = dialect == SqlDialect::Mysql ? '`' : '"';
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        // Doubling the quote character keeps it inside the name: a"b becomes "a""b" in SQLite and
        // PostgreSQL, while MySQL doubles only the backtick.
        if (c == quote) out += c;
    }
    out += quote;
    return out;
}

std::string SqlColumnType(SqlDialect dialect, const rbr_column &column, int decimalScale) {
    bool sqlite = dialect == SqlDialect::Sqlite;
    bool mysql = dialect == SqlDialect::Mysql;
    switch (column.type) {
        case RBR_INTEGER: return mysql ? "INT" : "INTEGER";
        // MySQL by default takes REAL as a double, so the single-precision type has to be called
        // FLOAT there.
        case RBR_REAL: return mysql ? "FLOAT" : "REAL";
        case RBR_DOUBLE: return sqlite ? "REAL" : mysql ? "DOUBLE" : "DOUBLE PRECISION";
        case RBR_DECIMAL:
            // SQLite derives a column's affinity from words in its type name. BLOB in the name
            // means that values are stored as they are given, where a plain DECIMAL would have
            // numeric affinity and could turn a text into an inexact number.
            if (sqlite) return "DECIMAL BLOB(16," + std::to_string(std::max(decimalScale, 0)) + ")";
            // A negative scale means that none is fixed: PostgreSQL's bare NUMERIC keeps any
            // scale, whereas MySQL has to be given one and gets 0.
            if (decimalScale < 0) return mysql ? "DECIMAL(16,0)" : "NUMERIC";
            return std::string(mysql ? "DECIMAL(16," : "NUMERIC(16,") +
                   std::to_string(decimalScale) + ")";
        case RBR_DATE: return "DATE";
        case RBR_TIME: return "TIME";
        // MySQL's TEXT ends at 65535 bytes, so the long text type is MEDIUMTEXT there.
        case RBR_VARTEXT: return sqlite ? "TEXT" : mysql ? "MEDIUMTEXT" : "TEXT";
        default:
            // Types not listed above are treated as text. The larger of width and stored size is
            // used, and never less than 1: width 8 with 10 stored bytes gives VARCHAR(10).
            if (sqlite) return "TEXT";
            // A text holds at most its stored bytes, each one character at most.
            return "VARCHAR(" + std::to_string(std::max({column.width, column.stored_size, 1})) +
                   ")";
    }
}

std::string CreateTableSql(SqlDialect dialect, const rbr_table &table, const std::string &name,
                           const std::vector<std::string> &columns, int decimalScale, bool drop,
                           const std::vector<std::string> &extras) {
    // columns must hold at least table.column_count names, because the loop below indexes it
    // without a check.
    std::string quoted = QuoteIdentifier(dialect, name);
    // MySQL counts every VARCHAR of a row, at 4 bytes a character in utf8mb4, against a row
    // limit of 65535 bytes: past it the table's texts become TEXT, which the limit leaves out.
    bool textsAsText = false;
    // The 2 added for each column is its length prefix. A VARCHAR(255) counts 4 * 255 + 2 = 1022
    // bytes, so 64 of them (65408) stay VARCHAR and 65 of them (66430) turn every VARCHAR of the
    // table into TEXT.
    if (dialect == SqlDialect::Mysql) {
        long long rowBytes = 0;
        for (int i = 0; i < table.column_count; ++i) {
            const rbr_column &column = table.columns[i];
            if (SqlColumnType(dialect, column, decimalScale).rfind("VARCHAR", 0) == 0)
                rowBytes += 4LL * std::max({column.width, column.stored_size, 1}) + 2;
        }
        textsAsText = rowBytes > 65535;
    }
    std::string out;
    if (drop) out += "DROP TABLE IF EXISTS " + quoted + ";\n";
    out += "CREATE TABLE " + quoted + " (";
    for (int i = 0; i < table.column_count; ++i) {
        // The comma is written before each column but the first, so none is left hanging before
        // the closing bracket.
        out += i > 0 ? ",\n  " : "\n  ";
        out += QuoteIdentifier(dialect, columns[static_cast<size_t>(i)]);
        out += ' ';
        std::string type = SqlColumnType(dialect, table.columns[i], decimalScale);
        if (textsAsText && type.rfind("VARCHAR", 0) == 0) type = "TEXT";
        out += type;
    }
    for (size_t i = 0; i < extras.size(); ++i) {
        // The first extra column goes without a comma only when the table has no columns of its
        // own.
        out += table.column_count > 0 || i > 0 ? ",\n  " : "\n  ";
        out += QuoteIdentifier(dialect, extras[i]) + ' ' + ExtraColumnType(dialect, extras[i]);
    }
    out += table.column_count > 0 || !extras.empty() ? "\n);\n" : ");\n";
    return out;
}

const char *ExtraColumnType(SqlDialect dialect, const std::string &name) {
    // A position is an unsigned 32-bit number and can pass 2147483647, the limit of a signed
    // 32-bit INTEGER, hence BIGINT. SQLite's INTEGER holds 64 bits already.
    if (name == "_position") return dialect == SqlDialect::Sqlite ? "INTEGER" : "BIGINT";
    return dialect == SqlDialect::Sqlite ? "TEXT" : "VARCHAR(11)";
}

namespace {

// The UTF-8 sequence at text[i], a byte of 0x80 or more: its length and whether it is well
// formed. An ill-formed one is its lead byte and the continuation bytes that fit before the
// fault (its maximal subpart), which together become one U+FFFD.
struct Sequence {
    size_t length;
    bool valid;
};

Sequence SequenceAt(std::string_view text, size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    // Only the second byte can have a narrower range; later ones are checked against 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Covers stray continuation bytes, the leads 0xC0 and 0xC1, which could only start
        // overlong forms, and everything from 0xF5 up.
        return {1, false};
    }
    // The offending byte is not counted, so the caller reads it again as a new start: E2 82 41
    // gives length 2, and the 41 survives as "A".
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) return {k, false};
        auto c = static_cast<unsigned char>(text[i + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return {k, false};
    }
    return {length, true};
}

// Three bytes long, so a repaired text can be longer than its input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

namespace {

// A decimal text's sign, and its digits without leading zeros, trailing zeros of the fraction
// or the point, with where the point stood: the same for texts of the same number.
struct DecimalDigitsOf {
    bool negative = false;
    char digits[24] = {};
    size_t count = 0;
    // Goes negative for small fractions: 0.05 is digits "5" with point -1, and 1200 is digits "12"
    // with point 4.
    ptrdiff_t point = 0;  // digits before the point (after leading zeros went)
};

// Traced with "-0012.3400": the sign is noted, whole becomes "12" and fraction "34", which gives
// digits "1234" and point 2. Digits beyond the array's 24 are dropped.
DecimalDigitsOf Normalized(std::string_view text) {
    DecimalDigitsOf out;
    if (!text.empty() && text[0] == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
    out.point = static_cast<ptrdiff_t>(whole.size());
    std::string_view rest = fraction;
    if (whole.empty())
        while (!rest.empty() && rest.front() == '0') {
            rest.remove_prefix(1);
            --out.point;
        }
    for (char c : whole)
        if (out.count < sizeof out.digits) out.digits[out.count++] = c;
    for (char c : whole.empty() ? rest : fraction)
        if (out.count < sizeof out.digits) out.digits[out.count++] = c;
    while (out.count > 0 && out.digits[out.count - 1] == '0') --out.count;
    // Zero has one form only, so "-0.00" and "0" compare equal.
    if (out.count == 0) out.negative = false, out.point = 0;
    return out;
}

bool SameNumber(const DecimalDigitsOf &a, const DecimalDigitsOf &b) {
    // The point has to be compared as well, since 1.5 and 15 both have the digits "15" and differ
    // only in point, 1 against 2.
    return a.negative == b.negative && a.count == b.count && (a.count == 0 || a.point == b.point) &&
           std::memcmp(a.digits, b.digits, a.count) == 0;
}

}  // namespace

// Finds the form in which SQLite can hold the decimal without changing its value: "12.00" is
// Integer 12, "0.5" is Real, and a number that a double cannot give back stays Text. integer is
// set only for Integer. real may be null when only the form is wanted.
SqliteDecimalForm SqliteDecimalFormOf(std::string_view text, int64_t &integer, double *real) {
    const char *begin = text.data(), *end = text.data() + text.size();
    // point equal to end means that no point has been seen, and it also marks where the whole part
    // stops.
    const char *point = end;
    size_t significant = 0;
    bool whole = true;  // no digit but 0 after the point
    for (const char *p = begin; p < end; ++p) {
        if (*p == '.') point = p;
        else if (*p != '-' && (significant > 0 || *p != '0')) ++significant;
        if (point != end && *p > '0' && *p <= '9') whole = false;
    }
    if (whole) {  // 16 digits at most: every whole one fits
        // Parsing stops before the point. A text with no digits there, such as ".0", fails and
        // stays Text.
        if (std::from_chars(begin, point, integer).ec == std::errc())
            return SqliteDecimalForm::Integer;
        return SqliteDecimalForm::Text;
    }
    // At most 15 significant digits: a double always gives them back (DBL_DIG), and no text
    // needs to be made to see it.
    if (significant <= 15) {
        if (real != nullptr) std::from_chars(begin, end, *real);
        return SqliteDecimalForm::Real;
    }
    double value = 0;
    if (std::from_chars(begin, end, value).ec != std::errc()) return SqliteDecimalForm::Text;
    char shortest[64];
    // Fixed format is asked for because Normalized does not understand an exponent.
    // "90071992547409.93" has 16 digits and shows the need for the test: the nearest double ends
    // in .9375, its shortest text in .94, so the form is Text.
    std::to_chars_result back =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    if (back.ec != std::errc() ||
        !SameNumber(Normalized(text), Normalized(std::string_view(shortest, back.ptr))))
        return SqliteDecimalForm::Text;
    if (real != nullptr) *real = value;
    return SqliteDecimalForm::Real;
}

// Returns the input itself when nothing needs repair, and otherwise a view of scratch. The result
// is therefore valid only while both the input and scratch live unchanged.
std::string_view ValidText(std::string_view text, std::string &scratch, bool keepNul) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 && !keepNul) break;
        if (c < 0x80) {
            ++i;
            continue;
        }
        Sequence sequence = SequenceAt(text, i);
        if (!sequence.valid) break;
        i += sequence.length;
    }
    if (i == text.size()) return text;
    // The good bytes before the first fault are copied in one go, and the second loop goes on from
    // there.
    scratch.assign(text.data(), i);
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c != 0 || keepNul) && c < 0x80) {
            scratch += static_cast<char>(c);
            ++i;
            continue;
        }
        // A NUL that is not to be kept is handled as a broken sequence of length 1, so "A", NUL,
        // "B" becomes "A", U+FFFD, "B".
        Sequence sequence = c == 0 ? Sequence{1, false} : SequenceAt(text, i);
        if (sequence.valid) scratch.append(text.data() + i, sequence.length);
        else scratch += kReplacement;
        i += sequence.length;
    }
    return scratch;
}

void AppendSqlString(SqlDialect dialect, std::string &out, std::string_view text) {
    out += '\'';
    bool mysql = dialect == SqlDialect::Mysql;
    size_t run = 0;  // the start of the bytes not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        const char *escape = nullptr;
        if (c == '\'') escape = "''";
        else if (c == '\r' && dialect == SqlDialect::Sqlite) escape = "' || char(13) || '";
        else if (mysql && c == '\r') escape = "\\r";
        else if (mysql && c == '\\') escape = "\\\\";
        else if (mysql && c == '\x1A') escape = "\\Z";
        if (escape == nullptr) continue;
        out.append(text.data() + run, i - run);
        out += escape;
        run = i + 1;
    }
    // Appends what follows the last escape, or the whole text when nothing was escaped.
    out.append(text.data() + run, text.size() - run);
    out += '\'';
}

void AppendCopyField(std::string &out, std::string_view text) {
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char *escape = nullptr;
        switch (text[i]) {
            // Doubling the backslash also keeps a text that reads \N from being taken for COPY's
            // null mark.
            case '\\': escape = "\\\\"; break;
            case '\t': escape = "\\t"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            // This continues the for loop, so an ordinary byte skips the append below and stays in
            // the pending run.
            default: continue;
        }
        out.append(text.data() + run, i - run);
        out += escape;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

namespace {

// value must be below 100, and no terminating NUL is written.
void TwoDigits(unsigned value, char *out) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

bool IsoDate(int32_t year, int month, int day, char out[10]) {
    // The year has to fit four digits; on false, out is left untouched. Month and day are not
    // checked, so the caller must pass valid ones. 1987, 3, 5 gives "1987-03-05" without a
    // terminator.
    if (year < 1 || year > 9999) return false;
    TwoDigits(static_cast<unsigned>(year) / 100, out);
    TwoDigits(static_cast<unsigned>(year) % 100, out + 2);
    out[4] = '-';
    TwoDigits(static_cast<unsigned>(month), out + 5);
    out[7] = '-';
    TwoDigits(static_cast<unsigned>(day), out + 8);
    return true;
}

bool IsoTime(uint32_t seconds, char out[8]) {
    // 86400 itself is let through and comes out as "24:00:00"; 45296 gives "12:34:56".
    if (seconds > 86400) return false;
    TwoDigits(seconds / 3600, out);
    out[2] = ':';
    TwoDigits(seconds / 60 % 60, out + 3);
    out[5] = ':';
    TwoDigits(seconds % 60, out + 6);
    return true;
}

}  // namespace rbexport
