// SPDX-License-Identifier: MIT
#include "measure.h"

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "counting_file.h"
#include "processes.h"
#include "rbfilter.h"
#include "rbfilter_reader.h"

namespace rbbench {
namespace {

using Clock = std::chrono::steady_clock;

// Expects from to be no later than to, since a negative difference would turn into a huge unsigned
// count. steady_clock does not step backwards, so two readings taken in order meet this.
uint64_t Nanoseconds(Clock::time_point from, Clock::time_point to) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// Starts with a space and prints no newline, so it can only continue a line the caller has begun
// and must end. With the prefix "data" the first pair reads " data_reads=...".
void PrintOps(const char *prefix, const HostOpCounts &ops) {
    std::printf(" %s_reads=%" PRIu64 " %s_bytes=%" PRIu64 " %s_seeks=%" PRIu64 " %s_tells=%" PRIu64
                " %s_opens=%" PRIu64 " %s_closes=%" PRIu64,
                prefix, ops.reads, prefix, ops.bytesRead, prefix, ops.seeks, prefix, ops.tells,
                prefix, ops.opens, prefix, ops.closes);
}

// What the SO routines saw. They do no more than count, so that the figure is the filter's.
struct Seen {
    uint64_t records = 0;
    uint64_t sections = 0;
    uint64_t fields = 0;
    uint64_t nullFields = 0;
    uint64_t texts = 0;
    uint64_t nullTexts = 0;
    uint64_t textMore = 0;
    uint64_t textBytes = 0;
    uint64_t fieldDefs = 0;
    // Cleared by MeasureDecode before each read call and set by OnBreak, so it speaks for the
    // latest read alone.
    bool sectionBreak = false;
    // Set once and not cleared again; it ends the read loop in MeasureDecode.
    bool eof = false;
} g_seen;

// The two flags are how the loop in MeasureDecode learns why a read came back. A record break is
// answered with 0 and any other code with 1, whether or not a flag belongs to it.
int32_t RBF_CALL OnBreak(uint32_t code, uint32_t, uint32_t, uint32_t) {
    if (code == BREAK_RECORD) {
        ++g_seen.records;
        return 0;
    }
    if (code == BREAK_SECTION) g_seen.sectionBreak = true;
    if (code == BREAK_EOF) g_seen.eof = true;
    return 1;
}
// A null pointer stands for a null field and is counted in both figures, so nullFields is a part
// of fields and not an addition to it.
void RBF_CALL OnField(const void *value, uint32_t, uint32_t) {
    ++g_seen.fields;
    if (value == nullptr) ++g_seen.nullFields;
}
void RBF_CALL OnText(const char *text, uint32_t length, uint32_t, uint32_t, uint32_t) {
    ++g_seen.texts;
    if (text == nullptr) ++g_seen.nullTexts;
    g_seen.textBytes += length;
}
// Further pieces of a text are counted apart from texts but add to the same textBytes, which
// therefore totals the bytes of both kinds of call.
void RBF_CALL OnTextMore(const char *, uint32_t length, uint32_t, uint32_t, uint32_t) {
    ++g_seen.textMore;
    g_seen.textBytes += length;
}
void RBF_CALL OnFieldsBegin(uint32_t, uint32_t) {}
void RBF_CALL OnFieldDef(const FieldDef *, uint32_t, uint32_t) { ++g_seen.fieldDefs; }
void RBF_CALL OnFieldsEnd(uint32_t, uint32_t) {}
void RBF_CALL OnSectionType(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Sections are counted by their name call and not by OnSectionType, which stays empty; counting in
// both would double the figure.
void RBF_CALL OnSectionName(const char *, uint32_t, uint32_t) { ++g_seen.sections; }
void RBF_CALL OnSlot99(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// Entry numbers start at 1 and the array at 0, so entry 1 is table[0]; an entry of 0 would wrap to
// an index far out of range. Fn must be the type that belongs to the entry, because the cast lets
// a mismatch through unnoticed.
template <typename Fn>
Fn Entry(const std::array<FxRtn, FX_ENTRY_COUNT> &table, int entry) {
    return reinterpret_cast<Fn>(table[static_cast<size_t>(entry - 1)]);
}

// The log as text, an operation a line: kind, file, parent, a, b, and the name of an open.
bool WriteLog(const std::string &path, const std::vector<RecordedOp> &log) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The int conversions make the small fields come out as numbers where a stream would print an
    // eight-bit value as a character. The name goes last because it may hold spaces; ReadLog
    // depends on this order.
    for (const RecordedOp &op : log)
        out << int{op.kind} << ' ' << int{op.file} << ' ' << int{op.parent} << ' ' << op.a << ' '
            << op.b << ' ' << op.name << '\n';
    // A failed open leaves the stream in its fail state and the writes after it do not clear that,
    // so this check covers the open too.
    return static_cast<bool>(out);
}

// Appends to log and returns false at the first malformed line, with the operations before it left
// in log. A file that cannot be opened gives no lines and ends as false through the empty check.
bool ReadLog(const std::string &path, std::vector<RecordedOp> &log) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int kind = 0, file = 0, parent = 0;
        RecordedOp op{};
        fields >> kind >> file >> parent >> op.a >> op.b;
        // The range is tested before the number is cast to the enum, which relies on Read being
        // the lowest kind and Close the highest. A new kind has to lie between them or this test
        // must change.
        if (!fields || kind < RecordedOp::Read || kind > RecordedOp::Close) return false;
        fields.get();  // the space before the name, which runs to the end of the line
        // For an operation without a name nothing is left after the space: getline then fails and
        // leaves the name empty. That is fine, as the stream is not tested again.
        std::getline(fields, op.name);
        op.kind = static_cast<RecordedOp::Kind>(kind);
        // Eight bits keep the number within 0 to 255, which is what lets MeasureReplay index its
        // 256 slots without a check.
        op.file = static_cast<uint8_t>(file);
        op.parent = static_cast<uint8_t>(parent);
        log.push_back(std::move(op));
    }
    return !log.empty();
}

}  // namespace

