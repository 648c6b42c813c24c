// SPDX-License-Identifier: MIT
// trace_session: every SO call and every host file operation of whole sessions over a database
// on disk, through the routine table, as text. Two traces are the same exactly when the filter
// made the same calls with the same arguments, answers and statuses, and the same reads, seeks
// and tells; a change to the record path is checked by comparing them before and after.
//
//   trace_session DATA_FILE SCHEMA_FILE > trace.txt
//
// Three sessions: a read of every table with the read loop going on after each record; the
// same with the break routine stopping after every record; and each record position of the
// first read decoded on its own with FxStreamReadRecord (the first 2000 positions).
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
    return 0;
}
