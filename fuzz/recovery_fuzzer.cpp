// SPDX-License-Identifier: MIT
// The reader's recovery cursors on the session fuzzer's inputs: a schema file and a data file
// (the byte after them chooses whether the data file is mapped or read into memory). Every table
// is walked plainly and then with every recovery flag, RBR_PAST_COUNT, RBR_DELETED and
// RBR_SALVAGE alone and all together, and every field of every row is read.
//
// Read into memory, the data file lies in a block of exactly its size, so AddressSanitizer sees
// any read past its end. Besides the sanitizers, the checks are what the reader promises:
//   - the live rows of a recovery cursor are the plain cursor's, in its order, and the walk
//     ends with its status and count flag; every further step gives that status again;
//   - each row has a state; a dead record is delivered once, a row past the count once, a
//     salvaged row once, in file order, and never at a position a chain row has;
//   - a row's position and every text lie inside the data file; a row that is not decoded
//     answers every getter with RBR_NOT_DECODED, any other row with a getter's status.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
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

// Every field of the current row; the row's fields must lie in the file unless it is not
// decoded.
void ReadRow(rbr_cursor *cursor, const rbr_table &table, uint32_t dataSize) {
    const bool decoded = rbr_cursor_state(cursor) != RBR_STATE_DEAD_UNREAD;
    uint64_t rowSize = 0;
    for (int c = 0; c < table.column_count; ++c)
        rowSize += static_cast<uint64_t>(table.columns[c].stored_size);
    if (decoded) CHECK(rbr_cursor_position(cursor) + rowSize <= dataSize);
    for (int c = 0; c < table.column_count; ++c) {
        int32_t integer = 0;
        rbr_decimal decimal{};
        char text[24];
        size_t length = 0;
        const char *bytes = nullptr;
        const uint8_t *stored = nullptr;
        const int got = rbr_get_integer(cursor, c, &integer);
        CHECK(decoded ? IsGetterStatus(got) : got == RBR_NOT_DECODED);
        if (!decoded) {
            CHECK(rbr_get_stored(cursor, c, &stored, &length) == RBR_NOT_DECODED);
            CHECK(rbr_get_text(cursor, c, &bytes, &length) == RBR_NOT_DECODED);
            CHECK(rbr_is_null(cursor, c) == 0);
            continue;
        }
        if (rbr_get_decimal(cursor, c, &decimal) == RBR_OK)
            for (uint8_t digit : decimal.digits) CHECK(digit <= 9);
        const int status = rbr_get_decimal_text(cursor, c, c % 17, text, sizeof text, &length);
        CHECK(IsGetterStatus(status));
        if (rbr_get_text(cursor, c, &bytes, &length) == RBR_OK) {
            CHECK(length <= dataSize);
            Touch(bytes, length);
        }
        CHECK(rbr_get_stored(cursor, c, &stored, &length) == RBR_OK);
        CHECK(length == static_cast<size_t>(table.columns[c].stored_size));
        Touch(stored, length);
        rbr_is_null(cursor, c);
    }
}

struct Walk {
    std::vector<uint32_t> positions;
    std::vector<int> states;
    int end = 0;
    int countShort = 0;
};