// Repeats the host operations of a recorded decode without running the filter, so the time is that
// of the file operations alone. Each file number in the log is a slot in files: an open fills the
// slot, and later operations on that number go to whatever the slot holds.
int MeasureReplay(const std::string &dataPath, const std::string &logPath) {
    std::vector<RecordedOp> log;
    if (!ReadLog(logPath, log)) {
        std::fprintf(stderr, "rbfilter_bench: no operations in %s\n", logPath.c_str());
        return 1;
    }
    HostOpCounts dataOps, schemaOps;
    CountingFile *file = CountingFile::OpenPath(dataPath, &dataOps, &schemaOps);
    if (file == nullptr) {
        std::fprintf(stderr, "rbfilter_bench: cannot open %s\n", dataPath.c_str());
        return 1;
    }
    // The same buffer sizes as the filter's: every read goes into a block of 2048 bytes.
    std::vector<uint8_t> buffer(2048);
    std::vector<HostFile *> files(256, nullptr);
    // Slot 0 is the data file, opened here before the clock starts. MeasureDecode likewise opens
    // it before recording begins, so the log has no open for it.
    files[0] = file->host();
    uint64_t failed = 0;
    const Clock::time_point start = Clock::now();
    for (const RecordedOp &op : log) {
        HostFile *host = files[op.file];
        switch (op.kind) {
            case RecordedOp::Read: {
                // The buffer grows but does not shrink: a first read of 4096 bytes resizes it
                // once, and later reads up to that size reuse it.
                if (op.a > buffer.size()) buffer.resize(op.a);
                uint32_t delivered = 0;
                // The comparison adds 1 for a nonzero status. A short read is not a failure here,
                // as delivered is not looked at.
                failed += host->Read(host, buffer.data(), op.a, &delivered) != 0;
                break;
            }
            case RecordedOp::Seek: failed += host->Seek(host, op.a, op.b) != 0; break;
            case RecordedOp::Tell: {
                uint32_t at = 0;
                failed += host->Tell(host, &at) != 0;
                break;
            }
            case RecordedOp::OpenPath:
            case RecordedOp::OpenRelated: {
                RelatedOpenRequest request{};
                request.parent = files[op.parent];
                // Cuts a name that is too long for the request and always ends it with a zero
                // byte. Only a related open passes the request on; an open by path hands over the
                // name itself.
                std::snprintf(request.name, sizeof request.name, "%s", op.name.c_str());
                const void *what = op.kind == RecordedOp::OpenPath
                                       ? static_cast<const void *>(op.name.c_str())
                                       : static_cast<const void *>(&request);
                HostFile *opened = nullptr;
                const bool ok =
                    files[0]->Open(&opened,
                                   op.kind == RecordedOp::OpenPath ? OPEN_PATH : OPEN_RELATED, what,
                                   op.a) == 0;
                // For an open, b holds the recorded status, and what counts as failed is an
                // outcome that differs from it. An open recorded with b = 1 that fails again gives
                // false != false and adds nothing; if it now succeeds, it adds 1.
                failed += ok != (op.b == 0);
                if (ok) files[op.file] = opened;
                break;
            }
            case RecordedOp::Close: host->Close(host); break;
        }
    }
    // Taken before Destroy, so closing the data file is not timed. The counts live in this
    // function and can still be printed once the file is gone.
    const Clock::time_point end = Clock::now();
    file->Destroy();
    std::printf("ns=%" PRIu64 " ops=%zu failed=%" PRIu64 " peak_rss_kb=%ld",
                Nanoseconds(start, end), log.size(), failed, OwnPeakRssKb());
    PrintOps("data", dataOps);
    PrintOps("schema", schemaOps);
    std::printf("\n");
    return 0;
}

