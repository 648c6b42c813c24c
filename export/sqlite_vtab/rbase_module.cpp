// SPDX-License-Identifier: MIT
// The rbase module: rbase_module.h.
//
// A virtual table holds its open database (shared by every table of one file and options) and
// a few row readers, each a reader cursor with its text decoder, lent to SQLite's cursors in
// turn: a reader keeps what its first rowid lookup learnt of the table's rows (the reader's
// seek index), so that a join that looks rows up by rowid walks the chain once, not once per
// statement. Each SQLite cursor has a reader of its own, as the reader's thread rule asks.
// xColumn reads the value from the reader's cursor as the SQLite export's rows do (TypedRows)
// and gives it to SQLite as the SQLite file holds it.
#include "sqlite_vtab/rbase_module.h"

#if defined(SQLITE_CORE)
#include <sqlite3.h>
#else
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#endif

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "formats/json.h"
#include "rbfilter.h"
#include "report/error.h"
#include "rows/typed_rows.h"
#include "source/database.h"
#include "sql/dialect.h"
#include "sqlite_vtab/arguments.h"
#include "sqlite_vtab/decimal_number.h"
#include "tables/names.h"
#include "values/text_encoding.h"

namespace rbexport {
namespace {

constexpr const char *kStateColumn = "_state";

// One data file opened with one schema file, encoding and choice of recovery: its tables and
// their names, as rbdump sqlite names them. A damaged table is an error of the statement that
// reads it (stopOnDamage).
struct Source {
    std::unique_ptr<ReaderDatabase> db;
    std::vector<int> tables;  // those with columns
    std::vector<TableNames> names;
    std::string encoding;

    // The table of that name (exactly, else without regard to ASCII case), or -1.
    int Find(const std::string &name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].table == name) return static_cast<int>(i);
        const std::string lower = AsciiLower(name);
        for (size_t i = 0; i < names.size(); ++i)
            if (AsciiLower(names[i].table) == lower) return static_cast<int>(i);
        return -1;
    }
};

// Open files are shared while some table uses them: rbase_attach makes a table for each of a
// database's tables, which would otherwise each read the catalog.
std::shared_ptr<const Source> OpenSource(const RbaseArguments &args, Warnings &warnings) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<const Source>> open;
    std::string key = args.db;
    key += '\0';
    key += args.schema;
    key += '\0';
    key += args.encoding;
    key += '\0';
    key += std::to_string(args.flags);
    std::lock_guard<std::mutex> lock(mutex);
    if (auto found = open.find(key); found != open.end())
        if (std::shared_ptr<const Source> source = found->second.lock()) return source;
    std::unique_ptr<TextDecoder> decoder = TextDecoder::Create(args.encoding);
    if (!decoder)
        throw ExportError(ErrorKind::Usage, "unknown encoding \"" + args.encoding +
                                                "\": iconv has no conversion from it to UTF-8");
    auto source = std::make_shared<Source>();
    source->encoding = args.encoding;
    source->db = std::make_unique<ReaderDatabase>(
        args.db, args.schema.empty() ? std::nullopt : std::optional<std::string>(args.schema),
        FILE_TYPE_RBASE, warnings);
    ReadChoice reading;
    reading.recovery = args.flags;
    reading.stopOnDamage = true;
    source->db->SetReading(reading);
    for (int index = 0; index < source->db->tableCount(); ++index)
        if (source->db->table(index).column_count > 0) source->tables.push_back(index);
    source->names = NamesFor(*source->db, source->tables, *decoder, false);
    for (size_t i = 0; i < source->tables.size(); ++i)
        source->names[i].columns = source->db->Headers(source->tables[i], *decoder, {kStateColumn});
    open[key] = source;
    return source;
}

// The module's client data: the hooks.
struct Module {
    RbaseHooks hooks;
    void Warn(const std::string &message) const {
        if (hooks.warning) hooks.warning(message);
        else sqlite3_log(SQLITE_WARNING, "rbase: %s", message.c_str());
    }
};

