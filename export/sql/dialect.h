// SPDX-License-Identifier: MIT
// SQL for other databases: identifiers, column types and literals of SQLite, PostgreSQL and
// MySQL (MariaDB), and the text rules that every value taken into them follows.
#ifndef RBEXPORT_SQL_DIALECT_H
#define RBEXPORT_SQL_DIALECT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rbfilter_reader.h"

namespace rbexport {

enum class SqlDialect { Sqlite, Postgres, Mysql };

std::optional<SqlDialect> ParseSqlDialect(std::string_view name);
const char *SqlDialectName(SqlDialect dialect);

// The identifier in the dialect's quotes: "name" with '"' doubled (SQLite, PostgreSQL), `name`
// with '`' doubled (MySQL). The name goes through ValidText first.
std::string QuoteIdentifier(SqlDialect dialect, std::string_view name);

// The column type a column of the reader's type takes:
//   type      SQLite    PostgreSQL          MySQL
//   integer   INTEGER   INTEGER             INT
//   real      REAL      REAL                FLOAT
//   double    REAL      DOUBLE PRECISION    DOUBLE
//   decimal   NUMERIC   NUMERIC(16,s)       DECIMAL(16,s)   (s from --decimal-scale;
//                                                            PostgreSQL: NUMERIC without one)
//   date      DATE      DATE                DATE
//   time      TIME      TIME                TIME
//   text      TEXT      VARCHAR(width)      VARCHAR(width)   (width: at least the stored size;
//                                                            CreateTableSql: MySQL TEXT when a
//                                                            row's VARCHARs pass 65535 bytes)
//   vartext   TEXT      TEXT                MEDIUMTEXT
// decimalScale < 0: no --decimal-scale was given.
std::string SqlColumnType(SqlDialect dialect, const rbr_column &column, int decimalScale);

// How a decimal's text ("-12.34", as rbr_get_decimal_text writes it) goes into SQLite so that
// it reads back as the same number: a whole number as INTEGER, one whose digits a double keeps
// as REAL, any other (16 significant digits that no double holds) as TEXT of its digits. The
// column's declared type, DECIMAL BLOB(16,s), has BLOB affinity, which stores each as given;
// NUMERIC affinity would turn the TEXT into the nearest REAL.
enum class SqliteDecimalForm { Integer, Real, Text };
// integer gets an Integer's value; real (when not null) a Real's.
SqliteDecimalForm SqliteDecimalFormOf(std::string_view text, int64_t &integer, double *real);

// CREATE TABLE for one table, its names already made unique; with drop a DROP TABLE IF EXISTS
// before it. extras: the columns after the table's own (ReadChoice::ExtraColumns), "_position"
// a whole number (BIGINT; SQLite INTEGER) and "_state" a text.
std::string CreateTableSql(SqlDialect dialect, const rbr_table &table, const std::string &name,
                           const std::vector<std::string> &columns, int decimalScale, bool drop,
                           const std::vector<std::string> &extras = {});
// The column type of an extra column (see CreateTableSql).
const char *ExtraColumnType(SqlDialect dialect, const std::string &name);

// Text as it may go into another database: valid UTF-8 without NUL. Every NUL, and every
// ill-formed UTF-8 sequence (a stray continuation byte, an overlong form, a surrogate, a code
// past U+10FFFF, a sequence cut short), becomes U+FFFD: one for each maximal subpart of an
// ill-formed sequence, as Unicode recommends. Returns text itself when it needs no
// change, else scratch filled with the repaired text. keepNul: NULs stay (for a writer that
// escapes them).
std::string_view ValidText(std::string_view text, std::string &scratch, bool keepNul = false);

// Appends a string literal in the dialect's quotes: '...' with "'" doubled. SQLite: a CR as
// ' || char(13) || ' (its command line drops a CR before a line end, even inside a literal).
// MySQL: '\' doubled, CR as \r and Ctrl-Z as \Z as well. The text must already be ValidText.
void AppendSqlString(SqlDialect dialect, std::string &out, std::string_view text);

// Appends a field of PostgreSQL's COPY text format: backslash, tab, LF and CR as \\, \t, \n,
// \r. The text must already be ValidText.
void AppendCopyField(std::string &out, std::string_view text);

// "YYYY-MM-DD" for a year of 1 to 9999 into out (10 bytes); false for any other year.
bool IsoDate(int32_t year, int month, int day, char out[10]);
// "HH:MM:SS" for 0 to 86400 seconds (86400 is "24:00:00") into out (8 bytes); false beyond.
bool IsoTime(uint32_t seconds, char out[8]);

}  // namespace rbexport

#endif