int MeasureRawRead(const std::string &dataPath) {
    HostOpCounts ops;
    CountingFile *file = CountingFile::OpenPath(dataPath, &ops);
    if (file == nullptr) {
        std::fprintf(stderr, "rbfilter_bench: cannot open %s\n", dataPath.c_str());
        return 1;
    }
    HostFile *host = file->host();
    std::vector<uint8_t> buffer(2048);
    const Clock::time_point start = Clock::now();
    for (;;) {
        uint32_t delivered = 0;
        // A read error and the end of the file stop the loop alike, and the printed line does not
        // tell them apart. The end shows as a read of zero bytes, so a file of 5000 bytes takes
        // four calls: 2048, 2048, 904 and 0.
        if (host->Read(host, buffer.data(), 2048, &delivered) != 0 || delivered == 0) break;
    }
    const Clock::time_point end = Clock::now();
    file->Destroy();
    std::printf("ns=%" PRIu64 " peak_rss_kb=%ld", Nanoseconds(start, end), OwnPeakRssKb());
    PrintOps("data", ops);
    std::printf("\n");
    return 0;
}

// An empty log path means that no operations are recorded.
int MeasureDecode(const std::string &dataPath) { return MeasureDecode(dataPath, ""); }

// Meant to run once per process: g_seen is not reset here, so a second run would add to the first
// one's counts and, with eof still set, would skip its read loop.
int MeasureDecode(const std::string &dataPath, const std::string &logPath) {
    HostOpCounts dataOps, schemaOps;
    CountingFile *file = CountingFile::OpenPath(dataPath, &dataOps, &schemaOps);
    if (file == nullptr) {
        std::fprintf(stderr, "rbfilter_bench: cannot open %s\n", dataPath.c_str());
        return 1;
    }

    std::array<FxRtn, FX_ENTRY_COUNT> rtns{};
    FxGetRtns(rtns.data(), static_cast<uint16_t>(rtns.size()));
    auto setSoRtn = Entry<FxSetSoRtnFn>(rtns, FX_ENTRY_SET_SO_RTN);
    auto open = Entry<FxStreamOpenFn>(rtns, FX_ENTRY_STREAM_OPEN);
    auto section = Entry<FxStreamSectionFn>(rtns, FX_ENTRY_STREAM_SECTION);
    auto read = Entry<FxStreamReadFn>(rtns, FX_ENTRY_STREAM_READ);
    auto close = Entry<FxStreamCloseFn>(rtns, FX_ENTRY_STREAM_CLOSE);

    ProcData *proc = Entry<FxAllocProcFn>(rtns, FX_ENTRY_ALLOC_PROC)();
    BufferedStream *stream = nullptr;
    Entry<FxLocalUpFn>(rtns, FX_ENTRY_LOCAL_UP)(file->host(), &stream, proc);
    if (proc == nullptr || stream == nullptr) {
        std::fprintf(stderr, "rbfilter_bench: the filter's blocks could not be had\n");
        return 1;
    }
    // The routines are set before the stream is opened, so calls made as early as the open already
    // reach the counters.
    FxSetSoBreak(setSoRtn, &OnBreak, proc);
    FxSetSoField(setSoRtn, &OnField, proc);
    FxSetSoText(setSoRtn, &OnText, proc);
    FxSetSoTextMore(setSoRtn, &OnTextMore, proc);
    FxSetSoFieldsBegin(setSoRtn, &OnFieldsBegin, proc);
    FxSetSoFieldDef(setSoRtn, &OnFieldDef, proc);
    FxSetSoFieldsEnd(setSoRtn, &OnFieldsEnd, proc);
    FxSetSoSectionType(setSoRtn, &OnSectionType, proc);
    FxSetSoSectionName(setSoRtn, &OnSectionName, proc);
    FxSetSoSlot99(setSoRtn, &OnSlot99, proc);
    Entry<FxSetUserFn>(rtns, FX_ENTRY_SET_USER)(0, 0, proc);

    std::vector<RecordedOp> log;
    // The recorder appends to log while the clock runs, so the time of a run with a log includes
    // the recording. Compare times only between runs without one.
    if (!logPath.empty()) CountingFile::RecordInto(&log);
    const Clock::time_point start = Clock::now();
    FileInfo info{};
    const int16_t opened = open(stream, FILE_TYPE_RBASE, dataPath.c_str(), &info, proc);
    if (opened != 0) {
        std::fprintf(stderr, "rbfilter_bench: FxStreamOpen of %s returned %d\n", dataPath.c_str(),
                     opened);
        return 1;
    }
    // A section has to be started before its first read, and again after each section break. Two
    // tables thus go: section, reads up to the break, section, reads up to the end of the file.
    section(stream, proc);
    while (!g_seen.eof) {
        // Without this reset, one section break would start a new section after every later read.
        g_seen.sectionBreak = false;
        read(stream, proc);
        if (g_seen.sectionBreak) section(stream, proc);
    }
    close(stream, proc);
    const Clock::time_point end = Clock::now();
    // The recorder holds the address of a local vector, so it has to let go before the function
    // returns. Doing it here also keeps the teardown below out of the log.
    CountingFile::RecordInto(nullptr);
    if (!logPath.empty() && !WriteLog(logPath, log)) {
        std::fprintf(stderr, "rbfilter_bench: cannot write %s\n", logPath.c_str());
        return 1;
    }

    // The teardown runs from the user to the used: the stream, then proc, then the file the stream
    // was built on. The file is freed through its own pointer, so back is not needed afterwards.
    HostFile *back = nullptr;
    Entry<FxLocalDownFn>(rtns, FX_ENTRY_LOCAL_DOWN)(stream, &back);
    Entry<FxFreeProcFn>(rtns, FX_ENTRY_FREE_PROC)(proc);
    file->Destroy();

    std::printf("ns=%" PRIu64 " records=%" PRIu64 " sections=%" PRIu64 " fields=%" PRIu64
                " null_fields=%" PRIu64 " texts=%" PRIu64 " null_texts=%" PRIu64
                " text_more=%" PRIu64 " text_bytes=%" PRIu64 " field_defs=%" PRIu64
                " peak_rss_kb=%ld",
                Nanoseconds(start, end), g_seen.records, g_seen.sections, g_seen.fields,
                g_seen.nullFields, g_seen.texts, g_seen.nullTexts, g_seen.textMore,
                g_seen.textBytes, g_seen.fieldDefs, OwnPeakRssKb());
    PrintOps("data", dataOps);
    PrintOps("schema", schemaOps);
    std::printf("\n");
    return 0;
}

