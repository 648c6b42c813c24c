#include "render.h"

#include <array>

#include "rbhost/trace_text.h"
#include "rbhost/value_text.h"
#include "date_time_format.h"

namespace rbdump {

using rbhost::ColumnKind;

std::string DateCellText(int32_t julianDay, const RenderOptions &options) {
    if (options.dateFormat.empty()) return rbhost::DateText(julianDay);
    int64_t year = rbhost::CivilFromJulianDay(julianDay).year;
    if (year < 1 || year > 9999) return rbhost::DateText(julianDay); // the number itself
    std::string text;
    AppendDate(text, options.dateFormat, julianDay);
    return text;
}

std::string TimeCellText(uint32_t seconds, const RenderOptions &options) {
    if (options.timeFormat.empty() || seconds > 86400) return rbhost::TimeText(seconds);
    std::string text;
    AppendTime(text, options.timeFormat, seconds);
    return text;
}

void Warnings::Once(const std::string &key, const std::string &message) {
    if (!given_.insert(key).second) return;
    std::fprintf(sink_, "rbdump: warning: %s\n", message.c_str());
}

namespace {

void SetCell(Cell &cell, Cell::Type type, std::string_view text) {
    cell.type = type;
    cell.text.assign(text.data(), text.size());
}

void RenderDecimal(const PackedDecimal &packed, const RenderOptions &options, Warnings &warnings,
                   Cell &cell) {
    rbhost::DecimalDigits digits = rbhost::UnpackDecimal(packed);
    if (!digits.valid) {
        warnings.Once("decimal-invalid",
                      "a decimal value is not a valid packed decimal; it is written as "
                      "0x and its 8 bytes in hex");
        SetCell(cell, Cell::Type::String, "0x" + rbhost::HexBytes(packed.bytes, 8));
        return;
    }
    if (digits.Truncated())
        warnings.Once("decimal-truncated",
                      "a decimal value has more than 14 significant digits; the filter's packed "
                      "form keeps 14, so the last digits are written as 0");
    SetCell(cell, Cell::Type::String, rbhost::DecimalText(digits, options.decimalScale));
}

void RenderFloating(std::string text, Cell &cell) {
    bool finite = text != "nan" && text != "inf" && text != "-inf";
    SetCell(cell, finite ? Cell::Type::Number : Cell::Type::String, text);
}

} // namespace

void RenderValue(const rbhost::Value &value, const RenderOptions &options, TextDecoder &decoder,
                 Warnings &warnings, Cell &cell) {
    if (value.null) {
        cell.type = Cell::Type::Null;
        cell.text.clear();
        return;
    }
    if (options.raw) {
        switch (value.kind) {
        case ColumnKind::Integer:
            SetCell(cell, Cell::Type::Number, std::to_string(value.integer));
            return;
        case ColumnKind::Time:
            SetCell(cell, Cell::Type::Number, std::to_string(value.time));
            return;
        case ColumnKind::Real:
        case ColumnKind::Date:
        case ColumnKind::Decimal:
        case ColumnKind::Double:
            SetCell(cell, Cell::Type::String, rbhost::HexBytes(value.raw, value.rawSize));
            return;
        default: break;
        }
    }
    switch (value.kind) {
    case ColumnKind::Integer: SetCell(cell, Cell::Type::Number, std::to_string(value.integer)); break;
    case ColumnKind::Real: RenderFloating(rbhost::FloatText(value.real), cell); break;
    case ColumnKind::Double: RenderFloating(rbhost::DoubleText(value.dbl), cell); break;
    case ColumnKind::Date:
        SetCell(cell, Cell::Type::String, DateCellText(rbhost::DateDayNumber(value.date), options));
        break;
    case ColumnKind::Time: SetCell(cell, Cell::Type::String, TimeCellText(value.time, options)); break;
    case ColumnKind::Decimal: RenderDecimal(value.decimal, options, warnings, cell); break;
    default: SetCell(cell, Cell::Type::String, decoder.Decode(value.text)); break;
    }
}

std::string DisplayName(std::string_view stored, TextDecoder &decoder) {
    size_t end = stored.find_last_not_of(' ');
    std::string_view trimmed = end == std::string_view::npos ? std::string_view()
                                                             : stored.substr(0, end + 1);
    return std::string(decoder.Decode(trimmed));
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> ColumnHeaders(const rbhost::Section &section, TextDecoder &decoder) {
    std::vector<std::string> names;
    for (const rbhost::Column &column : section.columns)
        names.push_back(DisplayName(column.name, decoder));
    return UniqueNames(std::move(names), "column_");
}

std::vector<std::string> UniqueNames(std::vector<std::string> names,
                                     const std::string &emptyPrefix) {
    std::set<std::string> taken;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i].empty() ? emptyPrefix + std::to_string(i + 1) : names[i];
        std::string unique = name;
        for (int n = 2; taken.count(AsciiLower(unique)) != 0; ++n)
            unique = name + "_" + std::to_string(n);
        taken.insert(AsciiLower(unique));
        names[i] = std::move(unique);
    }
    return names;
}

namespace {

// The bytes that make a CSV field need quotes.
constexpr std::array<bool, 256> kCsvQuoted = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {',', '"', '\r', '\n'}) table[c] = true;
    return table;
}();

} // namespace

void AppendCsvField(std::string &out, std::string_view text, bool quoteEmpty) {
    size_t first = 0;
    while (first < text.size() && !kCsvQuoted[static_cast<unsigned char>(text[first])]) ++first;
    if (first == text.size() && !(quoteEmpty && text.empty())) {
        out.append(text);
        return;
    }
    out += '"';
    out.append(text.data(), first);
    size_t run = first; // the start of the bytes not yet written
    for (size_t i = first; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        out.append(text.data() + run, i + 1 - run); // the quote, then itself again below
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void AppendCsvFieldWith(std::string &out, std::string_view text, char delimiter, bool quoteAll,
                        bool quoteEmpty) {
    if (delimiter == ',' && !quoteAll) {
        AppendCsvField(out, text, quoteEmpty);
        return;
    }
    bool quote = quoteAll || (quoteEmpty && text.empty());
    for (size_t i = 0; i < text.size() && !quote; ++i)
        quote = text[i] == delimiter || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    if (!quote) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        out += c;
        if (c == '"') out += c;
    }
    out += '"';
}

void AppendTsvField(std::string &out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
}

void AppendJsonString(std::string &out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace rbdump
