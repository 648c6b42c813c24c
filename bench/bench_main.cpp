// rbfilter_bench: databases of several shapes and sizes, written to disk, each read in the same
// run five ways -- the raw read of the data file, the full decode through the routine table,
// every field through the exact-value reader, rbdump's CSV export and the same rows exported by sqlite3 -- with peak memory and host
// operations, and the figures checked against the filter's performance targets.
//
//   rbfilter_bench [--quick] [--sizes 16,64,256,1024] [--shapes mixed,text,...]
//                  [--repeat 3] [--tool-repeat 1] [--dir DIR] [--scratch DIR]
//                  [--rbdump PATH|none] [--sqlite3 PATH|none] [--report FILE] [--keep]
//
// Sizes are of the data file, in MB of 2^20 bytes. Every measurement runs in a fresh child
// process (this program again, rbdump or sqlite3), so that its peak resident memory is its own;
// the best time of --repeat runs (--tool-repeat for rbdump and sqlite3) is kept. --quick runs
// the smallest size once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_shapes.h"
#include "measure.h"
#include "processes.h"

#ifndef RBFILTER_BENCH_RBDUMP
#define RBFILTER_BENCH_RBDUMP ""
#endif

namespace fs = std::filesystem;
using namespace rbbench;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
    std::vector<uint64_t> sizesMb = {16, 64, 256, 1024};
    std::vector<std::string> shapes;
    int repeat = 3;      // the raw read and the decode
    int toolRepeat = 1;  // rbdump and sqlite3, whose runs are long
    bool quick = false;
    bool keep = false;
    fs::path dir;
    fs::path scratch;
    std::string rbdump = RBFILTER_BENCH_RBDUMP;
    std::string sqlite3 = "sqlite3";
    std::string report;
};

struct Timed {
    bool ran = false;
    double seconds = 0;                                // best of the runs
    long maxRssKb = 0;                                 // largest of the runs
    std::map<std::string, unsigned long long> values;  // the best run's own report
};

struct CaseResult {
    std::string shape;
    uint64_t targetMb = 0;
    uint64_t dataBytes = 0;
    uint64_t records = 0;
    uint64_t tables = 0;
    double writeSeconds = 0;
    Timed raw, decode, reader, rbdump, sqlite;
    Timed rbdumpSqlite;  // rbdump sqlite: the database into a new SQLite file
    double sqliteLoadSeconds = 0;

    double DataMb() const { return static_cast<double>(dataBytes) / kMiB; }
    double RawMbps() const { return raw.ran ? DataMb() / raw.seconds : 0; }
    double DecodeMbps() const { return decode.ran ? DataMb() / decode.seconds : 0; }
    double DecodeRecordsPerSec() const { return decode.ran ? records / decode.seconds : 0; }
    double ReaderMbps() const { return reader.ran ? DataMb() / reader.seconds : 0; }
    double RbdumpRowsPerSec() const { return rbdump.ran ? records / rbdump.seconds : 0; }
    double SqliteRowsPerSec() const { return sqlite.ran ? records / sqlite.seconds : 0; }
    double RbdumpSqliteRowsPerSec() const {
        return rbdumpSqlite.ran ? records / rbdumpSqlite.seconds : 0;
    }
    double PerMb(const char *key) const {
        auto it = decode.values.find(key);
        return it == decode.values.end() ? 0 : static_cast<double>(it->second) / DataMb();
    }
    unsigned long long Value(const char *key) const {
        auto it = decode.values.find(key);
        return it == decode.values.end() ? 0 : it->second;
    }
};

[[noreturn]] void Usage(const char *why) {
    if (why != nullptr) std::fprintf(stderr, "rbfilter_bench: %s\n", why);
    std::fprintf(stderr,
                 "usage: rbfilter_bench [--quick] [--sizes MB,...] [--shapes NAME,...] "
                 "[--repeat N] [--tool-repeat N]\n"
                 "                      [--dir DIR] [--scratch DIR] [--rbdump PATH|none] "
                 "[--sqlite3 PATH|none]\n"
                 "                      [--report FILE] [--keep]\n"
                 "shapes:");
    for (const Shape &shape : Shapes()) std::fprintf(stderr, " %s", shape.name.c_str());
    std::fprintf(stderr, "\n");
    std::exit(2);
}

