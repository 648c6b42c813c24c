// SPDX-License-Identifier: MIT
// rbfilter_bench: databases of several shapes and sizes, written to disk, each read in the same
// run five ways -- the raw read of the data file, the full decode through the routine table,
// every field through the exact-value reader, rbdump's CSV export and the same rows exported by
// sqlite3 -- with peak memory and host operations, and the figures checked against the filter's
// performance targets.
//
//   rbfilter_bench [--quick] [--sizes 16,64,256,1024] [--shapes mixed,text,...]
//                  [--repeat 3] [--tool-repeat 1] [--seed N] [--dir DIR] [--scratch DIR]
//                  [--rbdump PATH|none] [--sqlite3 PATH|none] [--report FILE] [--keep]
//
// Sizes are of the data file, in MB of 2^20 bytes (MB/s too). Every measurement runs in a fresh
// child process (this program again, rbdump or sqlite3), so that its peak resident memory is its
// own. The variants that are compared run in rounds: each of --repeat rounds runs the raw read,
// the decode and the reader once each, in an order shuffled anew for the round, and each of
// --tool-repeat rounds runs rbdump and sqlite3 the same way. A ratio is taken within each round,
// so that a spell of load on the machine slows both sides of it, and the report gives the
// median of the rounds with the lowest and highest round beside it; rates are from median
// times. --quick runs the smallest size once.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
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
    uint64_t seed = 0;   // of the shuffled order; 0 for one drawn at start
    bool quick = false;
    bool keep = false;
    fs::path dir;
    fs::path scratch;
    std::string rbdump = RBFILTER_BENCH_RBDUMP;
    std::string sqlite3 = "sqlite3";
    std::string report;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Timed {
    bool ran = false;
    std::vector<double> rounds;                        // seconds, one per round, in round order
    long maxRssKb = 0;                                 // largest of the runs
    std::map<std::string, unsigned long long> values;  // the first run's own report

    double Seconds() const { return Median(rounds); }
};

// A ratio of two variants taken round by round: what the numerator's rate is, as a multiple of
// the denominator's, in each round (the same work on both sides, so the inverse ratio of the
// times). The median and the lowest and highest round.
struct Ratio {
    double median = 0, low = 0, high = 0;
    bool valid = false;
};

Ratio RateRatio(const Timed &numerator, const Timed &denominator) {
    Ratio r;
    const size_t n = std::min(numerator.rounds.size(), denominator.rounds.size());
    if (n == 0) return r;
    std::vector<double> each;
    for (size_t i = 0; i < n; ++i) each.push_back(denominator.rounds[i] / numerator.rounds[i]);
    r.median = Median(each);
    r.low = *std::min_element(each.begin(), each.end());
    r.high = *std::max_element(each.begin(), each.end());
    r.valid = true;
    return r;
}

struct CaseResult {
    std::string shape;
    uint64_t targetMb = 0;
    uint64_t dataBytes = 0;
    uint64_t records = 0;
    uint64_t tables = 0;
    double writeSeconds = 0;
    Timed raw, decode, reader, rbdump, rbdump8, sqlite;  // rbdump: --jobs 1; rbdump8: --jobs 8
    Timed rbdumpSqlite;  // rbdump sqlite: the database into a new SQLite file
    double sqliteLoadSeconds = 0;