// A cursor of the reader over one table, with its own decoder and warnings.
struct RowReader {
    RowReader(const Source &source, size_t table, int scale, const Module &module)
        : decoder(TextDecoder::Create(source.encoding)),
          warnings([&module](const std::string &message) { module.Warn(message); }),
          rows(*source.db, source.tables[table], *decoder, scale, warnings, false, false) {
        rows.DecimalsAsUnits();
    }
    std::unique_ptr<TextDecoder> decoder;  // made before rows
    Warnings warnings;
    TypedRows rows;
};

struct Table : sqlite3_vtab {
    const Module *module = nullptr;
    bool generic = false;  // the table-valued form
    RbaseArguments args;
    std::shared_ptr<const Source> source;
    size_t table = 0;  // in source->tables
    int scale = 0;
    std::mutex mutex;
    std::vector<std::unique_ptr<RowReader>> spare;

    const TableNames &names() const { return source->names[table]; }
    const rbr_table &info() const { return source->db->table(source->tables[table]); }
    std::unique_ptr<RowReader> Lend() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                std::unique_ptr<RowReader> reader = std::move(spare.back());
                spare.pop_back();
                return reader;
            }
        }
        return std::make_unique<RowReader>(*source, table, scale, *module);
    }
    void GiveBack(std::unique_ptr<RowReader> reader) {
        std::lock_guard<std::mutex> lock(mutex);
        if (spare.size() < 4) spare.push_back(std::move(reader));
    }
};

// The table-valued form's columns.
enum GenericColumn { kRecord = 0, kDb = 1, kTableName = 2, kOptions = 3 };
constexpr const char *kGenericSchema =
    "CREATE TABLE x(record TEXT, db HIDDEN, table_name HIDDEN, options HIDDEN)";
// idxNum bits.
constexpr int kByRowid = 1;
constexpr int kHasDb = 2, kHasTable = 4, kHasOptions = 8;

struct Cursor : sqlite3_vtab_cursor {
    std::unique_ptr<RowReader> reader;
    bool eof = true;
    bool single = false;  // a rowid lookup: one row at most
    // The table-valued form: its own source and table, per the arguments of xFilter.
    std::unique_ptr<Table> own;
    std::string key;         // the arguments that own was made from
    std::string record;      // the JSON object of the current row
    std::string terminated;  // a text value and its NUL, for SQLite
    // Comparisons of numeric columns with numbers that the plan handed to xFilter: rows that
    // fail one are passed over without SQLite seeing them (SQLite still tests the others).
    struct Bound {
        int column;
        int op;  // SQLITE_INDEX_CONSTRAINT_EQ, _GT, _LE, _LT, _GE
        bool integer;
        int64_t whole;
        double real;
    };
    std::vector<Bound> bounds;
    Table &table() { return own ? *own : *static_cast<Table *>(pVtab); }
};

char *Message(const std::string &text) { return sqlite3_mprintf("%s", text.c_str()); }

int Fail(sqlite3_vtab *vtab, const std::string &text) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = Message(text);
    return SQLITE_ERROR;
}

// The table of args in source: the declared columns, in CREATE TABLE form for declare_vtab.
std::string Declaration(const Table &table) {
    const rbr_table &info = table.info();
    std::string sql = "CREATE TABLE x(";
    for (int c = 0; c < info.column_count; ++c) {
        if (c > 0) sql += ", ";
        sql += QuoteIdentifier(SqlDialect::Sqlite, table.names().columns[static_cast<size_t>(c)]);
        sql += ' ';
        sql += SqlColumnType(SqlDialect::Sqlite, info.columns[c], table.scale);
    }
    sql += ", ";
    sql += kStateColumn;
    sql += " TEXT HIDDEN)";
    return sql;
}

// Opens args' table into table; throws ExportError.
void Bind(Table &table, const RbaseArguments &args) {
    Warnings warnings([&table](const std::string &message) { table.module->Warn(message); });
    table.args = args;
    table.source = OpenSource(args, warnings);
    const int found = table.source->Find(args.table);
    if (found < 0)
        throw ExportError(ErrorKind::UnknownTable,
                          args.db + ": no table " + ListedName(args.table) +
                              (args.table.empty() ? " (name one: rbase('DB', 'TABLE'))" : ""));
    table.table = static_cast<size_t>(found);
    int inRange = 0;
    const int setting = rbr_db_decimal_scale(table.source->db->get(), &inRange);
    table.scale = args.decimalScale.value_or(setting);
}