std::vector<std::string> SplitList(const std::string &text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

Options ParseOptions(int argc, char **argv) {
    Options o;
    bool sizesGiven = false, repeatGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--quick") {
            o.quick = true;
        } else if (arg == "--keep") {
            o.keep = true;
        } else if (arg == "--sizes") {
            o.sizesMb.clear();
            for (const std::string &s : SplitList(value())) o.sizesMb.push_back(std::stoull(s));
            sizesGiven = true;
        } else if (arg == "--shapes") {
            o.shapes = SplitList(value());
        } else if (arg == "--repeat") {
            o.repeat = std::max(1, std::stoi(value()));
            repeatGiven = true;
        } else if (arg == "--tool-repeat") {
            o.toolRepeat = std::max(1, std::stoi(value()));
        } else if (arg == "--dir") {
            o.dir = value();
        } else if (arg == "--scratch") {
            o.scratch = value();
        } else if (arg == "--rbdump") {
            o.rbdump = value();
        } else if (arg == "--sqlite3") {
            o.sqlite3 = value();
        } else if (arg == "--report") {
            o.report = value();
        } else if (arg == "--help" || arg == "-h") {
            Usage(nullptr);
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }
    if (o.sizesMb.empty()) Usage("no sizes");
    std::sort(o.sizesMb.begin(), o.sizesMb.end());
    if (o.quick) {
        if (!sizesGiven) o.sizesMb = {o.sizesMb.front()};
        if (!repeatGiven) o.repeat = 1;
    }
    if (o.shapes.empty())
        for (const Shape &shape : Shapes()) o.shapes.push_back(shape.name);
    for (const std::string &name : o.shapes)
        if (FindShape(name) == nullptr) Usage(("unknown shape " + name).c_str());
    if (o.rbdump == "none") o.rbdump.clear();
    if (o.sqlite3 == "none") o.sqlite3.clear();
    return o;
}

// Removes a directory tree when it goes out of scope, unless the files are to be kept.
class RemoveOnExit {
public:
    RemoveOnExit(fs::path path, bool keep) : path_(std::move(path)), keep_(keep) {}
    ~RemoveOnExit() {
        std::error_code ignored;
        if (!keep_) fs::remove_all(path_, ignored);
    }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

private:
    fs::path path_;
    bool keep_;
};

fs::path MakeTempDir(const fs::path &parent, const char *prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a directory under " + parent.string());
    return pattern;
}

std::string SelfPath() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find this program's path");
    return self.string();
}

// Runs the command once more into timed: keeps the best time, the largest peak memory and the best
// run's output pairs. Throws when the run fails.
void RunOnce(Timed &timed, const std::vector<std::string> &argv, const ChildIo &io,
             const std::string &what) {
    ChildRun run = RunChild(argv, io);
    if (!run.started || run.exitStatus != 0) {
        std::string detail;
        if (!io.stderrPath.empty()) {
            std::ifstream err(io.stderrPath);
            std::getline(err, detail, '\0');
        }
        throw std::runtime_error(what + " failed (exit status " + std::to_string(run.exitStatus) +
                                 ")" + (detail.empty() ? "" : ": " + detail));
    }
    // A child that reports its own time is timed by it, without its start-up, and one that
    // reports its own peak memory knows it best.
    auto pairs = ParsePairs(run.output);
    const double seconds = pairs.count("ns") != 0 ? pairs["ns"] / 1e9 : run.seconds;
    const long rss =
        pairs.count("peak_rss_kb") != 0 ? static_cast<long>(pairs["peak_rss_kb"]) : run.maxRssKb;
    timed.maxRssKb = std::max(timed.maxRssKb, rss);
    if (!timed.ran || seconds < timed.seconds) {
        timed.seconds = seconds;
        timed.values = std::move(pairs);
    }
    timed.ran = true;
}

Timed Repeat(int repeat, const std::vector<std::string> &argv, const ChildIo &io,
             const std::string &what) {
    Timed timed;
    for (int i = 0; i < repeat; ++i) RunOnce(timed, argv, io, what);
    return timed;
}

