// SPDX-License-Identifier: MIT
// Micro-benchmarks of the filter's hot path: the byte fetch over an in-memory HostFile, each
// field decoder called directly with a prepared ProcData, the text trimming rules, the decimal
// packing, and one whole record through FxStreamReadRecord.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "db_builder.h"
#include "input/buffered_stream.h"
#include "mem_host_file.h"
#include "output/fixed_decoders.h"
#include "output/text_decoders.h"
#include "proc_data.h"
#include "rbfilter.h"

namespace {

// The SO routines count and look at nothing more.
uint64_t g_calls = 0;
void RBF_CALL CountField(const void *, uint32_t, uint32_t) { ++g_calls; }
void RBF_CALL CountText(const char *, uint32_t, uint32_t, uint32_t, uint32_t) { ++g_calls; }
int32_t RBF_CALL CountBreak(uint32_t, uint32_t, uint32_t, uint32_t) {
    ++g_calls;
    return 0;
}

// A ProcData and its data stream over an in-memory file of the given bytes.
class Stage {
public:
    explicit Stage(std::vector<uint8_t> bytes) : size_(static_cast<uint32_t>(bytes.size())) {
        fs_.SetLogging(false);
        fs_.Add("DATA2.RBF", std::move(bytes));
        file_ = &fs_.OpenHostSide("DATA2.RBF");
        proc_ = FxAllocProc();
        FxLocalUp(file_->host(), &stream_, proc_);
        FxSetSoRtn(RTN_FIELD, reinterpret_cast<SoRtn>(&CountField), proc_);
        FxSetSoRtn(RTN_TEXT, reinterpret_cast<SoRtn>(&CountText), proc_);
        FxSetSoRtn(RTN_TEXT_MORE, reinterpret_cast<SoRtn>(&CountText), proc_);
        FxSetSoRtn(RTN_BREAK, reinterpret_cast<SoRtn>(&CountBreak), proc_);
        proc_->priv.work.stream = stream_;
    }
    ~Stage() {
        HostFile *back = nullptr;
        FxLocalDown(stream_, &back);
        FxFreeProc(proc_);
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    ProcData *proc() { return proc_; }
    BufferedStream *stream() { return stream_; }
    uint32_t size() const { return size_; }
    // Column 0 of the loaded table, for DecodeText.
    void SetColumn(int16_t type, int16_t width) {
        proc_->priv.section.columnCount = 1;
        proc_->priv.section.columns[0].type = type;
        proc_->priv.section.columns[0].width = width;
        proc_->priv.work.columnIndex = 0;
    }

private:
    rbtest::MemFileSystem fs_;
    rbtest::MemFile *file_ = nullptr;
    ProcData *proc_ = nullptr;
    BufferedStream *stream_ = nullptr;
    uint32_t size_;
};

constexpr uint32_t kFileSize = 1u << 20;

std::vector<uint8_t> PseudoRandomBytes(uint32_t n) {
    std::vector<uint8_t> bytes(n);
    uint32_t x = 2463534242u;
    for (uint8_t &b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// ------------------------------------------------------------------ the byte fetch

// Every byte of a 1 MiB file: 512 refills through the in-memory HostFile included.
void BM_StreamGetByte(benchmark::State &state) {
    Stage stage(PseudoRandomBytes(kFileSize));
    BufferedStream *stream = stage.stream();
    for (auto _ : state) {
        rbf::StreamSeek(stream, 0, 0);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kFileSize; ++i)
            sum += static_cast<uint32_t>(rbf::StreamGetByte(stream));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_StreamGetByte);

// Fetches from a buffer that is already full: the fetch alone, no refill.
void BM_StreamGetByteBuffered(benchmark::State &state) {
    Stage stage(PseudoRandomBytes(rbf::kStreamBufferSize));
    BufferedStream *stream = stage.stream();
    rbf::StreamGetByte(stream);  // the one refill
    constexpr uint32_t kFetches = rbf::kStreamBufferSize - 1;
    for (auto _ : state) {
        rbf::StreamSeek(stream, 0, 0);  // inside the buffer: no host operation
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kFetches; ++i)
            sum += static_cast<uint32_t>(rbf::StreamGetByte(stream));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFetches);
}
BENCHMARK(BM_StreamGetByteBuffered);

// Four-byte little-endian numbers, as the integer and time decoders and the chain walk take them.
void BM_StreamGetNumber4(benchmark::State &state) {
    Stage stage(PseudoRandomBytes(kFileSize));
    BufferedStream *stream = stage.stream();
    constexpr uint32_t kNumbers = kFileSize / 4;
    for (auto _ : state) {
        rbf::StreamSeek(stream, 0, 0);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kNumbers; ++i) sum += rbf::StreamGetNumber(stream, 4);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_StreamGetNumber4);

// ------------------------------------------------------------------ the field decoders

// A file of `count` copies of one stored field, decoded one after another by `decode`.
template <typename Decode>
void RunDecoder(benchmark::State &state, const std::vector<uint8_t> &field, uint32_t count,
                Stage &stage, Decode decode) {
    BufferedStream *stream = stage.stream();
    for (auto _ : state) {
        rbf::StreamSeek(stream, 0, 0);
        for (uint32_t i = 0; i < count; ++i) decode(stage.proc(), i);
    }
    benchmark::DoNotOptimize(g_calls);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count *
                            static_cast<int64_t>(field.size()));
}

std::vector<uint8_t> Repeated(const std::vector<uint8_t> &field, uint32_t count) {
    std::vector<uint8_t> bytes;
    bytes.reserve(field.size() * count);
    for (uint32_t i = 0; i < count; ++i) bytes.insert(bytes.end(), field.begin(), field.end());
    return bytes;
}

template <void (*Decoder)(ProcData *)>
void RunFixedDecoder(benchmark::State &state, const std::vector<uint8_t> &field) {
    const uint32_t count = 65536 / static_cast<uint32_t>(field.size());
    Stage stage(Repeated(field, count));
    RunDecoder(state, field, count, stage, [](ProcData *proc, uint32_t) { Decoder(proc); });
}

#define RBBENCH_FIXED_DECODER(name, decoder, ...)                           \
    void BM_##name(benchmark::State &state) {                               \
        RunFixedDecoder<decoder>(state, std::vector<uint8_t>{__VA_ARGS__}); \
    }                                                                       \
    BENCHMARK(BM_##name)
RBBENCH_FIXED_DECODER(DecodeInteger, rbf::DecodeInteger, 0x39, 0x30, 0, 0);
RBBENCH_FIXED_DECODER(DecodeIntegerNull, rbf::DecodeInteger, 0xFF, 0xFF, 0xFF, 0x7F);
RBBENCH_FIXED_DECODER(DecodeReal, rbf::DecodeReal, 0, 0, 0x80, 0x3F);
RBBENCH_FIXED_DECODER(DecodeDate, rbf::DecodeDate, 0x8C, 0x3D, 0x25, 0);
RBBENCH_FIXED_DECODER(DecodeTime, rbf::DecodeTime, 0x10, 0x0E, 0, 0);
// 12 1234 5678: words 5678, 1234, 12, 0.
RBBENCH_FIXED_DECODER(DecodeDecimal, rbf::DecodeDecimal, 0x2E, 0x16, 0xD2, 0x04, 0x0C, 0, 0, 0);
RBBENCH_FIXED_DECODER(DecodeDouble, rbf::DecodeDouble, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F);
#undef RBBENCH_FIXED_DECODER

// COL_TEXT of the given width holding `letters` letters and spaces after them.
void BM_DecodeText(benchmark::State &state) {
    const auto width = static_cast<int16_t>(state.range(0));
    const auto letters = static_cast<size_t>(state.range(1));
    std::vector<uint8_t> field(static_cast<size_t>(width), ' ');
    for (size_t i = 0; i < letters; ++i) field[i] = static_cast<uint8_t>('a' + i % 26);
    const uint32_t count = 65536 / static_cast<uint32_t>(width);
    Stage stage(Repeated(field, count));
    stage.SetColumn(COL_TEXT, width);
    RunDecoder(state, field, count, stage, [](ProcData *proc, uint32_t) { rbf::DecodeText(proc); });
}
BENCHMARK(BM_DecodeText)->Args({20, 12})->Args({60, 60})->Args({300, 250});

// COL_VARTEXT: a descriptor followed by its text of `length` bytes (trailing spaces at the end);
// after each value the stream is taken past the text to the next descriptor.
void BM_DecodeVarText(benchmark::State &state) {
    const auto length = static_cast<uint16_t>(state.range(0));
    const uint32_t padded = (length + 1u) & ~1u;
    std::vector<uint8_t> unit = {2, 0, static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(length >> 8)};
    for (uint16_t i = 0; i < padded; ++i)
        unit.push_back(i + 3 >= length ? ' ' : static_cast<uint8_t>('a' + i % 26));
    const uint32_t count = 65536 / static_cast<uint32_t>(unit.size());
    Stage stage(Repeated(unit, count));
    const uint32_t step = static_cast<uint32_t>(unit.size());
    RunDecoder(state, unit, count, stage, [step, padded](ProcData *proc, uint32_t i) {
        // The text lies at base + 2 * 2: base is the descriptor's own position.
        rbf::DecodeVarText(i * step, proc);
        rbf::StreamSkipBytes(proc->priv.work.stream, padded);
    });
}
BENCHMARK(BM_DecodeVarText)->Arg(4)->Arg(30)->Arg(300);

// ------------------------------------------------------------------ trimming and packing

std::string Piece(size_t letters, size_t spaces) {
    std::string piece;
    for (size_t i = 0; i < letters; ++i) piece += static_cast<char>('a' + i % 26);
    piece.append(spaces, ' ');
    return piece;
}

template <uint32_t (*Trim)(const char *, uint32_t)>
void BM_Trim(benchmark::State &state) {
    const std::string piece =
        Piece(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const auto n = static_cast<uint32_t>(piece.size());
    for (auto _ : state) {
        const char *p = piece.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(Trim(p, n));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
// Letters then spaces: a 20-byte name, a 128-byte piece without spaces, one that is all
// spaces after its first byte, and a half-empty one.
BENCHMARK(BM_Trim<rbf::TrimText>)->Args({12, 8})->Args({128, 0})->Args({1, 127})->Args({64, 64});
BENCHMARK(BM_Trim<rbf::TrimVarText>)->Args({12, 8})->Args({128, 0})->Args({1, 127})->Args({64, 64});

void BM_PackDecimal(benchmark::State &state) {
    const int16_t words[4] = {5678, 1234, 12, 0};
    for (auto _ : state) {
        uint8_t result[8] = {};
        benchmark::DoNotOptimize(words);
        rbf::PackDecimal(words, result, false);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_PackDecimal);

// ------------------------------------------------------------------ a whole record

// One record of ten columns of all types, decoded again and again through FxStreamReadRecord
// called as a host calls it (a seek into the buffer, then every field and the break).
void BM_ReadRecordMixed(benchmark::State &state) {
    using namespace rbtest;
    Database db;
    db.dataName = "MIXED2.RBF";
    Table table{.name = "MIXED",
                .columns = {{"ID", COL_INTEGER},
                            {"NAME", COL_TEXT, 20},
                            {"PRICE", COL_REAL},
                            {"AMOUNT", COL_DECIMAL},
                            {"DAY", COL_DATE},
                            {"AT", COL_TIME},
                            {"RATIO", COL_DOUBLE},
                            {"NOTE", COL_VARTEXT},
                            {"CITY", COL_TEXT, 12},
                            {"QTY", COL_INTEGER}}};
    for (int i = 0; i < 16; ++i)
        table.records.push_back(
            {.fields = {Int(i), Text("harbor lane"), Real(12.5f), Decimal(-125000 - i),
                        Date(2451545), Time(43200), Double(0.25),
                        VarText("paid in full, north dock"), Text("salt vale"), Int(3)}});
    db.tables.push_back(table);
    BuiltDatabase built = Build(db);

    MemFileSystem fs;
    fs.SetLogging(false);
    fs.Add(built.dataName, built.data);
    fs.Add(built.schemaName, built.schema);
    MemFile &data = fs.OpenHostSide(built.dataName);
    ProcData *proc = FxAllocProc();
    BufferedStream *stream = nullptr;
    FxLocalUp(data.host(), &stream, proc);
    FxSetSoRtn(RTN_FIELD, reinterpret_cast<SoRtn>(&CountField), proc);
    FxSetSoRtn(RTN_TEXT, reinterpret_cast<SoRtn>(&CountText), proc);
    FxSetSoRtn(RTN_TEXT_MORE, reinterpret_cast<SoRtn>(&CountText), proc);
    FxSetSoRtn(RTN_BREAK, reinterpret_cast<SoRtn>(&CountBreak), proc);
    FileInfo info{};
    if (FxStreamOpen(stream, FILE_TYPE_RBASE, built.dataName.c_str(), &info, proc) != 0) {
        state.SkipWithError("FxStreamOpen failed");
        return;
    }
    FxStreamSection(stream, proc);
    const std::vector<uint32_t> positions = built.tables[0].LivePositions();
    size_t next = 0;
    for (auto _ : state) {
        FxStreamReadRecord(stream, positions[next], proc);
        next = (next + 1) % positions.size();
    }
    benchmark::DoNotOptimize(g_calls);
    FxStreamClose(stream, proc);
    HostFile *back = nullptr;
    FxLocalDown(stream, &back);
    FxFreeProc(proc);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadRecordMixed);

}  // namespace

BENCHMARK_MAIN();