int Connect(sqlite3 *db, void *client, int argc, const char *const *argv, sqlite3_vtab **out,
            char **error) {
    auto table = std::make_unique<Table>();
    table->module = static_cast<const Module *>(client);
    std::string declaration;
    if (argc <= 3) {
        // No arguments: the table-valued form (its arguments come to xFilter).
        table->generic = true;
        declaration = kGenericSchema;
    } else {
        std::vector<std::string_view> raw(argv + 3, argv + argc);
        RbaseArguments args;
        std::string problem = ParseRbaseArguments(raw, args);
        if (problem.empty() && args.table.empty()) args.table = argv[2];  // the table's own name
        if (!problem.empty()) {
            *error = Message("rbase: " + problem);
            return SQLITE_ERROR;
        }
        try {
            Bind(*table, args);
        } catch (const std::exception &failure) {
            *error = Message(failure.what());
            return SQLITE_ERROR;
        }
        declaration = Declaration(*table);
    }
    if (int status = sqlite3_declare_vtab(db, declaration.c_str()); status != SQLITE_OK) {
        *error = Message("rbase: cannot declare " + declaration + ": " + sqlite3_errmsg(db));
        return status;
    }
    *out = table.release();
    return SQLITE_OK;
}

int Disconnect(sqlite3_vtab *vtab) {
    delete static_cast<Table *>(vtab);
    return SQLITE_OK;
}

bool Comparable(int op) {
    return op == SQLITE_INDEX_CONSTRAINT_EQ || op == SQLITE_INDEX_CONSTRAINT_GT ||
           op == SQLITE_INDEX_CONSTRAINT_LE || op == SQLITE_INDEX_CONSTRAINT_LT ||
           op == SQLITE_INDEX_CONSTRAINT_GE;
}

int BestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info) {
    Table &table = *static_cast<Table *>(vtab);
    int rowid = -1, given[4] = {-1, -1, -1, -1};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &constraint = info->aConstraint[i];
        if (constraint.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (table.generic && constraint.iColumn >= kDb && constraint.iColumn <= kOptions) {
            if (!constraint.usable) return SQLITE_CONSTRAINT;  // another plan gives them
            given[constraint.iColumn] = i;
        } else if (constraint.iColumn == -1 && constraint.usable) {
            rowid = i;
        }
    }
    int argument = 0;
    info->idxNum = 0;
    if (table.generic) {
        if (given[kDb] < 0 || given[kTableName] < 0) {
            // Without both there is no table to read.
            return SQLITE_CONSTRAINT;
        }
        const int bits[4] = {0, kHasDb, kHasTable, kHasOptions};
        for (int column = kDb; column <= kOptions; ++column) {
            if (given[column] < 0) continue;
            info->aConstraintUsage[given[column]].argvIndex = ++argument;
            info->aConstraintUsage[given[column]].omit = 1;
            info->idxNum |= bits[column];
        }
    }
    // The stored counts: what SQLite weighs joins by. The table-valued form's is not known.
    double rows = table.generic ? 100000.0 : static_cast<double>(table.info().record_count);
    if (rowid < 0 && !table.generic) {
        // Comparisons of numeric columns with a value, tested in the scan (SQLite tests them
        // again: omit stays 0), listed in idxStr as "column op;".
        std::string filters;
        for (int i = 0; i < info->nConstraint && argument < 16; ++i) {
            const auto &constraint = info->aConstraint[i];
            if (!constraint.usable || constraint.iColumn < 0 ||
                constraint.iColumn >= table.info().column_count || !Comparable(constraint.op))
                continue;
            const int type = table.info().columns[constraint.iColumn].type;
            if (type != RBR_INTEGER && type != RBR_REAL && type != RBR_DOUBLE &&
                type != RBR_DECIMAL)
                continue;
            info->aConstraintUsage[i].argvIndex = ++argument;
            filters +=
                std::to_string(constraint.iColumn) + " " + std::to_string(constraint.op) + ";";
            rows *= constraint.op == SQLITE_INDEX_CONSTRAINT_EQ ? 0.1 : 0.5;
        }
        if (!filters.empty()) {
            info->idxStr = sqlite3_mprintf("%s", filters.c_str());
            info->needToFreeIdxStr = 1;
        }
    }
    if (rowid >= 0) {
        info->aConstraintUsage[rowid].argvIndex = ++argument;
        info->aConstraintUsage[rowid].omit = 1;
        info->idxNum |= kByRowid;
        info->estimatedRows = 1;
        info->estimatedCost = 1 + std::log2(rows + 1) / 16;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else {
        info->estimatedRows = static_cast<sqlite3_int64>(rows) + 1;
        info->estimatedCost = 10 + (table.generic ? rows : table.info().record_count + rows);
    }
    return SQLITE_OK;
}

int Open(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
    *out = new Cursor();
    return SQLITE_OK;
}

void GiveBackReader(Cursor &cursor) {
    if (!cursor.reader) return;
    cursor.reader->rows.Rewind();
    cursor.table().GiveBack(std::move(cursor.reader));
}

int Close(sqlite3_vtab_cursor *base) {
    auto *cursor = static_cast<Cursor *>(base);
    GiveBackReader(*cursor);
    delete cursor;
    return SQLITE_OK;
}

// The warnings the last row's values gave, now that its record is known.
void FlushWarnings(Cursor &cursor) {
    RowReader &reader = *cursor.reader;
    if (!reader.warnings.holding()) return;
    reader.warnings.Flush(cursor.table().names().table, cursor.table().names().columns,
                          reader.rows.record(), reader.rows.position());
}

// The table-valued form: the table of xFilter's arguments, made again only when they change.
void BindGeneric(Cursor &cursor, int idxNum, sqlite3_value **argv, int &argument) {
    auto text = [&](int bit) -> std::string {
        if ((idxNum & bit) == 0) return {};
        const unsigned char *value = sqlite3_value_text(argv[argument++]);
        return value != nullptr ? reinterpret_cast<const char *>(value) : "";
    };
    const std::string db = text(kHasDb), name = text(kHasTable), options = text(kHasOptions);
    std::string key = db + '\0' + name + '\0' + options;
    if (cursor.own && key == cursor.key) return;
    GiveBackReader(cursor);
    cursor.own.reset();
    RbaseArguments args;
    args.db = db;
    args.table = name;
    if (std::string problem = ParseRbaseOptions(options, args); !problem.empty())
        throw ExportError(ErrorKind::Usage, "rbase: " + problem);
    if (args.db.empty()) throw ExportError(ErrorKind::Usage, "rbase: no data file");
    auto own = std::make_unique<Table>();
    own->module = static_cast<Table *>(cursor.pVtab)->module;
    Bind(*own, args);
    cursor.own = std::move(own);
    cursor.key = std::move(key);
}

// Steps past the rows that fail one of the cursor's bounds.
void SkipFailing(Cursor &cursor);

// The bounds that idxStr lists, with their values from argv (from argument on).
void TakeBounds(Cursor &cursor, const char *idxStr, sqlite3_value **argv, int argument) {
    cursor.bounds.clear();
    for (const char *at = idxStr; at != nullptr && *at != '\0';) {
        char *end = nullptr;
        const int column = static_cast<int>(std::strtol(at, &end, 10));
        const int op = static_cast<int>(std::strtol(end, &end, 10));
        at = end + 1;  // past the ';'
        sqlite3_value *value = argv[argument++];
        const int type = sqlite3_value_type(value);
        if (type == SQLITE_INTEGER)
            cursor.bounds.push_back({column, op, true, sqlite3_value_int64(value), 0});
        else if (type == SQLITE_FLOAT)
            cursor.bounds.push_back({column, op, false, 0, sqlite3_value_double(value)});
        // Any other value is left to SQLite.
    }
}

int Filter(sqlite3_vtab_cursor *base, int idxNum, const char *idxStr, int, sqlite3_value **argv) {
    auto *cursor = static_cast<Cursor *>(base);
    try {
        int argument = 0;
        if (static_cast<Table *>(base->pVtab)->generic)
            BindGeneric(*cursor, idxNum, argv, argument);
        if (!cursor->reader) cursor->reader = cursor->table().Lend();
        TypedRows &rows = cursor->reader->rows;
        rows.Rewind();
        cursor->single = (idxNum & kByRowid) != 0;
        if (!cursor->single) {
            TakeBounds(*cursor, idxStr, argv, argument);
            cursor->eof = !rows.Next();
            SkipFailing(*cursor);
            return SQLITE_OK;
        }
        // Positions are 32-bit; any other value is no record's.
        sqlite3_value *value = argv[argument];
        const int type = sqlite3_value_numeric_type(value);
        const double asReal = sqlite3_value_double(value);
        const sqlite3_int64 position = sqlite3_value_int64(value);
        const bool whole = type == SQLITE_INTEGER ||
                           (type == SQLITE_FLOAT && asReal == static_cast<double>(position));
        cursor->eof = !(whole && position > 0 && position <= 0xFFFFFFFF &&
                        rows.Seek(static_cast<uint32_t>(position)));
        return SQLITE_OK;
    } catch (const std::exception &failure) {
        cursor->eof = true;
        return Fail(base->pVtab, failure.what());
    }
}

int Next(sqlite3_vtab_cursor *base) {
    auto *cursor = static_cast<Cursor *>(base);
    try {
        FlushWarnings(*cursor);
        cursor->eof = cursor->single || !cursor->reader->rows.Next();
        SkipFailing(*cursor);
        return SQLITE_OK;
    } catch (const std::exception &failure) {
        cursor->eof = true;
        return Fail(base->pVtab, failure.what());
    }
}

int Eof(sqlite3_vtab_cursor *base) { return static_cast<Cursor *>(base)->eof ? 1 : 0; }

void ResultDecimal(sqlite3_context *context, int64_t units, int scale) {
    char text[40];
    const DecimalNumber number = DecimalNumberOf(units, scale, text);
    switch (number.form) {
        case SqliteDecimalForm::Integer: sqlite3_result_int64(context, number.whole); break;
        case SqliteDecimalForm::Real: sqlite3_result_double(context, number.real); break;
        case SqliteDecimalForm::Text:
            sqlite3_result_text(context, number.text.data(), static_cast<int>(number.text.size()),
                                SQLITE_TRANSIENT);
            break;
    }
}

// Whether the value passes the bound; a null passes none (SQL's comparisons with NULL are never
// true), a value that is no number is left to SQLite.
bool Passes(const TypedValue &v, int scale, const Cursor::Bound &bound) {
    DecimalNumber number;
    char text[40];
    switch (v.kind) {
        case TypedValue::Kind::Null: return false;
        case TypedValue::Kind::Integer: number.whole = v.integer; break;
        case TypedValue::Kind::Real:
            number.form = SqliteDecimalForm::Real;
            number.real = v.real;
            break;
        case TypedValue::Kind::Decimal:
            number = DecimalNumberOf(v.integer, scale, text);
            // A text compares above every number in SQLite: SQLite decides.
            if (number.form == SqliteDecimalForm::Text) return true;
            break;
        default: return true;
    }
    // -1, 0 or 1 as the value is below, at or above the bound.
    int order;
    if (number.integer() && bound.integer) {
        order = number.whole < bound.whole ? -1 : number.whole > bound.whole ? 1 : 0;
    } else {
        const double a = number.integer() ? static_cast<double>(number.whole) : number.real;
        const double b = bound.integer ? static_cast<double>(bound.whole) : bound.real;
        // Near 2^53 a double may stand for several integers: leave those to SQLite.
        if (a == b && (number.integer() || bound.integer)) return true;
        order = a < b ? -1 : a > b ? 1 : 0;
    }
    switch (bound.op) {
        case SQLITE_INDEX_CONSTRAINT_EQ: return order == 0;
        case SQLITE_INDEX_CONSTRAINT_GT: return order > 0;
        case SQLITE_INDEX_CONSTRAINT_GE: return order >= 0;
        case SQLITE_INDEX_CONSTRAINT_LT: return order < 0;
        default: return order <= 0;
    }
}

void SkipFailing(Cursor &cursor) {
    if (cursor.bounds.empty()) return;
    TypedRows &rows = cursor.reader->rows;
    while (!cursor.eof) {
        bool passes = true;
        for (const Cursor::Bound &bound : cursor.bounds)
            if (!Passes(rows.Get(bound.column), rows.scale(), bound)) {
                passes = false;
                break;
            }
        if (passes) return;
        FlushWarnings(cursor);
        cursor.eof = !rows.Next();
    }
}

// terminated: a buffer of the cursor's, which a text is copied into with a NUL after it.
void Result(sqlite3_context *context, const TypedValue &v, int scale, std::string &terminated) {
    switch (v.kind) {
        case TypedValue::Kind::Null: sqlite3_result_null(context); break;
        case TypedValue::Kind::Integer: sqlite3_result_int64(context, v.integer); break;
        case TypedValue::Kind::Real: sqlite3_result_double(context, v.real); break;  // NaN: NULL
        case TypedValue::Kind::Decimal: ResultDecimal(context, v.integer, scale); break;
        default:
            // The text lives until the next Get: SQLite copies it into its own register. It is
            // handed over with its NUL (ValidText leaves none inside), which SQLite then keeps:
            // a function that takes the value as C text (like, instr) would otherwise make room
            // for the NUL in the register each row, and the next value would need the register
            // allocated again.
            terminated.assign(v.text);
            sqlite3_result_text(context, terminated.c_str(), -1, SQLITE_TRANSIENT);
            break;
    }
}

// The current row as one JSON object, into cursor.record.
void RecordJson(Cursor &cursor) {
    std::string &out = cursor.record;
    out.clear();
    out += '{';
    const TableNames &names = cursor.table().names();
    TypedRows &rows = cursor.reader->rows;
    for (int c = 0; c < rows.table().column_count; ++c) {
        if (c > 0) out += ',';
        AppendJsonString(out, names.columns[static_cast<size_t>(c)]);
        out += ':';
        const TypedValue &v = rows.Get(c);
        char number[40];
        switch (v.kind) {
            case TypedValue::Kind::Null: out += "null"; break;
            case TypedValue::Kind::Integer:
                out.append(number, std::to_chars(number, number + sizeof number, v.integer).ptr);
                break;
            case TypedValue::Kind::Real:
                if (!v.finite) out += "null";  // JSON has no NaN or infinity
                else out.append(number, std::to_chars(number, number + sizeof number, v.real).ptr);
                break;
            case TypedValue::Kind::Decimal: {
                // As the column gives it: an integer, a number, or the digits as a string.
                char text[40];
                const DecimalNumber value = DecimalNumberOf(v.integer, rows.scale(), text);
                const std::string_view digits(
                    text, static_cast<size_t>(DecimalChars(v.integer, rows.scale(), text) - text));
                if (value.form == SqliteDecimalForm::Integer)
                    out.append(number,
                               std::to_chars(number, number + sizeof number, value.whole).ptr);
                else if (value.form == SqliteDecimalForm::Real) out += digits;
                else AppendJsonString(out, digits);
                break;
            }
            default: AppendJsonString(out, v.text); break;
        }
    }
    out += '}';
}

int Column(sqlite3_vtab_cursor *base, sqlite3_context *context, int column) {
    auto *cursor = static_cast<Cursor *>(base);
    Table &table = cursor->table();
    try {
        if (static_cast<Table *>(base->pVtab)->generic) {
            switch (column) {
                case kRecord:
                    RecordJson(*cursor);
                    sqlite3_result_text(context, cursor->record.data(),
                                        static_cast<int>(cursor->record.size()), SQLITE_TRANSIENT);
                    break;
                case kDb:
                    sqlite3_result_text(context, table.args.db.c_str(), -1, SQLITE_TRANSIENT);
                    break;
                case kTableName:
                    sqlite3_result_text(context, table.args.table.c_str(), -1, SQLITE_TRANSIENT);
                    break;
                default: sqlite3_result_null(context); break;
            }
            return SQLITE_OK;
        }
        TypedRows &rows = cursor->reader->rows;
        if (column == rows.table().column_count) {
            sqlite3_result_text(context, rbr_state_name(rows.state()), -1, SQLITE_STATIC);
            return SQLITE_OK;
        }
        Result(context, rows.Get(column), rows.scale(), cursor->terminated);
        return SQLITE_OK;
    } catch (const std::exception &failure) {
        sqlite3_result_error(context, failure.what(), -1);
        return SQLITE_ERROR;
    }
}

int Rowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid) {
    *rowid = static_cast<Cursor *>(base)->reader->rows.position();
    return SQLITE_OK;
}

