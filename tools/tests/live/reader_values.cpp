// SPDX-License-Identifier: MIT
// reader_values DB -- every table, column and value of the database as the exact-value reader
// gives them, as JSON, for the live database tests to compare with what the servers hold:
//   {"tables": [{"name": HEX, "columns": [{"name": HEX, "type": T, "size": N}],
//                "rows": [[V, ...]]}]}
// (size: the larger of the column's width and its stored size).
// Names and texts are the stored bytes in hex; integers are numbers; reals and doubles the
// shortest text of the value ("nan", "inf", "-inf"); decimals their digits; dates [y, m, d];
// times seconds; a null field null.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "rbfilter_reader.h"

namespace {

std::string Hex(const char *bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out + "\"";
}

template <typename T>
std::string Floating(T value) {
    if (std::isnan(value)) return "\"nan\"";
    if (std::isinf(value)) return value > 0 ? "\"inf\"" : "\"-inf\"";
    char text[64];
    std::to_chars_result end = std::to_chars(text, text + sizeof(text), value);
    return "\"" + std::string(text, end.ptr) + "\"";
}

const char *TypeName(int type) {
    static const char *const kNames[] = {"",     "integer", "real",   "text",   "date",
                                         "time", "decimal", "double", "vartext"};
    return type >= 1 && type <= 8 ? kNames[type] : "text";
}

// The value of one field, or "null"; an empty string when the reader refuses it.
std::string Field(rbr_cursor *cursor, int type, int column) {
    if (type != RBR_VARTEXT && rbr_is_null(cursor, column)) return "null";
    switch (type) {
        case RBR_INTEGER: {
            int32_t v = 0;
            return rbr_get_integer(cursor, column, &v) == RBR_OK ? std::to_string(v) : "";
        }
        case RBR_REAL: {
            float v = 0;
            return rbr_get_real(cursor, column, &v) == RBR_OK ? Floating(v) : "";
        }
        case RBR_DOUBLE: {
            double v = 0;
            return rbr_get_double(cursor, column, &v) == RBR_OK ? Floating(v) : "";
        }
        case RBR_DECIMAL: {
            char text[32];
            return rbr_get_decimal_text(cursor, column, 0, text, sizeof(text), nullptr) == RBR_OK
                       ? "\"" + std::string(text) + "\""
                       : "";
        }
        case RBR_DATE: {
            int32_t y = 0;
            int m = 0, d = 0;
            if (rbr_get_date_ymd(cursor, column, &y, &m, &d) != RBR_OK) return "";
            return "[" + std::to_string(y) + ", " + std::to_string(m) + ", " + std::to_string(d) +
                   "]";
        }
        case RBR_TIME: {
            uint32_t s = 0;
            return rbr_get_time(cursor, column, &s) == RBR_OK ? std::to_string(s) : "";
        }
        default: {
            const char *bytes = nullptr;
            size_t length = 0;
            return rbr_get_text(cursor, column, &bytes, &length) == RBR_OK ? Hex(bytes, length)
                                                                           : "";
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reader_values DB\n");
        return 2;
    }
    rbr_db *db = nullptr;
    if (rbr_open(argv[1], nullptr, 0, &db) != RBR_OK) {
        std::fprintf(stderr, "reader_values: %s\n", db ? rbr_errmsg(db) : "cannot open");
        rbr_close(db);
        return 1;
    }
    std::string out = "{\"decimal_scale\": " + std::to_string(rbr_db_decimal_scale(db, nullptr)) +
                      ", \"tables\": [";
    for (int t = 0; t < rbr_table_count(db); ++t) {
        const rbr_table *table = rbr_table_at(db, t);
        out += t > 0 ? ",\n" : "\n";
        out +=
            "{\"name\": " + Hex(table->name, std::string(table->name).size()) + ", \"columns\": [";
        for (int c = 0; c < table->column_count; ++c) {
            const rbr_column &column = table->columns[c];
            out += c > 0 ? ", " : "";
            out += "{\"name\": " + Hex(column.name, std::string(column.name).size()) +
                   ", \"type\": \"" + TypeName(column.type) + "\", \"size\": " +
                   std::to_string(column.width > column.stored_size ? column.width
                                                                    : column.stored_size) +
                   "}";
        }
        out += "], \"rows\": [";
        rbr_cursor *cursor = nullptr;
        if (rbr_cursor_open(db, t, 0, &cursor) != RBR_OK) return 1;
        int status;
        bool first = true;
        while ((status = rbr_step(cursor)) == RBR_ROW) {
            out += first ? "\n[" : ",\n[";
            first = false;
            for (int c = 0; c < table->column_count; ++c) {
                std::string value = Field(cursor, table->columns[c].type, c);
                if (value.empty()) {
                    std::fprintf(stderr, "reader_values: table %d row %u column %d refused\n", t,
                                 rbr_cursor_row(cursor), c);
                    return 1;
                }
                out += (c > 0 ? ", " : "") + value;
            }
            out += "]";
        }
        rbr_cursor_close(cursor);
        if (status != RBR_DONE) {
            std::fprintf(stderr, "reader_values: table %d: %s\n", t, rbr_status_text(status));
            return 1;
        }
        out += "]}";
    }
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
    rbr_close(db);
    return 0;
}