namespace {

struct ScanCounts {
    // sum is a checksum that wraps on overflow. MeasureReader and MeasureReaderRows must fold each
    // type in the same way, or their printed checksums for one database stop being comparable.
    uint64_t records = 0, fields = 0, nulls = 0, textBytes = 0, sum = 0;
};

// Every table's rows through a cursor, each row handed to readRow (which folds its fields into
// the counts and says whether the row could be read); the time from the open to the close.
template <typename ReadRow>
int ScanEveryRow(const std::string &dataPath, ReadRow readRow) {
    ScanCounts counts;
    const Clock::time_point start = Clock::now();
    rbr_db *db = nullptr;
    if (rbr_open(dataPath.c_str(), nullptr, 0, &db) != RBR_OK) {
        // A failed open may leave no handle to ask for a message, hence the question mark.
        std::fprintf(stderr, "rbfilter_bench: reader: %s\n", db != nullptr ? rbr_errmsg(db) : "?");
        rbr_close(db);
        return 1;
    }
    for (int t = 0; t < rbr_table_count(db); ++t) {
        const rbr_table &table = *rbr_table_at(db, t);
        rbr_cursor *cursor = nullptr;
        if (rbr_cursor_open(db, t, 0, &cursor) != RBR_OK) return 1;
        int status;
        // The status is kept beyond the loop because the loop ends both at the last row and on an
        // error; the test against RBR_DONE tells the two apart after the cursor is closed.
        while ((status = rbr_step(cursor)) == RBR_ROW) {
            ++counts.records;
            // A row that cannot be read ends the whole scan with 1, and no result line is printed.
            if (!readRow(cursor, table, counts)) return 1;
        }
        rbr_cursor_close(cursor);
        if (status != RBR_DONE) {
            std::fprintf(stderr, "rbfilter_bench: reader: table %s: %s\n", table.name,
                         rbr_status_text(status));
            return 1;
        }
    }
    rbr_close(db);
    const Clock::time_point end = Clock::now();
    std::printf("ns=%" PRIu64 " records=%" PRIu64 " fields=%" PRIu64 " null_fields=%" PRIu64
                " text_bytes=%" PRIu64 " checksum=%" PRIu64 " peak_rss_kb=%ld\n",
                Nanoseconds(start, end), counts.records, counts.fields, counts.nulls,
                counts.textBytes, counts.sum, OwnPeakRssKb());
    return 0;
}

}  // namespace