int Update(sqlite3_vtab *vtab, int, sqlite3_value **, sqlite3_int64 *) {
    const Table &table = *static_cast<Table *>(vtab);
    const std::string what = table.generic
                                 ? std::string("the table-valued form")
                                 : ListedName(table.names().table) + " of " + table.args.db;
    Fail(vtab, "rbase tables are read-only: " + what +
                   " cannot be written (copy its rows into a table of your own)");
    return SQLITE_READONLY;
}

constexpr sqlite3_module kModule = {
    /* iVersion */ 0,
    /* xCreate */ Connect,
    /* xConnect */ Connect,
    /* xBestIndex */ BestIndex,
    /* xDisconnect */ Disconnect,
    /* xDestroy */ Disconnect,
    /* xOpen */ Open,
    /* xClose */ Close,
    /* xFilter */ Filter,
    /* xNext */ Next,
    /* xEof */ Eof,
    /* xColumn */ Column,
    /* xRowid */ Rowid,
    /* xUpdate */ Update,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

// rbase_attach(DB, SCHEMA[, OPTIONS]): ATTACH ':memory:' AS SCHEMA, then a virtual table there
// for each table of DB.
void Attach(sqlite3_context *context, int argc, sqlite3_value **argv) {
    auto text = [&](int i) -> std::string {
        const unsigned char *value = i < argc ? sqlite3_value_text(argv[i]) : nullptr;
        return value != nullptr ? reinterpret_cast<const char *>(value) : "";
    };
    const std::string db = text(0), schema = text(1), options = text(2);
    if (db.empty() || schema.empty()) {
        sqlite3_result_error(context,
                             "rbase_attach(DB, SCHEMA[, OPTIONS]): DB and SCHEMA are needed", -1);
        return;
    }
    std::string sql;
    int tables = 0;
    try {
        std::string quoted = QuoteIdentifier(SqlDialect::Sqlite, schema);
        sql = "ATTACH DATABASE ':memory:' AS " + quoted + ";\n" +
              RbaseCreateStatements(db, quoted, options, &tables);
    } catch (const std::exception &failure) {
        sqlite3_result_error(context, failure.what(), -1);
        return;
    }
    sqlite3 *connection = sqlite3_context_db_handle(context);
    char *message = nullptr;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string what =
            std::string("rbase_attach: ") + (message != nullptr ? message : "failed");
        sqlite3_free(message);
        sqlite3_result_error(context, what.c_str(), -1);
        return;
    }
    sqlite3_result_int(context, tables);
}

}  // namespace

