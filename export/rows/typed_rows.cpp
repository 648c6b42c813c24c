// SPDX-License-Identifier: MIT
#include "rows/typed_rows.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "report/error.h"
#include "rows/row_plan.h"
#include "sql/dialect.h"
#include "tables/names.h"

namespace rbexport {

// The table names are gathered first and made unique in one call, since each must differ from the
// others chosen. out is filled in the same order, so name i belongs to entry i. Column names are
// taken table by table and need not differ between tables.
std::vector<TableNames> NamesFor(const ReaderDatabase &db, const std::vector<int> &tables,
                                 TextDecoder &decoder, bool withColumns) {
    std::vector<std::string> tableNames;
    std::vector<TableNames> out;
    for (int index : tables) {
        tableNames.push_back(db.DisplayName(index, decoder));
        out.push_back({{},
                       withColumns ? db.Headers(index, decoder, db.reading().ExtraColumns())
                                   : std::vector<std::string>{}});
    }
    tableNames = UniqueNames(std::move(tableNames), "table_");
    for (size_t i = 0; i < out.size(); ++i) out[i].table = std::move(tableNames[i]);
    return out;
}

// The database, the decoder and the warnings are held by reference and must outlive this object.
// NextTable comes before the cursor is opened, so the tallies of the table before are closed
// before anything can be added for this one.
TypedRows::TypedRows(const ReaderDatabase &db, int table, TextDecoder &decoder, int decimalScale,
                     Warnings &warnings, bool withRealText, bool withNul, bool everyDate)
    : db_(db), index_(table), table_(db.table(table)), decoder_(decoder),
      scale_(decimalScale < 0 ? 0 : decimalScale), realText_(withRealText), nul_(withNul),
      everyDate_(everyDate), warnings_(warnings) {
    warnings_.NextTable();
    cursor_ = db.OpenCursor(table);
}

bool TypedRows::Next() {
    // Once ended, the cursor is not stepped again and the table's end is not reported twice.
    if (ended_) return false;
    int status = rbr_step(cursor_.get());
    if (status == RBR_ROW) {
        // A salvaged row does not move lastOnChain_, so a damage report can name the last record
        // the chain itself reached. With chain records at 10 and 20 and then three salvaged ones,
        // lastOnChain_ is 20 and salvaged_ is 3.
        if (rbr_cursor_state(cursor_.get()) != RBR_STATE_SALVAGED)
            lastOnChain_ = rbr_cursor_position(cursor_.get());
        else ++salvaged_;
        return true;
    }
    // Set before TableEnded, which may throw, so that a later call to Next still returns false.
    ended_ = true;
    // Any status other than done or changed is handed on as RBR_DAMAGED.
    db_.TableEnded(index_, decoder_,
                   status == RBR_DONE || status == RBR_CHANGED ? status : RBR_DAMAGED,
                   rbr_cursor_row(cursor_.get()), rbr_cursor_count_short(cursor_.get()) != 0,
                   warnings_, lastOnChain_, salvaged_);
    return false;
}

// False means only that the reader found no row at this position. Running out of memory, a changed
// file and a broken chain all leave by an exception, so a caller cannot take them for a missing
// record.
bool TypedRows::Seek(uint32_t position) {
    const int status = rbr_cursor_seek(cursor_.get(), position);
    if (status == RBR_ROW) return true;
    if (status == RBR_NO_ROW) return false;
    if (status == RBR_NO_MEMORY)
        throw ExportError(ErrorKind::Failure, db_.path() + ": " +
                                                  ListedName(db_.DisplayName(index_, decoder_)) +
                                                  ": " + rbr_status_text(status));
    if (status == RBR_CHANGED)
        db_.TableEnded(index_, decoder_, status, 0, false, warnings_);  // throws
    // The RBR_DAMAGED status lets a caller tell this error from the memory failure above, which is
    // thrown without it.
    throw ExportError(ErrorKind::Failure,
                      db_.path() + ": table " + ListedName(db_.DisplayName(index_, decoder_)) +
                          " is damaged: its record chain breaks before it reaches the record "
                          "at position " +
                          std::to_string(position),
                      RBR_DAMAGED);
}

// The chain position and the salvaged count start again, so a second pass reports only its own.
// NextTable is not called, so warnings from that pass join the tallies already begun for this
// table.
void TypedRows::Rewind() {
    rbr_cursor_reset(cursor_.get());
    ended_ = false;
    lastOnChain_ = 0;
    salvaged_ = 0;
}

// Get attaches RBR_DAMAGED only to a text outside the data file, so its other failures give false
// here and the caller has to let them end the export. With stopOnDamage even a damaged field gives
// false.
bool TypedRows::RowDamaged(const ExportError &error) {
    if (error.status() != RBR_DAMAGED || db_.reading().stopOnDamage) return false;
    ended_ = true;
    // The current row could not be given whole, so it is not counted: damage in row 5 reports 4
    // rows read.
    db_.FieldDamaged(index_, decoder_, rbr_cursor_row(cursor_.get()) - 1,
                     rbr_cursor_position(cursor_.get()), error.what(), warnings_);
    return true;
}

// The one value_ is reused for each field, and its text may point into buffer_, scratch_ or what
// the decoder returned, so a caller that needs two fields at once must copy the first. Only kind,
// finite and text are reset; the other members may be left from an earlier field and count only
// when kind says so.
const TypedValue &TypedRows::Get(int column) {
    TypedValue &v = value_;
    v.kind = TypedValue::Kind::Null;
    v.finite = true;
    v.text = {};
    // This comes before any getter, so such a record adds no warnings and throws no errors.
    if (RowNotDecoded(cursor_.get())) return v;  // a dead record's fields: null, never guessed
    int status = RBR_MISUSE;
    switch (table_.columns[column].type) {
        case RBR_INTEGER: {
            int32_t value = 0;
            status = rbr_get_integer(cursor_.get(), column, &value);
            if (status == RBR_OK) {
                v.kind = TypedValue::Kind::Integer;
                v.integer = value;
            }
            break;
        }
        case RBR_REAL:
        case RBR_DOUBLE: {
            bool single = table_.columns[column].type == RBR_REAL;
            float f = 0;
            double d = 0;
            status = single ? rbr_get_real(cursor_.get(), column, &f)
                            : rbr_get_double(cursor_.get(), column, &d);
            if (status != RBR_OK) break;
            v.kind = TypedValue::Kind::Real;
            v.single = single;
            // For a double column f is still 0 here, so stored has meaning only when single is
            // true.
            v.stored = f;
            double value = single ? static_cast<double>(f) : d;
            v.finite = std::isfinite(value);
            if (!v.finite) {
                v.real = value;
                v.text = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
                break;
            }
            // Without the text the conversion is skipped, and text stays empty.
            if (!single && !realText_) {
                v.real = d;
                break;
            }
            // The shortest text that reads back to the stored value; a 32-bit value then becomes
            // the double that text stands for, 0.1 rather than 0.100000001490116.
            std::to_chars_result end = single
                                           ? std::to_chars(buffer_, buffer_ + sizeof(buffer_), f)
                                           : std::to_chars(buffer_, buffer_ + sizeof(buffer_), d);
            // The shortest form of a double takes at most 24 characters, as in
            // -2.2250738585072014e-308, so it fits the 40 of buffer_ and the error code need not
            // be looked at.
            v.text = std::string_view(buffer_, static_cast<size_t>(end.ptr - buffer_));
            if (single) std::from_chars(buffer_, end.ptr, v.real);
            else v.real = d;
            break;
        }
        case RBR_DECIMAL: {
            if (units_) {
                status = rbr_get_decimal_units(cursor_.get(), column, &v.integer);
                if (status == RBR_OK) v.kind = TypedValue::Kind::Decimal;
            } else {
                size_t length = 0;
                status = rbr_get_decimal_text(cursor_.get(), column, scale_, buffer_,
                                              sizeof(buffer_), &length);
                if (status == RBR_OK) {
                    v.kind = TypedValue::Kind::Decimal;
                    v.text = std::string_view(buffer_, length);
                }
            }
            // kind is still Null at this point, and the check at the end lets RBR_BAD_VALUE
            // through, so the row goes on with a null and a warning.
            if (status == RBR_BAD_VALUE)
                warnings_.Add(static_cast<size_t>(column), "sql-decimal",
                              "a decimal's stored form is not a decimal number; it is "
                              "written as NULL");
            break;
        }
        case RBR_DATE: {
            int32_t year = 0;
            int month = 0, day = 0;
            status = rbr_get_date_ymd(cursor_.get(), column, &year, &month, &day);
            if (status != RBR_OK) break;
            // Set before the range is checked, so a writer that takes every date can still read
            // the year when text is empty.
            v.year = year;
            if (IsoDate(year, month, day, buffer_)) {
                v.kind = TypedValue::Kind::Date;
                v.text = std::string_view(buffer_, 10);
            } else if (everyDate_) {
                // Year 12000, for example, comes as a Date with empty text, and day carries the
                // value. Without everyDate_ the same field stays Null and is warned of.
                v.kind = TypedValue::Kind::Date;
                rbr_get_date(cursor_.get(), column, &v.day);
            } else {
                warnings_.Add(static_cast<size_t>(column), "sql-date",
                              "a date's year is outside 1 to 9999; it is written as NULL");
            }
            break;
        }
        case RBR_TIME: {
            uint32_t seconds = 0;
            status = rbr_get_time(cursor_.get(), column, &seconds);
            if (status != RBR_OK) break;
            // The end of the day is still a time: 86400 seconds gives 24:00:00, while 86401 stays
            // Null with a warning.
            if (IsoTime(seconds, buffer_)) {
                v.kind = TypedValue::Kind::Time;
                v.text = std::string_view(buffer_, 8);
            } else {
                warnings_.Add(static_cast<size_t>(column), "sql-time",
                              "a time lies past 24:00:00; it is written as NULL");
            }
            break;
        }
        default: {
            const char *bytes = nullptr;
            size_t length = 0;
            status = rbr_get_text(cursor_.get(), column, &bytes, &length);
            // Thrown here rather than by the general check below, because RowDamaged needs the
            // RBR_DAMAGED status to close the table and let the export go on.
            if (status == RBR_DAMAGED)
                throw ExportError(ErrorKind::Failure,
                                  db_.path() + ": table " +
                                      ListedName(db_.DisplayName(index_, decoder_)) + ": row " +
                                      std::to_string(rbr_cursor_row(cursor_.get())) +
                                      ": a text lies outside the data file",
                                  RBR_DAMAGED);
            if (status != RBR_OK) break;
            v.kind = TypedValue::Kind::Text;
            const uint64_t replaced = decoder_.replacements();
            const std::string_view decoded = decoder_.Decode(std::string_view(bytes, length));
            v.text = ValidText(decoded, scratch_, nul_);
            // Bytes can be replaced in two places. The decoder shows it by its count, and
            // ValidText by returning a view that no longer points at the decoded text. Either one
            // gives a single warning for the field.
            if (v.text.data() != decoded.data() || decoder_.replacements() != replaced) [[unlikely]]
                warnings_.Add(static_cast<size_t>(column), "text-replaced", kTextReplacedMessage);
            break;
        }
    }
    // A null and a bad value are ordinary results and leave kind as Null. Any other status ends
    // here, including the RBR_MISUSE that status starts with, so a failed getter is not passed on
    // as a null.
    if (status != RBR_OK && status != RBR_NULL && status != RBR_BAD_VALUE)
        throw ExportError(ErrorKind::Failure, db_.path() + ": table " +
                                                  ListedName(db_.DisplayName(index_, decoder_)) +
                                                  ": " + rbr_status_text(status));
    return v;
}

}  // namespace rbexport