int MeasureReader(const std::string &dataPath) {
    return ScanEveryRow(dataPath, [](rbr_cursor *cursor, const rbr_table &table, ScanCounts &n) {
        // Every field through the getter of its type, its value folded into sum.
        for (int c = 0; c < table.column_count; ++c) {
            int got = RBR_OK;
            switch (table.columns[c].type) {
                case RBR_INTEGER: {
                    int32_t v = 0;
                    got = rbr_get_integer(cursor, c, &v);
                    // Going through uint32_t keeps a negative value to 32 bits: -1 adds
                    // 4294967295, where a direct widening to 64 bits would add 2^64 - 1.
                    n.sum += static_cast<uint32_t>(v);
                    break;
                }
                case RBR_REAL: {
                    float v = 0;
                    got = rbr_get_real(cursor, c, &v);
                    // Adds 1 for a nonzero value and 0 otherwise, so the checksum does not depend
                    // on how a floating-point value is rounded or converted.
                    n.sum += static_cast<uint64_t>(v != 0);
                    break;
                }
                case RBR_DOUBLE: {
                    double v = 0;
                    got = rbr_get_double(cursor, c, &v);
                    n.sum += static_cast<uint64_t>(v != 0);
                    break;
                }
                case RBR_DATE: {
                    int32_t v = 0;
                    got = rbr_get_date(cursor, c, &v);
                    n.sum += static_cast<uint32_t>(v);
                    break;
                }
                case RBR_TIME: {
                    uint32_t v = 0;
                    got = rbr_get_time(cursor, c, &v);
                    n.sum += v;
                    break;
                }
                case RBR_DECIMAL: {
                    rbr_decimal v{};
                    got = rbr_get_decimal(cursor, c, &v);
                    // This is the digit that MeasureReaderRows works out from the decimal's units,
                    // so a change to one needs the same change to the other.
                    n.sum += v.digits[15];
                    break;
                }
                default: {
                    const char *text = nullptr;
                    size_t length = 0;
                    got = rbr_get_text(cursor, c, &text, &length);
                    n.textBytes += length;
                    // An empty text has no last byte; the length test keeps the index from going
                    // below zero and a null pointer from being read.
                    if (length > 0) n.sum += static_cast<uint8_t>(text[length - 1]);
                    break;
                }
            }
            ++n.fields;
            if (got == RBR_NULL) ++n.nulls;
        }
        return true;
    });
}