void CheckDecodeCounts(const CaseResult &r, const ExpectedCalls &e) {
    const std::pair<const char *, uint64_t> checks[] = {
        {"records", e.records},        {"sections", e.sections}, {"fields", e.fieldCalls},
        {"null_fields", e.nullFields}, {"texts", e.textCalls},   {"null_texts", e.nullTexts},
        {"text_more", e.textMoreCalls}};
    for (const auto &[key, expected] : checks)
        if (r.Value(key) != expected)
            throw std::runtime_error(r.shape + " " + std::to_string(r.targetMb) +
                                     " MB: the decode " + "reported " +
                                     std::to_string(r.Value(key)) + " " + key +
                                     ", the database holds " + std::to_string(expected));
}

// rbdump writes one CSV file per table; the rows of each layout go into one SQLite table.
void LoadSqlite(const Options &o, const std::string &sqlite3, const Shape &shape,
                const WrittenDatabase &db, const fs::path &csvDir, const fs::path &work,
                CaseResult &r) {
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, const WrittenTable *> byFile;
    for (const WrittenTable &t : db.tables) {
        std::string lower = t.name;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        byFile[lower] = &t;
    }
    std::vector<fs::path> layoutCsv;
    std::vector<std::ofstream> outs;
    for (size_t k = 0; k < shape.layouts.size(); ++k) {
        layoutCsv.push_back(work / ("layout" + std::to_string(k) + ".csv"));
        outs.emplace_back(layoutCsv.back(), std::ios::binary | std::ios::trunc);
    }
    size_t files = 0;
    std::string content;
    for (const fs::directory_entry &entry : fs::directory_iterator(csvDir)) {
        std::string stem = entry.path().stem().string();
        for (char &c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = byFile.find(stem);
        if (it == byFile.end())
            throw std::runtime_error("rbdump wrote " + entry.path().filename().string() +
                                     ", which names no table");
        std::ifstream in(entry.path(), std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const size_t body = content.find('\n');  // past the header row
        if (body != std::string::npos)
            outs[it->second->layout].write(content.data() + body + 1,
                                           static_cast<std::streamsize>(content.size() - body - 1));
        ++files;
    }
    for (std::ofstream &out : outs) out.close();
    if (files != db.tables.size())
        throw std::runtime_error("rbdump wrote " + std::to_string(files) + " files for " +
                                 std::to_string(db.tables.size()) + " tables");

    const fs::path script = work / "load.sql";
    {
        std::ofstream sql(script);
        sql << "PRAGMA journal_mode=OFF;\nPRAGMA synchronous=OFF;\n";
        for (size_t k = 0; k < shape.layouts.size(); ++k) {
            sql << "CREATE TABLE t" << k << "(";
            for (size_t c = 0; c < shape.layouts[k].size(); ++c) {
                const rbtest::Column &column = shape.layouts[k][c].column;
                sql << (c ? ", " : "") << '"' << column.name << "\" " << SqlColumnType(column.type);
            }
            sql << ");\n.import --csv " << layoutCsv[k].string() << " t" << k << "\n";
        }
    }
    const fs::path database = work / "rows.sqlite";
    const fs::path err = work / "sqlite.err";
    ChildRun load = RunChild({sqlite3, database.string()}, {script.string(), false, err.string()});
    if (!load.started || load.exitStatus != 0)
        throw std::runtime_error("sqlite3 could not load the rows (exit status " +
                                 std::to_string(load.exitStatus) + ", see " + err.string() + ")");
    for (const fs::path &p : layoutCsv) fs::remove(p);

    std::string count = "select 0";
    for (size_t k = 0; k < shape.layouts.size(); ++k)
        count += " + (select count(*) from t" + std::to_string(k) + ")";
    ChildRun counted = RunChild({sqlite3, database.string(), count}, {"", true, err.string()});
    if (std::strtoull(counted.output.c_str(), nullptr, 10) != r.records)
        throw std::runtime_error("sqlite3 holds " + counted.output + " rows, not " +
                                 std::to_string(r.records));
    r.sqliteLoadSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string select;
    for (size_t k = 0; k < shape.layouts.size(); ++k)
        select += "select * from t" + std::to_string(k) + ";";
    r.sqlite = Repeat(o.toolRepeat, {sqlite3, "-csv", database.string(), select},
                      {"", false, err.string()}, "sqlite3 -csv");
    fs::remove(database);
}

// rbdump sqlite: every table into a new SQLite file, typed; the file's row count is checked with
// sqlite3 when there is one.
void MeasureRbdumpSqlite(const Options &o, const std::string &rbdump, const std::string &sqlite3,
                         const std::string &data, const fs::path &work, const std::string &err,
                         CaseResult &r) {
    std::fprintf(stderr, "   rbdump sqlite\n");
    const fs::path file = work / "rbdump.sqlite";
    for (int i = 0; i < o.toolRepeat; ++i) {
        fs::remove(file);
        RunOnce(r.rbdumpSqlite, {rbdump, "sqlite", data, file.string()}, {"", false, err},
                "rbdump sqlite");
    }
    if (!sqlite3.empty()) {
        // One count per table, summed here: a compound SELECT would be limited to 500 terms.
        ChildRun names = RunChild({sqlite3, file.string(),
                                   "select 'select count(*) from \"' || replace(name, '\"', "
                                   "'\"\"') || '\";' from sqlite_master where type = 'table'"},
                                  {"", true, err});
        const fs::path script = work / "count.sql";
        std::ofstream(script) << names.output;
        ChildRun counted = RunChild({sqlite3, file.string()}, {script.string(), true, err});
        uint64_t rows = 0;
        std::istringstream lines(counted.output);
        for (std::string line; std::getline(lines, line);) rows += std::strtoull(line.c_str(), nullptr, 10);
        if (!counted.started || counted.exitStatus != 0 || rows != r.records)
            throw std::runtime_error("rbdump sqlite wrote " + std::to_string(rows) +
                                     " rows, not " + std::to_string(r.records));
    }
    fs::remove(file);
}

CaseResult RunCase(const Options &o, const Shape &shape, uint64_t sizeMb, const std::string &self,
                   const std::string &rbdump, const std::string &sqlite3) {
    CaseResult r;
    r.shape = shape.name;
    r.targetMb = sizeMb;
    const fs::path work =
        MakeTempDir(o.dir, (shape.name + "-" + std::to_string(sizeMb) + "-").c_str());
    const RemoveOnExit removeWork(work, o.keep);
    std::fprintf(stderr, "== %s, %llu MB: writing %s\n", shape.name.c_str(),
                 static_cast<unsigned long long>(sizeMb), work.c_str());

    const auto start = std::chrono::steady_clock::now();
    const WrittenDatabase db = WriteDatabase(shape, sizeMb << 20, work);
    r.writeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.dataBytes = db.dataBytes;
    r.records = db.expected.records;
    r.tables = db.tables.size();
    const std::string data = db.dataPath.string();
    const std::string err = (work / "child.err").string();

    // The raw read, the decode and the reader by turns, so that a spell of load on the machine
    // slows them all.
    std::fprintf(stderr, "   raw read, decode and reader\n");
    for (int i = 0; i < o.repeat; ++i) {
        RunOnce(r.raw, {self, "--child", "raw", data}, {"", true, err}, "the raw read");
        RunOnce(r.decode, {self, "--child", "decode", data}, {"", true, err}, "the decode");
        RunOnce(r.reader, {self, "--child", "reader", data}, {"", true, err}, "the reader");
    }
    CheckDecodeCounts(r, db.expected);
    if (r.reader.values["records"] != db.expected.records)
        throw std::runtime_error(r.shape + " " + std::to_string(r.targetMb) +
                                 " MB: the reader read " +
                                 std::to_string(r.reader.values["records"]) + " records, the "
                                 "database holds " + std::to_string(db.expected.records));

    if (!rbdump.empty()) {
        std::fprintf(stderr, "   rbdump export\n");
        const fs::path out = MakeTempDir(o.scratch, "rbdump-");
        const RemoveOnExit removeOut(out, false);
        const std::string rbdumpErr = (work / "rbdump.err").string();
        for (int i = 0; i < o.toolRepeat; ++i) {
            fs::remove_all(out);
            RunOnce(r.rbdump, {rbdump, "export", data, "--format", "csv", "--output", out.string()},
                    {"", false, rbdumpErr}, "rbdump export");
        }
        if (!sqlite3.empty()) {
            std::fprintf(stderr, "   sqlite3 load (not timed) and export\n");
            LoadSqlite(o, sqlite3, shape, db, out, work, r);
        }
        MeasureRbdumpSqlite(o, rbdump, sqlite3, data, work, rbdumpErr, r);
    }
    return r;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string OrDash(bool present, const std::string &text) { return present ? text : "-"; }

std::string FirstLineWith(const char *path, const char *key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos
                       ? line
                       : line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    return "";
}

std::string Report(const Options &o, const std::vector<CaseResult> &results) {
    std::ostringstream md;
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    md << "Machine: " << FirstLineWith("/proc/cpuinfo", "model name") << ", "
       << ::sysconf(_SC_NPROCESSORS_ONLN) << " cores, load average at the end "
       << load.substr(0, 14) << "; best of " << o.repeat
       << " runs (rbdump, sqlite3: " << o.toolRepeat << ").\n\n";
    md << "| shape | data MB | records | tables | raw MB/s | decode MB/s | "
          "decode Mrec/s | decode / raw | reader MB/s | reader / decode | rbdump krows/s | "
          "sqlite3 krows/s | rbdump / sqlite3 |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const CaseResult &r : results) {
        const bool both = r.rbdump.ran && r.sqlite.ran;
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << r.records << " | "
           << r.tables << " | " << Fixed(r.RawMbps(), 0) << " | " << Fixed(r.DecodeMbps(), 0)
           << " | " << Fixed(r.DecodeRecordsPerSec() / 1e6, 2) << " | "
           << Fixed(r.DecodeMbps() / r.RawMbps(), 3) << " | " << Fixed(r.ReaderMbps(), 0)
           << " | " << Fixed(r.ReaderMbps() / r.DecodeMbps(), 2) << " | "
           << OrDash(r.rbdump.ran, Fixed(r.RbdumpRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.sqlite.ran, Fixed(r.SqliteRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(both, Fixed(r.RbdumpRowsPerSec() / r.SqliteRowsPerSec(), 2)) << " |\n";
    }
    md << "\n| shape | data MB | peak RSS KB: raw | decode | rbdump | sqlite3 | data reads/MB | "
          "data seeks/MB | data tells/MB | bytes read / data size | schema reads | schema seeks |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const CaseResult &r : results) {
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << r.raw.maxRssKb << " | "
           << r.decode.maxRssKb << " | " << OrDash(r.rbdump.ran, std::to_string(r.rbdump.maxRssKb))
           << " | " << OrDash(r.sqlite.ran, std::to_string(r.sqlite.maxRssKb)) << " | "
           << Fixed(r.PerMb("data_reads"), 1) << " | " << Fixed(r.PerMb("data_seeks"), 1) << " | "
           << Fixed(r.PerMb("data_tells"), 1) << " | "
           << Fixed(static_cast<double>(r.Value("data_bytes")) / static_cast<double>(r.dataBytes),
                    3)
           << " | " << r.Value("schema_reads") << " | " << r.Value("schema_seeks") << " |\n";
    }

    md << "\n| shape | data MB | rbdump sqlite krows/s | rbdump sqlite peak RSS KB |\n"
       << "|---|--:|--:|--:|\n";
    for (const CaseResult &r : results)
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | "
           << OrDash(r.rbdumpSqlite.ran, Fixed(r.RbdumpSqliteRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.rbdumpSqlite.ran, std::to_string(r.rbdumpSqlite.maxRssKb)) << " |\n";

    md << "\n| shape | data MB | database written in s | rows loaded into SQLite in s |\n"
       << "|---|--:|--:|--:|\n";
    for (const CaseResult &r : results)
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << Fixed(r.writeSeconds, 2)
           << " | " << OrDash(r.sqlite.ran, Fixed(r.sqliteLoadSeconds, 2)) << " |\n";

    // The targets, from the figures above.
    md << "\nTargets:\n\n";
    auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    for (const CaseResult &r : results) {
        if (r.shape != "mixed") continue;
        const double ratio = r.DecodeMbps() / r.RawMbps();
        md << "- decode >= 0.35 x raw read, mixed " << r.targetMb << " MB: " << Fixed(ratio, 3)
           << " -- " << verdict(ratio >= 0.35) << "\n";
        const double reader = r.ReaderMbps() / r.DecodeMbps();
        md << "- reader (every field, typed getters) >= 2 x decode, mixed " << r.targetMb
           << " MB: " << Fixed(reader, 2) << " -- " << verdict(reader >= 2) << "\n";
    }
    for (const CaseResult &r : results) {
        if (!r.rbdump.ran || !r.sqlite.ran) continue;
        const double ratio = r.RbdumpRowsPerSec() / r.SqliteRowsPerSec();
        md << "- rbdump CSV >= 5 x sqlite3 -csv rows/s, " << r.shape << " " << r.targetMb
           << " MB: " << Fixed(ratio, 2) << " -- " << verdict(ratio >= 5) << "\n";
    }
    for (const CaseResult &r : results) {
        if (r.shape != "mixed" || !r.rbdumpSqlite.ran) continue;
        md << "- rbdump sqlite >= 1 M rows/s, mixed " << r.targetMb << " MB: "
           << Fixed(r.RbdumpSqliteRowsPerSec() / 1e6, 2) << " M rows/s -- "
           << verdict(r.RbdumpSqliteRowsPerSec() >= 1e6) << "\n";
    }
    for (const std::string &shape : o.shapes) {
        std::vector<const CaseResult *> rows;
        for (const CaseResult &r : results)
            if (r.shape == shape) rows.push_back(&r);
        if (rows.size() < 2) continue;
        const CaseResult &small = *rows.front(), &large = *rows.back();
        const double change = large.DecodeMbps() / small.DecodeMbps() - 1;
        md << "- decode MB/s linear in size, " << shape << " " << small.targetMb << " -> "
           << large.targetMb << " MB: " << Fixed(100 * change, 1) << " % -- "
           << verdict(std::fabs(change) <= 0.10) << "\n";
        const long rss = large.decode.maxRssKb - small.decode.maxRssKb;
        md << "- decode peak RSS flat, " << shape << " " << small.targetMb << " -> "
           << large.targetMb << " MB: " << (rss >= 0 ? "+" : "") << rss << " KB -- "
           << verdict(rss <= 2048) << "\n";
    }
    for (const CaseResult &r : results) {
        if (r.shape != "mixed" && r.shape != "text" && r.shape != "small") continue;
        const double reads = r.PerMb("data_reads"), seeks = r.PerMb("data_seeks");
        md << "- chain order at 512 reads/MB and no seek, " << r.shape << " " << r.targetMb
           << " MB: " << Fixed(reads, 1) << " reads/MB, " << Fixed(seeks, 1) << " seeks/MB -- "
           << verdict(reads <= 512.5 && seeks == 0) << "\n";
    }
    return md.str();
}

int Main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "raw") == 0) return MeasureRawRead(argv[3]);
        if (std::strcmp(argv[2], "decode") == 0) return MeasureDecode(argv[3]);
        if (std::strcmp(argv[2], "reader") == 0) return MeasureReader(argv[3]);
        return 2;
    }
    StartLauncher();
    Options o = ParseOptions(argc, argv);
    if (o.dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        o.dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    fs::create_directories(o.dir);
    const fs::path root = MakeTempDir(o.dir, "rbfilter-bench-");
    const RemoveOnExit removeRoot(root, o.keep);
    o.dir = root;
    if (o.scratch.empty()) o.scratch = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : root;

    const std::string self = SelfPath();
    const std::string rbdump = FindProgram(o.rbdump);
    const std::string sqlite3 = rbdump.empty() ? "" : FindProgram(o.sqlite3);
    if (rbdump.empty())
        std::fprintf(stderr, "rbfilter_bench: no rbdump (%s): the export figures are left out\n",
                     o.rbdump.empty() ? "none given" : o.rbdump.c_str());
    else if (sqlite3.empty())
        std::fprintf(stderr, "rbfilter_bench: no sqlite3: the SQLite figures are left out\n");

    // The writer against the builder, before any figure is taken from its databases.
    const std::string drift = CheckWriterAgainstBuilder(root);
    if (!drift.empty()) {
        std::fprintf(stderr, "rbfilter_bench: the database writer disagrees with the builder:\n%s",
                     drift.c_str());
        return 1;
    }

    std::vector<CaseResult> results;
    for (const std::string &name : o.shapes)
        for (uint64_t size : o.sizesMb)
            results.push_back(RunCase(o, *FindShape(name), size, self, rbdump, sqlite3));

    const std::string report = Report(o, results);
    std::cout << report << std::flush;
    if (!o.report.empty()) std::ofstream(o.report) << report;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "rbfilter_bench: %s\n", error.what());
        return 1;
    }
}
