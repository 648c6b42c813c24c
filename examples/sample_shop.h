// SPDX-License-Identifier: MIT
// The bundled sample database: a small shop with customers, products and orders, written by
// make_sample into examples/sample/ (SHOP2.RBF, the data file, and SHOP1.RBF, its schema).
//
// It holds every column type, nulls of every type that has them, an empty variable text, text
// with commas, quotes, line breaks and letters outside ASCII (stored in code page 850), fixed
// and variable text longer than one 128-byte piece, deleted records, an empty table, and a
// system table that a reader never shows. The records of all tables are interleaved in the data
// file, so every table's chain jumps across the others.
//
// The description is the shop's content as a reader should see it: UTF-8 text, calendar dates,
// clock times, decimals as whole numbers of cents. ToDatabase turns it into the stored form.
#ifndef RBFILTER_SAMPLE_SHOP_H
#define RBFILTER_SAMPLE_SHOP_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_builder.h"

namespace sample {

struct Value {
    enum class Kind { Null, Integer, Real, Text, Date, Time, Decimal, Double } kind = Kind::Null;
    int64_t number = 0;  // Integer, Decimal (whole cents), Time (seconds)
    double real = 0;     // Real (as float), Double
    std::string text;    // Text, UTF-8
    int year = 0, month = 0, day = 0;
};

inline Value Make(Value::Kind kind) {
    Value v;
    v.kind = kind;
    return v;
}
inline Value Null() { return {}; }
inline Value Int(int64_t n) {
    Value v = Make(Value::Kind::Integer);
    v.number = n;
    return v;
}
inline Value Real(float f) {
    Value v = Make(Value::Kind::Real);
    v.real = f;
    return v;
}
inline Value Dbl(double d) {
    Value v = Make(Value::Kind::Double);
    v.real = d;
    return v;
}
inline Value Txt(std::string t) {
    Value v = Make(Value::Kind::Text);
    v.text = std::move(t);
    return v;
}
inline Value Day(int y, int m, int d) {
    Value v = Make(Value::Kind::Date);
    v.year = y, v.month = m, v.day = d;
    return v;
}
inline Value Clock(int h, int m, int s) {
    Value v = Make(Value::Kind::Time);
    v.number = h * 3600 + m * 60 + s;
    return v;
}
inline Value Cents(int64_t c) {
    Value v = Make(Value::Kind::Decimal);
    v.number = c;
    return v;
}

struct Column {
    std::string name;
    int16_t type;         // COL_*
    uint16_t length = 0;  // stored length of COL_TEXT
};

struct Row {
    std::vector<Value> values;
    bool deleted = false;
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    std::vector<Row> rows;
    bool system = false;  // a catalog table: never shown
};

inline std::string Repeat(const std::string &part, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

inline std::vector<Table> Shop() {
    const std::vector<Column> orderColumns = {
        {"ORDERNO", COL_INTEGER}, {"CUSTID", COL_INTEGER}, {"CODE", COL_TEXT, 8}, {"DAY", COL_DATE},
        {"AT", COL_TIME},         {"QTY", COL_INTEGER},    {"TOTAL", COL_DECIMAL}};
    // 140 characters: one full 128-byte piece and 12 more.
    const std::string blurb = Repeat("Glazed stoneware, ", 7) + "dishwasher-safe.";
    const std::string letter =
        Repeat("Dear shop, the teapot arrived in one piece. ", 7) + "Thanks!";
    return {
        {"CUSTOMER",
         {{"ID", COL_INTEGER},
          {"NAME", COL_TEXT, 20},
          {"CITY", COL_TEXT, 15},
          {"SINCE", COL_DATE},
          {"BALANCE", COL_DECIMAL},
          {"NOTE", COL_VARTEXT}},
         {{{Int(1), Txt("Anna Berg"), Txt("Oslo"), Day(1998, 6, 30), Cents(125050),
            Txt("Prefers e-mail")}},
          {{Int(2), Txt("Jürgen Müller"), Txt("Köln"), Day(1987, 2, 28), Cents(-30000),
            Txt("Says: \"call after 5\", not before")}},
          {{Int(3), Txt("Gone Away"), Txt("Nowhere"), Day(1990, 1, 1), Cents(0), Txt("left")},
           true},
          {{Int(4), Txt("O'Hara, Sean"), Null(), Null(), Null(), Txt("")}},
          {{Int(5), Txt("Line Break"), Txt("Bergen"), Day(2000, 2, 29), Cents(0),
            Txt("first line\nsecond line\r\nthird line")}},
          {{Int(6), Null(), Txt("Tromsø"), Day(1900, 1, 1), Cents(99999999999999), Txt(letter)}},
          {{Null(), Txt("Nobody"), Txt("Bodø"), Day(2024, 12, 31), Cents(-1), Txt("x")}}}},
        {"PRODUCT",
         {{"CODE", COL_TEXT, 8},
          {"TITLE", COL_VARTEXT},
          {"PRICE", COL_DOUBLE},
          {"WEIGHT", COL_REAL},
          {"STOCK", COL_INTEGER},
          {"BLURB", COL_TEXT, 150}},
         {{{Txt("P-100"), Txt("Teapot"), Dbl(19.99), Real(1.25f), Int(12), Txt(blurb)}},
          {{Txt("P-200"), Txt("Cup, large"), Dbl(4.5), Real(0.3f), Int(-3), Txt("short")}},
          {{Txt("P-300"), Txt("Saucer"), Null(), Null(), Null(), Null()}},
          {{Txt("P-400"), Txt("Kettle"), Dbl(1e100), Real(-2.5e-7f), Int(2147483646),
            Txt("Boils fast")}}}},
        {"RULES",
         {{"RULE", COL_TEXT, 30}, {"TABLE", COL_TEXT, 8}},
         {{{Txt("ID must be unique"), Txt("CUSTOMER")}}},
         true},
        {"ORDERS",
         orderColumns,
         {{{Int(1001), Int(1), Txt("P-100"), Day(1998, 7, 1), Clock(9, 30, 0), Int(1),
            Cents(1999)}},
          {{Int(1002), Int(2), Txt("P-200"), Day(1998, 7, 2), Clock(23, 59, 59), Int(6),
            Cents(2700)}},
          {{Int(1003), Int(2), Txt("P-300"), Day(1998, 7, 2), Clock(0, 0, 0), Int(6), Cents(1500)},
           true},
          {{Int(1004), Int(4), Txt("P-400"), Day(1999, 12, 31), Clock(24, 0, 0), Int(1),
            Cents(4900)}},
          {{Int(1005), Int(5), Txt("P-100"), Null(), Null(), Int(2), Null()}},
          {{Int(1006), Int(6), Txt("P-200"), Day(2001, 9, 9), Clock(1, 46, 40), Int(-1),
            Cents(-450)},
           true}}},
        {"ARCHIVE", orderColumns, {}},
    };
}

// The Julian day number of a Gregorian calendar date (days since noon of 24 November 4714 BC),
// the form in which the sample stores dates.
inline uint32_t JulianDay(int year, int month, int day) {
    int a = (14 - month) / 12;
    int y = year + 4800 - a;
    int m = month + 12 * a - 3;
    return static_cast<uint32_t>(day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 -
                                 32045);
}

// The letters outside ASCII that the sample uses, in UTF-8 and in code page 850.
struct Letter {
    const char *utf8;
    char cp850;
};
inline constexpr Letter kLetters[] = {{"ü", '\x81'}, {"é", '\x82'}, {"ä", '\x84'}, {"ö", '\x94'},
                                      {"Ö", '\x99'}, {"Ü", '\x9A'}, {"ø", '\x9B'}, {"ß", '\xE1'}};

// UTF-8 to code page 850, for the letters the sample uses.
inline std::string ToCp850(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        bool found = false;
        for (const auto &letter : kLetters) {
            std::string_view l(letter.utf8);
            if (utf8.compare(i, l.size(), l) == 0) {
                out += letter.cp850;
                i += l.size();
                found = true;
                break;
            }
        }
        if (!found) throw std::invalid_argument("no code page 850 letter for \"" + utf8 + "\"");
    }
    return out;
}

// Code page 850 to UTF-8, for the letters the sample uses.
inline std::string FromCp850(const std::string &bytes) {
    std::string out;
    for (char c : bytes) {
        const char *letter = nullptr;
        for (const Letter &l : kLetters)
            if (l.cp850 == c) letter = l.utf8;
        if (letter != nullptr) out += letter;
        else out += c;
    }
    return out;
}

inline rbtest::Field StoredField(const Value &v, const Column &column) {
    using K = Value::Kind;
    switch (v.kind) {
        case K::Null: return column.type == COL_VARTEXT ? rbtest::VarText("") : rbtest::Null();
        case K::Integer: return rbtest::Int(static_cast<int32_t>(v.number));
        case K::Real: return rbtest::Real(static_cast<float>(v.real));
        case K::Double: return rbtest::Double(v.real);
        case K::Date: return rbtest::Date(JulianDay(v.year, v.month, v.day));
        case K::Time: return rbtest::Time(static_cast<uint32_t>(v.number));
        case K::Decimal: return rbtest::Decimal(v.number);
        case K::Text:
            return column.type == COL_VARTEXT ? rbtest::VarText(ToCp850(v.text))
                                              : rbtest::Text(ToCp850(v.text));
    }
    return rbtest::Null();
}

inline rbtest::Database ToDatabase(const std::vector<Table> &tables) {
    rbtest::Database db;
    db.dataName = "SHOP2.RBF";
    db.settings.dateFormat = "MM/DD/YY";
    db.settings.timeFormat = "HH:MM:SS";
    db.settings.decimalSetting = 2;
    db.order = rbtest::Order::Interleaved;
    for (const Table &table : tables) {
        rbtest::Table stored;
        stored.name = table.name;
        for (const Column &c : table.columns) stored.columns.push_back({c.name, c.type, c.length});
        for (const Row &row : table.rows) {
            std::vector<rbtest::Field> fields;
            for (size_t i = 0; i < row.values.size(); ++i)
                fields.push_back(StoredField(row.values[i], table.columns.at(i)));
            if (row.deleted) stored.records.push_back(rbtest::Dead(0, std::move(fields)));
            else stored.records.push_back({.fields = std::move(fields)});
        }
        db.tables.push_back(std::move(stored));
    }
    return db;
}

}  // namespace sample

#endif