int MeasureReaderRows(const std::string &dataPath) {
    // One array serves every row, captured by reference, so nothing is set up again per row.
    // RBR_MAX_COLUMNS entries leave room for the widest table.
    rbr_value values[RBR_MAX_COLUMNS];
    return ScanEveryRow(
        dataPath, [&values](rbr_cursor *cursor, const rbr_table &table, ScanCounts &n) {
            const int count = table.column_count;
            if (rbr_get_row(cursor, values, count) != RBR_OK) return false;
            // Each value folded into sum as the per-field walk folds it: the decimal's last digit
            // is its units' last.
            for (int c = 0; c < count; ++c) {
                const rbr_value &v = values[c];
                switch (v.type) {
                    case RBR_INTEGER: n.sum += static_cast<uint32_t>(v.v.integer); break;
                    case RBR_REAL: n.sum += static_cast<uint64_t>(v.v.real != 0); break;
                    case RBR_DOUBLE: n.sum += static_cast<uint64_t>(v.v.real64 != 0); break;
                    case RBR_DATE: n.sum += static_cast<uint32_t>(v.v.day_number); break;
                    case RBR_TIME: n.sum += v.v.seconds; break;
                    case RBR_DECIMAL:
                        // The sign is dropped before the cast, as the remainder would otherwise be
                        // that of the wrapped number: units of -1234 give 4, while casting -1234
                        // directly would give 2.
                        n.sum += static_cast<uint64_t>(v.v.units < 0 ? -v.v.units : v.v.units) % 10;
                        break;
                    default:
                        n.textBytes += v.length;
                        if (v.length > 0) n.sum += static_cast<uint8_t>(v.v.bytes[v.length - 1]);
                        break;
                }
                // Nulls are told by the value's status, not its type, so a null still passes
                // through the switch above.
                n.nulls += static_cast<uint64_t>(v.status == RBR_NULL);
            }
            n.fields += static_cast<uint64_t>(count);
            return true;
        });
}

}  // namespace rbbench