std::string RbaseCreateStatements(const std::string &dbPath, const std::string &schema,
                                  const std::string &options, int *tables) {
    RbaseArguments args;
    args.db = dbPath;
    if (std::string problem = ParseRbaseOptions(options, args); !problem.empty())
        throw ExportError(ErrorKind::Usage, "rbase: " + problem);
    Warnings quiet([](const std::string &) {});  // each table's own open gives them
    std::shared_ptr<const Source> source = OpenSource(args, quiet);
    std::string sql;
    for (const TableNames &names : source->names) {
        std::string path, name, scratch;
        AppendSqlString(SqlDialect::Sqlite, path, ValidText(dbPath, scratch));
        AppendSqlString(SqlDialect::Sqlite, name, names.table);
        sql += "CREATE VIRTUAL TABLE " + schema + "." +
               QuoteIdentifier(SqlDialect::Sqlite, names.table) + " USING rbase(" + path + ", " +
               name + (options.empty() ? "" : ", " + options) + ");\n";
    }
    if (tables != nullptr) *tables = static_cast<int>(source->names.size());
    return sql;
}

int RegisterRbase(sqlite3 *db, const RbaseHooks &hooks) {
    auto *module = new Module{hooks};
    int status = sqlite3_create_module_v2(db, "rbase", &kModule, module,
                                          [](void *p) { delete static_cast<Module *>(p); });
    if (status != SQLITE_OK) return status;
    // It reads files a schema names: not for views and triggers.
    return sqlite3_create_function_v2(db, "rbase_attach", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                      nullptr, Attach, nullptr, nullptr, nullptr);
}

}  // namespace rbexport
