// SPDX-License-Identifier: MIT
#include "sqlite_vtab/arguments.h"

#include "rbfilter_reader.h"
#include "tables/names.h"

namespace rbexport {
namespace {

// Turns the text of rbase's arguments into an RbaseArguments, either from SQL tokens already
// separated or from one comma-separated string that is split here. Both entry points pass their
// pieces to ParseOne, which tells a value from an option and hands options to ParseOption. A count
// of positional values runs through those calls: the first is the data file, the second the table.
// An error travels back as a message, empty for success, and the first one ends the parse with out
// partly filled.
std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One option: a flag or key=value. The key is compared without regard to ASCII case.
std::string ParseOption(std::string_view key, std::optional<std::string> value,
                        RbaseArguments &out) {
    const std::string name = AsciiLower(key);
    struct Flag {
        const char *name;
        unsigned bits;
    };
    static constexpr Flag kFlags[] = {{"past_count", RBR_PAST_COUNT},
                                      {"deleted", RBR_DELETED},
                                      {"salvage", RBR_SALVAGE},
                                      {"recover", RBR_RECOVER_ALL}};
    for (const Flag &flag : kFlags) {
        if (name != flag.name) continue;
        if (value && *value != "1" && *value != "0")
            return "option " + name + " takes no value (or 0 or 1), not '" + *value + "'";
        // Options apply in order: "recover, salvage=0" leaves salvage off, while "salvage=0,
        // recover" turns it on again.
        if (value && *value == "0") out.flags &= ~flag.bits;
        else out.flags |= flag.bits;
        return {};
    }
    if (!value) return "unknown option '" + std::string(key) + "'";
    if (name == "db") out.db = *value;
    else if (name == "table") out.table = *value;
    else if (name == "schema") out.schema = *value;
    else if (name == "encoding") {
        if (value->empty()) return "encoding= needs a name";
        out.encoding = *value;
    } else if (name == "decimal_scale") {
        const std::string &text = *value;
        // At most two digits reach std::stoi, so it cannot throw: "07" gives 7, while "-1" and
        // "016" leave scale at -1 and are refused.
        const bool digits = !text.empty() && text.size() <= 2 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        const int scale = digits ? std::stoi(text) : -1;
        if (scale < 0 || scale > 16)
            return "decimal_scale must be a number from 0 to 16, not '" + text + "'";
        out.decimalScale = scale;
    } else {
        return "unknown option '" + std::string(key) + "'";
    }
    return {};
}

// One argument: key=value (the key unquoted, the value quoted or not), a flag, or a value.
std::string ParseOne(std::string_view raw, RbaseArguments &out, int &positional) {
    const std::string_view text = Trimmed(raw);
    const size_t equals = text.find('=');
    // An opening quote makes the piece a value even with an equals sign inside: 'a=b.RBF' is a
    // file name, not an option.
    const bool quoted =
        !text.empty() && std::string_view("'\"`[").find(text[0]) != std::string_view::npos;
    // Only the first equals sign splits, so schema=a=b gives the value a=b.
    if (!quoted && equals != std::string_view::npos)
        return ParseOption(Trimmed(text.substr(0, equals)), Dequoted(text.substr(equals + 1)), out);
    // A bare word is a flag only once both positions are filled; before that it is the data file
    // or the table.
    if (!quoted && positional >= 2) return ParseOption(text, std::nullopt, out);
    if (positional == 0) out.db = Dequoted(text);
    else if (positional == 1) out.table = Dequoted(text);
    else
        return "one data file and one table, then options: '" + std::string(text) +
               "' is a third value";
    ++positional;
    return {};
}

}  // namespace

std::string Dequoted(std::string_view raw) {
    const std::string_view text = Trimmed(raw);
    // One character cannot hold a pair of quotes, and the length minus 2 below must not wrap.
    if (text.size() < 2) return std::string(text);
    const char open = text.front(), close = text.back();
    const char expected = open == '[' ? ']' : open;
    if (std::string_view("'\"`[").find(open) == std::string_view::npos || close != expected)
        return std::string(text);
    std::string out;
    const std::string_view inner = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        // Skips the second of two quotes, so 'it''s' gives it's; brackets have no doubling.
        if (open != '[' && inner[i] == open && i + 1 < inner.size() && inner[i + 1] == open) ++i;
    }
    return out;
}

std::string ParseRbaseArguments(const std::vector<std::string_view> &raw, RbaseArguments &out) {
    int positional = 0;
    for (std::string_view argument : raw)
        if (std::string error = ParseOne(argument, out, positional); !error.empty()) return error;
    // An empty table name passes here: Connect then takes the virtual table's own name.
    if (out.db.empty()) return "no data file: rbase('DB.RBF', 'TABLE', options...)";
    return {};
}

std::string ParseRbaseOptions(std::string_view options, RbaseArguments &out) {
    int positional = 2;  // only options here
    size_t start = 0;
    char quote = 0;
    for (size_t i = 0; i <= options.size(); ++i) {
        // The comma supplied past the end closes the last option, which would otherwise be left
        // unread.
        const char c = i < options.size() ? options[i] : ',';
        // Commas inside quotes do not split: schema='a,b',deleted is two options. A doubled quote
        // closes and reopens at once, so the split stays right.
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        if (c != ',') continue;
        const std::string_view one = Trimmed(options.substr(start, i - start));
        start = i + 1;
        // Empty pieces are passed over, so an empty options string and "deleted,,salvage" are both
        // accepted.
        if (one.empty()) continue;
        if (std::string error = ParseOne(one, out, positional); !error.empty()) return error;
    }
    if (quote != 0) return "an option's quote is not closed";
    return {};
}

}  // namespace rbexport