    double DataMb() const { return static_cast<double>(dataBytes) / kMiB; }
    double RawMbps() const { return raw.ran ? DataMb() / raw.Seconds() : 0; }
    double DecodeMbps() const { return decode.ran ? DataMb() / decode.Seconds() : 0; }
    double DecodeRecordsPerSec() const { return decode.ran ? records / decode.Seconds() : 0; }
    double ReaderMbps() const { return reader.ran ? DataMb() / reader.Seconds() : 0; }
    double RbdumpRowsPerSec() const { return rbdump.ran ? records / rbdump.Seconds() : 0; }
    double Rbdump8RowsPerSec() const { return rbdump8.ran ? records / rbdump8.Seconds() : 0; }
    double SqliteRowsPerSec() const { return sqlite.ran ? records / sqlite.Seconds() : 0; }
    double RbdumpSqliteRowsPerSec() const {
        return rbdumpSqlite.ran ? records / rbdumpSqlite.Seconds() : 0;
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
                 "[--repeat N] [--tool-repeat N] [--seed N]\n"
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
        } else if (arg == "--seed") {
            o.seed = std::stoull(value());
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

// Runs the command once more into timed: adds its time as the next round, keeps the largest peak
// memory and the first run's output pairs. Throws when the run fails.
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
    if (!timed.ran) timed.values = std::move(pairs);
    timed.rounds.push_back(seconds);
    timed.ran = true;
}

// One variant of a round.
struct Variant {
    Timed *timed;
    std::vector<std::string> argv;
    ChildIo io;
    std::string what;
    std::function<void()> before;  // run untimed before each run, when set
};

// rounds rounds of every variant once, each round in an order of its own.
void RunRounds(int rounds, std::vector<Variant> variants, std::mt19937_64 &rng) {
    for (int i = 0; i < rounds; ++i) {
        std::shuffle(variants.begin(), variants.end(), rng);
        for (const Variant &v : variants) {
            if (v.before) v.before();
            RunOnce(*v.timed, v.argv, v.io, v.what);
        }
    }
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
fs::path LoadSqlite(const std::string &sqlite3, const Shape &shape, const WrittenDatabase &db,
                    const fs::path &csvDir, const fs::path &work, CaseResult &r) {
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
    return database;
}

// The rows of the SQLite file that rbdump sqlite wrote, each table counted: it must hold every
// record.
void CheckRbdumpSqliteRows(const std::string &sqlite3, const fs::path &file, const fs::path &work,
                           const std::string &err, const CaseResult &r) {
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
    for (std::string line; std::getline(lines, line);)
        rows += std::strtoull(line.c_str(), nullptr, 10);
    if (!counted.started || counted.exitStatus != 0 || rows != r.records)
        throw std::runtime_error("rbdump sqlite wrote " + std::to_string(rows) + " rows, not " +
                                 std::to_string(r.records));
}

CaseResult RunCase(const Options &o, const Shape &shape, uint64_t sizeMb, const std::string &self,
                   const std::string &rbdump, const std::string &sqlite3, std::mt19937_64 &rng) {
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

    // The raw read, the decode and the reader in rounds, so that a spell of load on the machine
    // slows them all.
    std::fprintf(stderr, "   raw read, decode and reader\n");
    RunRounds(o.repeat,
              {{&r.raw, {self, "--child", "raw", data}, {"", true, err}, "the raw read", {}},
               {&r.decode, {self, "--child", "decode", data}, {"", true, err}, "the decode", {}},
               {&r.reader, {self, "--child", "reader", data}, {"", true, err}, "the reader", {}}},
              rng);
    CheckDecodeCounts(r, db.expected);
    if (r.reader.values["records"] != db.expected.records)
        throw std::runtime_error(r.shape + " " + std::to_string(r.targetMb) +
                                 " MB: the reader read " +
                                 std::to_string(r.reader.values["records"]) +
                                 " records, the "
                                 "database holds " +
                                 std::to_string(db.expected.records));

    if (!rbdump.empty()) {
        std::fprintf(stderr, "   rbdump export\n");
        const fs::path out = MakeTempDir(o.scratch, "rbdump-");
        const RemoveOnExit removeOut(out, false);
        const std::string rbdumpErr = (work / "rbdump.err").string();
        const std::vector<std::string> exportArgv = {
            rbdump, "export", data, "--format", "csv", "--jobs", "1", "--output", out.string()};
        std::vector<std::string> export8Argv = exportArgv;
        export8Argv[6] = "8";
        Variant exportCsv{&r.rbdump, exportArgv, {"", false, rbdumpErr}, "rbdump export", [&out] {
                              fs::remove_all(out);
                          }};
        Variant exportCsv8{
            &r.rbdump8, export8Argv, {"", false, rbdumpErr}, "rbdump export --jobs 8", [&out] {
                fs::remove_all(out);
            }};
        // rbdump sqlite: every table into a new SQLite file, typed, in the same rounds.
        const fs::path sqliteFile = work / "rbdump.sqlite";
        Variant writeSqlite{&r.rbdumpSqlite,
                            {rbdump, "sqlite", data, sqliteFile.string()},
                            {"", false, rbdumpErr},
                            "rbdump sqlite",
                            [&sqliteFile] { fs::remove(sqliteFile); }};
        if (sqlite3.empty()) {
            RunRounds(o.toolRepeat, {exportCsv, exportCsv8, writeSqlite}, rng);
        } else {
            // A first export, not timed, gives the rows that SQLite loads; then rbdump and
            // sqlite3 in rounds.
            Timed untimed;
            RunOnce(untimed, exportArgv, {"", false, rbdumpErr}, "rbdump export");
            std::fprintf(stderr, "   sqlite3 load (not timed), then rbdump and sqlite3\n");
            const fs::path database = LoadSqlite(sqlite3, shape, db, out, work, r);
            std::string select;
            for (size_t k = 0; k < shape.layouts.size(); ++k)
                select += "select * from t" + std::to_string(k) + ";";
            const std::string sqliteErr = (work / "sqlite.err").string();
            RunRounds(o.toolRepeat,
                      {exportCsv,
                       exportCsv8,
                       writeSqlite,
                       {&r.sqlite,
                        {sqlite3, "-csv", database.string(), select},
                        {"", false, sqliteErr},
                        "sqlite3 -csv",
                        {}}},
                      rng);
            fs::remove(database);
            CheckRbdumpSqliteRows(sqlite3, sqliteFile, work, rbdumpErr, r);
        }
        fs::remove(sqliteFile);
    }
    return r;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string OrDash(bool present, const std::string &text) { return present ? text : "-"; }

// "0.176 (0.170-0.181)": the median round and the lowest and highest.
std::string Spread(const Ratio &r, int decimals) {
    if (!r.valid) return "-";
    return Fixed(r.median, decimals) + " (" + Fixed(r.low, decimals) + "-" +
           Fixed(r.high, decimals) + ")";
}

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
       << load.substr(0, 14) << "; MB = 2^20 bytes. Medians of " << o.repeat
       << " rounds of the raw read, decode and reader, and of " << o.toolRepeat
       << " of rbdump and sqlite3, each round in a shuffled order (seed " << o.seed
       << "); a ratio is taken within each round: its median (lowest-highest round).\n\n";
    md << "| shape | data MB | records | tables | raw MB/s | decode MB/s | "
          "decode Mrec/s | decode / raw | reader MB/s | reader / decode | rbdump krows/s | "
          "sqlite3 krows/s | rbdump / sqlite3 | rbdump --jobs 8 krows/s | --jobs 8 / sqlite3 |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const CaseResult &r : results) {
        const bool both = r.rbdump.ran && r.sqlite.ran;
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << r.records << " | "
           << r.tables << " | " << Fixed(r.RawMbps(), 0) << " | " << Fixed(r.DecodeMbps(), 0)
           << " | " << Fixed(r.DecodeRecordsPerSec() / 1e6, 2) << " | "
           << Spread(RateRatio(r.decode, r.raw), 3) << " | " << Fixed(r.ReaderMbps(), 0) << " | "
           << Spread(RateRatio(r.reader, r.decode), 2) << " | "
           << OrDash(r.rbdump.ran, Fixed(r.RbdumpRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.sqlite.ran, Fixed(r.SqliteRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(both, Spread(RateRatio(r.rbdump, r.sqlite), 2)) << " | "
           << OrDash(r.rbdump8.ran, Fixed(r.Rbdump8RowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.rbdump8.ran && r.sqlite.ran, Spread(RateRatio(r.rbdump8, r.sqlite), 2))
           << " |\n";
    }
    md << "\n| shape | data MB | peak RSS KB: raw | decode | rbdump | rbdump --jobs 8 | sqlite3 | "
          "data reads/MB | "
          "data seeks/MB | data tells/MB | bytes read / data size | schema reads | schema seeks |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const CaseResult &r : results) {
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << r.raw.maxRssKb << " | "
           << r.decode.maxRssKb << " | " << OrDash(r.rbdump.ran, std::to_string(r.rbdump.maxRssKb))
           << " | " << OrDash(r.rbdump8.ran, std::to_string(r.rbdump8.maxRssKb)) << " | "
           << OrDash(r.sqlite.ran, std::to_string(r.sqlite.maxRssKb)) << " | "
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
        const double ratio = RateRatio(r.decode, r.raw).median;
        md << "- decode >= 0.28 x raw read, mixed " << r.targetMb << " MB: " << Fixed(ratio, 3)
           << " -- " << verdict(ratio >= 0.28) << "\n";
        const double reader = RateRatio(r.reader, r.decode).median;
        md << "- reader (every field, typed getters) >= 2 x decode, mixed " << r.targetMb
           << " MB: " << Fixed(reader, 2) << " -- " << verdict(reader >= 2) << "\n";
    }
    for (const CaseResult &r : results) {
        if (!r.rbdump.ran || !r.sqlite.ran) continue;
        const double ratio = RateRatio(r.rbdump, r.sqlite).median;
        md << "- rbdump CSV --jobs 1 >= 2.5 x sqlite3 -csv rows/s, " << r.shape << " " << r.targetMb
           << " MB: " << Fixed(ratio, 2) << " -- " << verdict(ratio >= 2.5) << "\n";
        if (r.rbdump8.ran) {
            const double eight = RateRatio(r.rbdump8, r.sqlite).median;
            md << "- rbdump CSV --jobs 8 >= 10 x sqlite3 -csv rows/s, " << r.shape << " "
               << r.targetMb << " MB: " << Fixed(eight, 2) << " -- " << verdict(eight >= 10)
               << "\n";
            const long limit = 8 * r.rbdump.maxRssKb + 4096;
            md << "- rbdump --jobs 8 peak RSS <= 8 x --jobs 1 + 4 MB, " << r.shape << " "
               << r.targetMb << " MB: " << r.rbdump8.maxRssKb << " KB of " << limit << " -- "
               << verdict(r.rbdump8.maxRssKb <= limit) << "\n";
        }
    }
    for (const CaseResult &r : results) {
        if (r.shape != "mixed" || !r.rbdumpSqlite.ran) continue;
        md << "- rbdump sqlite >= 1 M rows/s, mixed " << r.targetMb
           << " MB: " << Fixed(r.RbdumpSqliteRowsPerSec() / 1e6, 2) << " M rows/s -- "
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

    if (o.seed == 0) o.seed = std::random_device{}() | 1u;
    std::mt19937_64 rng(o.seed);
    std::vector<CaseResult> results;
    for (const std::string &name : o.shapes)
        for (uint64_t size : o.sizesMb)
            results.push_back(RunCase(o, *FindShape(name), size, self, rbdump, sqlite3, rng));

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