Walk WalkTable(rbr_db *db, int index, unsigned flags, uint32_t dataSize) {
    const rbr_table &table = *rbr_table_at(db, index);
    rbr_cursor *cursor = nullptr;
    CHECK(rbr_cursor_open(db, index, flags, &cursor) == RBR_OK);
    Walk walk;
    while ((walk.end = rbr_step(cursor)) == RBR_ROW) {
        const uint32_t position = rbr_cursor_position(cursor);
        const int state = rbr_cursor_state(cursor);
        CHECK(position >= 10 && position <= dataSize);
        CHECK(state >= RBR_STATE_LIVE && state <= RBR_STATE_DEAD_UNREAD);
        CHECK(rbr_cursor_row(cursor) == walk.positions.size() + 1);
        // The states a cursor's flags allow, in their order: chain rows before salvaged ones.
        CHECK(state != RBR_STATE_PAST_COUNT || (flags & RBR_PAST_COUNT) != 0);
        CHECK((state != RBR_STATE_DELETED && state != RBR_STATE_DEAD_UNREAD) ||
              (flags & RBR_DELETED) != 0);
        CHECK(state != RBR_STATE_SALVAGED || (flags & RBR_SALVAGE) != 0);
        CHECK(walk.states.empty() || walk.states.back() != RBR_STATE_SALVAGED ||
              state == RBR_STATE_SALVAGED);
        ReadRow(cursor, table, dataSize);
        walk.positions.push_back(position);
        walk.states.push_back(state);
    }
    CHECK(walk.end == RBR_DONE || walk.end == RBR_DAMAGED);
    CHECK(rbr_step(cursor) == walk.end);
    CHECK(rbr_cursor_state(cursor) == -1);
    walk.countShort = rbr_cursor_count_short(cursor);
    // A reset walks the same rows again.
    CHECK(rbr_cursor_reset(cursor) == RBR_OK);
    std::size_t again = 0;
    while (rbr_step(cursor) == RBR_ROW) {
        CHECK(again < walk.positions.size() &&
              rbr_cursor_position(cursor) == walk.positions[again]);
        ++again;
    }
    CHECK(again == walk.positions.size());
    rbr_cursor_close(cursor);
    return walk;
}

void CheckAgainstPlain(const Walk &plain, const Walk &walk) {
    CHECK(walk.end == plain.end && walk.countShort == plain.countShort);
    std::vector<uint32_t> live;
    for (std::size_t i = 0; i < walk.positions.size(); ++i)
        if (walk.states[i] == RBR_STATE_LIVE) live.push_back(walk.positions[i]);
    CHECK(live == plain.positions);
    std::set<uint32_t> chain(live.begin(), live.end());
    std::set<uint32_t> recovered;
    uint32_t lastSalvaged = 0;
    for (std::size_t i = 0; i < walk.positions.size(); ++i) {
        const uint32_t position = walk.positions[i];
        switch (walk.states[i]) {
            case RBR_STATE_LIVE: break;
            case RBR_STATE_SALVAGED:
                CHECK(position > lastSalvaged);
                lastSalvaged = position;
                CHECK(chain.count(position) == 0);
                break;
            default: CHECK(chain.count(position) == 0 && recovered.insert(position).second); break;
        }
        if (walk.states[i] != RBR_STATE_SALVAGED) chain.insert(position);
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
        char pattern[] = "/tmp/fuzz_recovery_XXXXXX";
        const char *made = mkdtemp(pattern);
        CHECK(made != nullptr);
        return std::string(made);
    }();
    const std::string dataPath = dir + "/FUZZ2.RBF";
    CHECK(WriteFile(dataPath, data) && WriteFile(dir + "/FUZZ1.RBF", schema));

    rbr_db *db = nullptr;
    const int opened = rbr_open(dataPath.c_str(), nullptr, (choice & 1) ? 0 : RBR_OPEN_NO_MAP, &db);
    if (opened != RBR_OK) {
        CHECK(db != nullptr && rbr_table_count(db) == 0);
        rbr_close(db);
        return 0;
    }
    const auto reachable = static_cast<uint32_t>(data.size());
    int inRange = -1;
    const int scale = rbr_db_decimal_scale(db, &inRange);
    CHECK(scale >= 0 && scale <= 16 && (inRange == 1 || scale == 0));
    CHECK(inRange == (rbr_db_settings(db)->decimal_setting <= 16 ? 1 : 0));
    for (int t = 0; t < rbr_table_count(db); ++t) {
        const Walk plain = WalkTable(db, t, 0, reachable);
        for (const Walk &walk :
             {WalkTable(db, t, RBR_PAST_COUNT, reachable), WalkTable(db, t, RBR_DELETED, reachable),
              WalkTable(db, t, RBR_SALVAGE, reachable),
              WalkTable(db, t, RBR_RECOVER_ALL, reachable)})
            CheckAgainstPlain(plain, walk);
    }
    rbr_close(db);
    return 0;
}
