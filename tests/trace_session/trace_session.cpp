// SPDX-License-Identifier: MIT
// trace_session: every SO call and every host file operation of whole sessions over a database
// on disk, through the routine table, as text. Two traces are the same exactly when the filter
// made the same calls with the same arguments, answers and statuses, and the same reads, seeks
// and tells; a change to the record path is checked by comparing them before and after.
//
//   trace_session DATA_FILE SCHEMA_FILE > trace.txt
//
// Four sessions: a read of every table with the read loop going on after each record; the
// same with the break routine stopping after every record; each record position of the first
// read decoded on its own with FxStreamReadRecord (the first 2000 positions); and the first
// again with the field and text routines asking FxStreamTell where the data stream stands,
// which is the one part of the stream's state a host can see from inside a routine.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter_session.h"

namespace {

std::vector<uint8_t> Slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The field and text routines of the fourth session: each writes a line with the stream's place.
struct TellProbe {
    static inline FxStreamTellFn tell = nullptr;
    static inline BufferedStream *stream = nullptr;
    static inline std::string lines;
    static void Note(const char *what, uint32_t length) {
        uint32_t at = 0;
        const int16_t status = tell(stream, &at);
        lines += std::string(what) + " " + std::to_string(length) + " tell " + std::to_string(at) +
                 " " + std::to_string(status) + "\n";
    }
    static void RBF_CALL Field(const void *value, uint32_t, uint32_t) {
        Note(value == nullptr ? "FIELD null" : "FIELD", 0);
    }
    static void RBF_CALL Text(const char *text, uint32_t length, uint32_t, uint32_t, uint32_t) {
        Note(text == nullptr ? "TEXT null" : "TEXT", length);
    }
    static void RBF_CALL TextMore(const char *, uint32_t length, uint32_t, uint32_t, uint32_t) {
        Note("TEXT_MORE", length);
    }
};

void Print(const char *title, rbtest::FilterSession &s) {
    std::printf("== %s\n", title);
    const std::string so = s.rec.Trace();
    std::fwrite(so.data(), 1, so.size(), stdout);
    std::printf("-- host operations\n");
    for (const rbtest::HostOp &op : s.fs.Log()) std::printf("%s\n", op.ToString().c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: trace_session DATA_FILE SCHEMA_FILE\n");
        return 2;
    }
    rbtest::BuiltDatabase db;
    db.data = Slurp(argv[1]);
    db.schema = Slurp(argv[2]);
    db.dataName = "DATA2.RBF";
    db.schemaName = "DATA1.RBF";

    std::vector<uint32_t> positions;
    {
        rbtest::FilterSession s(db);
        std::printf("open %d\n", s.Open());
        s.ReadAll(1 << 30);
        for (const rbtest::SoCall &call : s.rec.Calls())
            if (call.id == RTN_BREAK && call.code() == BREAK_RECORD && positions.size() < 2000)
                positions.push_back(call.args.at(1));
        Print("read all", s);
    }
    {
        rbtest::FilterSession s(db);
        s.rec.SetDefaultAnswer(1);
        std::printf("open %d\n", s.Open());
        s.ReadAll(1 << 30);
        Print("a record a read", s);
    }
    {
        rbtest::FilterSession s(db);
        std::printf("open %d\n", s.Open());
        s.Section();
        for (uint32_t position : positions) std::printf("record %d\n", s.ReadRecord(position));
        Print("records one by one", s);
    }
    {
        rbtest::FilterSession s(db);
        std::printf("open %d\n", s.Open());
        TellProbe::tell = reinterpret_cast<FxStreamTellFn>(s.rtns[FX_ENTRY_STREAM_TELL - 1]);
        TellProbe::stream = s.stream;
        const auto setSoRtn = reinterpret_cast<FxSetSoRtnFn>(s.rtns[FX_ENTRY_SET_SO_RTN - 1]);
        setSoRtn(RTN_FIELD, reinterpret_cast<SoRtn>(&TellProbe::Field), s.proc);
        setSoRtn(RTN_TEXT, reinterpret_cast<SoRtn>(&TellProbe::Text), s.proc);
        setSoRtn(RTN_TEXT_MORE, reinterpret_cast<SoRtn>(&TellProbe::TextMore), s.proc);
        s.ReadAll(1 << 30);
        Print("tells from the field routines", s);
        std::fwrite(TellProbe::lines.data(), 1, TellProbe::lines.size(), stdout);
    }
    return 0;
}
