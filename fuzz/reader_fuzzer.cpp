// SPDX-License-Identifier: MIT
// The exact-value reader on the session fuzzer's inputs: a schema file and a data file (the rest
// of the input, the session's host script, chooses only whether the data file is mapped or read
// into memory, and which cursor flags to use). Every table is walked with every getter.
//
// Read into memory, the data file lies in a block of exactly its size, so AddressSanitizer sees
// any read past its end. Besides the sanitizers, the checks are what the reader promises:
//   - rbr_open succeeds or fails with a status and a message; a failed open lists no table;
//   - a walk ends with RBR_DONE or RBR_DAMAGED, after at most the stored record count of rows,
//     and every further step gives the same status again;
//   - a row's position and every text lie inside the data file;
//   - a getter answers with one of its statuses, and a decimal's digits are 0 to 9.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "rbfilter_reader.h"

namespace {

volatile uint32_t g_sink;

void Touch(const void *p, std::size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += b[i];
    g_sink = g_sink + sum;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool IsGetterStatus(int status) {
    return status == RBR_OK || status == RBR_NULL || status == RBR_TYPE_MISMATCH ||
           status == RBR_BAD_VALUE || status == RBR_DAMAGED;
}

void ReadRow(rbr_cursor *cursor, const rbr_table &table, uint32_t dataSize) {
    CHECK(rbr_cursor_position(cursor) >= 10 && rbr_cursor_position(cursor) <= dataSize);
    for (int c = 0; c < table.column_count; ++c) {
        int32_t integer = 0, year = 0;
        int month = 0, day = 0;
        uint32_t seconds = 0;
        float real = 0;
        double dbl = 0;
        rbr_decimal decimal{};
        char text[24];
        size_t length = 0;
        const char *bytes = nullptr;
        const uint8_t *stored = nullptr;
        CHECK(IsGetterStatus(rbr_get_integer(cursor, c, &integer)));
        CHECK(IsGetterStatus(rbr_get_real(cursor, c, &real)));
        CHECK(IsGetterStatus(rbr_get_double(cursor, c, &dbl)));
        CHECK(IsGetterStatus(rbr_get_date(cursor, c, &integer)));
        CHECK(IsGetterStatus(rbr_get_date_ymd(cursor, c, &year, &month, &day)));
        CHECK(IsGetterStatus(rbr_get_time(cursor, c, &seconds)));
        if (rbr_get_decimal(cursor, c, &decimal) == RBR_OK)
            for (uint8_t digit : decimal.digits) CHECK(digit <= 9);
        int64_t units = 0;
        const int unitsStatus = rbr_get_decimal_units(cursor, c, &units);
        CHECK(IsGetterStatus(unitsStatus));
        if (unitsStatus == RBR_OK) CHECK(units > -10000000000000000 && units < 10000000000000000);
        const int status = rbr_get_decimal_text(cursor, c, c % 17, text, sizeof text, &length);
        CHECK(IsGetterStatus(status));
        if (status == RBR_OK) CHECK(length < sizeof text && text[length] == '\0');
        if (rbr_get_text(cursor, c, &bytes, &length) == RBR_OK) {
            CHECK(length <= dataSize);
            Touch(bytes, length);
        }
        CHECK(rbr_get_stored(cursor, c, &stored, &length) == RBR_OK);
        CHECK(length == static_cast<size_t>(table.columns[c].stored_size));
        Touch(stored, length);
        rbr_is_null(cursor, c);
    }
    // The whole row at once: a getter's status for every field, and texts inside the file.
    rbr_value values[RBR_MAX_COLUMNS];
    const int row = rbr_get_row(cursor, values, table.column_count);
    CHECK(row == RBR_OK || row == RBR_BAD_VALUE || row == RBR_DAMAGED);
    for (int c = 0; c < table.column_count; ++c) {
        const rbr_value &v = values[c];
        CHECK(v.type == table.columns[c].type);
        CHECK(v.status == RBR_OK || v.status == RBR_NULL || v.status == RBR_BAD_VALUE ||
              v.status == RBR_DAMAGED);
        if (v.status != RBR_OK) CHECK(v.v.word == 0 && v.length == 0);
        if (v.status == RBR_OK && (v.type == RBR_TEXT || v.type == RBR_VARTEXT)) {
            CHECK(v.length <= dataSize);
            Touch(v.v.bytes, v.length);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    Reader in(bytes, size);
    const uint16_t schemaSize = in.U16();
    const uint16_t dataSize = in.U16();
    const std::vector<uint8_t> schema = in.Bytes(schemaSize);
    const std::vector<uint8_t> data = in.Bytes(dataSize);
    const uint8_t choice = in.U8();

    static const std::string dir = [] {
        char pattern[] = "/tmp/fuzz_reader_XXXXXX";
        const char *made = mkdtemp(pattern);
        CHECK(made != nullptr);
        return std::string(made);
    }();
    const std::string dataPath = dir + "/FUZZ2.RBF";
    CHECK(WriteFile(dataPath, data) && WriteFile(dir + "/FUZZ1.RBF", schema));

    rbr_db *db = nullptr;
    const int opened = rbr_open(dataPath.c_str(), nullptr, (choice & 1) ? 0 : RBR_OPEN_NO_MAP, &db);
    if (opened != RBR_OK) {
        CHECK(db != nullptr && rbr_errmsg(db)[0] != '\0');
        CHECK(rbr_table_count(db) == 0);
        rbr_close(db);
        return 0;
    }
    CHECK(rbr_data_size(db) == data.size());
    for (int t = 0; t < rbr_table_count(db); ++t) {
        const rbr_table *table = rbr_table_at(db, t);
        CHECK(table != nullptr && table->column_count >= 0 && table->column_count <= 200);
        Touch(table->name, std::strlen(table->name));
        rbr_cursor *cursor = nullptr;
        CHECK(rbr_cursor_open(db, t, (choice & 2) ? RBR_KEEP_PAD : 0, &cursor) == RBR_OK);
        uint32_t rows = 0;
        int status;
        while ((status = rbr_step(cursor)) == RBR_ROW) {
            ++rows;
            CHECK(rows <= table->record_count);
            ReadRow(cursor, *table, static_cast<uint32_t>(data.size()));
        }
        CHECK(status == RBR_DONE || status == RBR_DAMAGED);
        CHECK(rbr_step(cursor) == status);
        CHECK(status == RBR_DAMAGED || rows == table->record_count);
        rbr_cursor_close(cursor);
    }
    rbr_close(db);
    return 0;
}
