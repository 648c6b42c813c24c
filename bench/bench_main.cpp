// SPDX-License-Identifier: MIT
// rbfilter_bench: databases of several shapes and sizes, written to disk, each read in the same
// run six ways -- the raw read of the data file, the full decode through the routine table,
// the decode's host operations made again without the filter (recorded once from a decode, the
// ceiling of any decode that keeps them), every field through the exact-value reader (a getter
// call a field, and rbr_get_row, a call a row), rbdump's CSV
// export and the same rows exported by sqlite3, by one process and by eight at once over rowid
// ranges -- with peak memory and host operations, and the figures checked against the filter's
// performance targets.
//
//   rbfilter_bench [--quick] [--sizes 16,64,256,1024] [--shapes mixed,text,...]
//                  [--repeat 3] [--tool-repeat 1] [--seed N] [--dir DIR] [--scratch DIR]
//                  [--rbdump PATH|none] [--sqlite3 PATH|none] [--report FILE] [--keep]
//
// Sizes are of the data file, in MB of 2^20 bytes (MB/s too). Every measurement runs in a fresh
// child process (this program again, rbdump or sqlite3), so that its peak resident memory is its
// own. The variants that are compared run in rounds: each of --repeat rounds runs the raw read,
// the decode, the replay and the reader's two walks once each, in an order shuffled anew for
// the round, and
// each of
// --tool-repeat rounds runs rbdump and sqlite3 (one process, and eight started together, each
// reading an eighth of every table's rowids) the same way. A ratio is taken within each round,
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
    Timed replay;        // the decode's host operations made again, without the filter
    Timed readerRow;     // the reader's walk through rbr_get_row, one call a row
    Timed sqlite8;       // eight sqlite3 processes at once, over rowid ranges
    Timed rbdumpSqlite;  // rbdump sqlite: the database into a new SQLite file
    double sqliteLoadSeconds = 0;

    double DataMb() const { return static_cast<double>(dataBytes) / kMiB; }
    double RawMbps() const { return raw.ran ? DataMb() / raw.Seconds() : 0; }
    double DecodeMbps() const { return decode.ran ? DataMb() / decode.Seconds() : 0; }
    double ReplayMbps() const { return replay.ran ? DataMb() / replay.Seconds() : 0; }
    double DecodeRecordsPerSec() const { return decode.ran ? records / decode.Seconds() : 0; }
    double ReaderMbps() const { return reader.ran ? DataMb() / reader.Seconds() : 0; }
    double ReaderRowMbps() const { return readerRow.ran ? DataMb() / readerRow.Seconds() : 0; }
    double RbdumpRowsPerSec() const { return rbdump.ran ? records / rbdump.Seconds() : 0; }
    double Rbdump8RowsPerSec() const { return rbdump8.ran ? records / rbdump8.Seconds() : 0; }
    double SqliteRowsPerSec() const { return sqlite.ran ? records / sqlite.Seconds() : 0; }
    double Sqlite8RowsPerSec() const { return sqlite8.ran ? records / sqlite8.Seconds() : 0; }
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

// Runs the commands once more into timed, all at once when there are several: adds their time as
// the next round, keeps the largest peak memory and the first run's output pairs. Throws when a
// run fails.
void RunOnce(Timed &timed, const std::vector<ChildCommand> &commands, const std::string &what) {
    ChildRun run = RunChildren(commands);
    if (!run.started || run.exitStatus != 0) {
        std::string detail;
        for (const ChildCommand &c : commands) {
            if (c.io.stderrPath.empty()) continue;
            std::ifstream err(c.io.stderrPath);
            std::string text;
            std::getline(err, text, '\0');
            detail += text;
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

void RunOnce(Timed &timed, const std::vector<std::string> &argv, const ChildIo &io,
             const std::string &what) {
    RunOnce(timed, {{argv, io}}, what);
}

// One variant of a round.
struct Variant {
    Variant(Timed *t, std::vector<std::string> a, ChildIo i, std::string w,
            std::function<void()> b = {})
        : timed(t), argv(std::move(a)), io(std::move(i)), what(std::move(w)), before(std::move(b)) {
    }
    // Several programs started all at once.
    Variant(Timed *t, std::vector<ChildCommand> all, std::string w)
        : timed(t), what(std::move(w)), together(std::move(all)) {}

    Timed *timed;
    std::vector<std::string> argv;
    ChildIo io;
    std::string what;
    std::function<void()> before;        // run untimed before each run, when set
    std::vector<ChildCommand> together;  // instead of argv and io
};

// rounds rounds of every variant once, each round in an order of its own.
void RunRounds(int rounds, std::vector<Variant> variants, std::mt19937_64 &rng) {
    for (int i = 0; i < rounds; ++i) {
        std::shuffle(variants.begin(), variants.end(), rng);
        for (const Variant &v : variants) {
            if (v.before) v.before();
            if (v.together.empty()) RunOnce(*v.timed, v.argv, v.io, v.what);
            else RunOnce(*v.timed, v.together, v.what);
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

// The replay made every host operation of the decode, none failing.
void CheckReplay(const CaseResult &r) {
    if (r.replay.values.count("failed") == 0 || r.replay.values.at("failed") != 0)
        throw std::runtime_error(r.shape + " " + std::to_string(r.targetMb) +
                                 " MB: a replayed host operation failed");
    for (const char *key : {"data_reads", "data_bytes", "data_seeks", "data_tells", "data_opens",
                            "data_closes", "schema_reads", "schema_bytes", "schema_seeks",
                            "schema_tells", "schema_opens", "schema_closes"}) {
        const auto it = r.replay.values.find(key);
        if (it == r.replay.values.end() || it->second != r.Value(key))
            throw std::runtime_error(
                r.shape + " " + std::to_string(r.targetMb) + " MB: the replay made " +
                (it == r.replay.values.end() ? std::string("no") : std::to_string(it->second)) +
                " " + key + ", the decode " + std::to_string(r.Value(key)));
    }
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

// The work of the eight sqlite3 processes: each table's rows split by rowid into eight ranges of
// nearly the same length, process i reading range i of every table.
constexpr int kSqliteProcesses = 8;
constexpr uint64_t kCheckedEightMb = 64;  // sizes whose eight outputs are written out and counted

struct RangeSplit {
    std::vector<std::string> selects;  // one for each process
    std::vector<uint64_t> rows;        // the rows each one reads
};

RangeSplit SplitByRowid(const std::string &sqlite3, const fs::path &database, size_t tables,
                        const std::string &err) {
    std::string bounds;
    for (size_t k = 0; k < tables; ++k)
        bounds += "select min(rowid), max(rowid), count(*) from t" + std::to_string(k) + ";";
    const ChildRun run = RunChild({sqlite3, "-csv", database.string(), bounds}, {"", true, err});
    RangeSplit split;
    split.selects.resize(kSqliteProcesses);
    split.rows.resize(kSqliteProcesses);
    std::istringstream lines(run.output);
    size_t k = 0;
    for (std::string line; std::getline(lines, line); ++k) {
        long long low = 0, high = 0, count = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld,%lld", &low, &high, &count) != 3) {
            if (line != ",,0") throw std::runtime_error("sqlite3 gave the bounds " + line);
            low = 1;  // an empty table: every range is empty
        }
        if (count != 0 && high - low + 1 != count)
            throw std::runtime_error("the rowids of t" + std::to_string(k) + " have gaps");
        for (int i = 0; i < kSqliteProcesses; ++i) {
            const long long first = low + count * i / kSqliteProcesses;
            const long long last = low + count * (i + 1) / kSqliteProcesses - 1;
            split.selects[static_cast<size_t>(i)] +=
                "select * from t" + std::to_string(k) + " where rowid between " +
                std::to_string(first) + " and " + std::to_string(last) + ";";
            split.rows[static_cast<size_t>(i)] += static_cast<uint64_t>(last - first + 1);
        }
    }
    if (!run.started || run.exitStatus != 0 || k != tables)
        throw std::runtime_error("sqlite3 gave no rowid bounds of the " + std::to_string(tables) +
                                 " tables");
    return split;
}

// The eight sqlite3 -csv processes, each to outputs/rows-I.csv or, without outputs, to /dev/null.
std::vector<ChildCommand> EightSqlite(const std::string &sqlite3, const fs::path &database,
                                      const RangeSplit &split, const fs::path &work,
                                      const fs::path &outputs) {
    std::vector<ChildCommand> commands;
    for (int i = 0; i < kSqliteProcesses; ++i) {
        const std::string n = std::to_string(i);
        ChildIo io{"", false, (work / ("sqlite-" + n + ".err")).string()};
        if (!outputs.empty()) io.stdoutPath = (outputs / ("rows-" + n + ".csv")).string();
        commands.push_back(
            {{sqlite3, "-csv", database.string(), split.selects[static_cast<size_t>(i)]}, io});
    }
    return commands;
}

// The eight processes once, untimed, each into a file: each must write one line for each row of
// its ranges, and together they must write every record.
void CheckEightSqlite(const std::string &sqlite3, const fs::path &database, const RangeSplit &split,
                      const fs::path &work, const CaseResult &r) {
    const fs::path outputs = work / "eight";
    fs::create_directories(outputs);
    const RemoveOnExit removeOutputs(outputs, false);
    Timed untimed;
    RunOnce(untimed, EightSqlite(sqlite3, database, split, work, outputs), "eight sqlite3 -csv");
    uint64_t total = 0;
    for (int i = 0; i < kSqliteProcesses; ++i) {
        std::ifstream in(outputs / ("rows-" + std::to_string(i) + ".csv"), std::ios::binary);
        const auto lines = static_cast<uint64_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        if (lines != split.rows[static_cast<size_t>(i)])
            throw std::runtime_error("sqlite3 process " + std::to_string(i) + " wrote " +
                                     std::to_string(lines) + " lines for " +
                                     std::to_string(split.rows[static_cast<size_t>(i)]) + " rows");
        total += lines;
    }
    if (total != r.records)
        throw std::runtime_error("the eight sqlite3 processes wrote " + std::to_string(total) +
                                 " rows, not " + std::to_string(r.records));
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

    // The decode's host operations, recorded once (not timed) for the replay.
    const std::string log = (work / "host-ops.txt").string();
    Timed recorded;
    RunOnce(recorded, {self, "--child", "record", data, log}, {"", true, err}, "the recording");

    // The raw read, the decode, its replay and the reader in rounds, so that a spell of load on
    // the machine slows them all.
    std::fprintf(stderr, "   raw read, decode, replay, reader and its row call\n");
    RunRounds(
        o.repeat,
        {{&r.raw, {self, "--child", "raw", data}, {"", true, err}, "the raw read", {}},
         {&r.decode, {self, "--child", "decode", data}, {"", true, err}, "the decode", {}},
         {&r.replay, {self, "--child", "replay", data, log}, {"", true, err}, "the replay", {}},
         {&r.reader, {self, "--child", "reader", data}, {"", true, err}, "the reader", {}},
         {&r.readerRow,
          {self, "--child", "reader_rows", data},
          {"", true, err},
          "the reader's row call",
          {}}},
        rng);
    CheckDecodeCounts(r, db.expected);
    CheckReplay(r);
    fs::remove(log);
    if (r.reader.values["records"] != db.expected.records)
        throw std::runtime_error(r.shape + " " + std::to_string(r.targetMb) +
                                 " MB: the reader read " +
                                 std::to_string(r.reader.values["records"]) +
                                 " records, the "
                                 "database holds " +
                                 std::to_string(db.expected.records));
    // The row call gives the getters' values: the same counts and the same checksum.
    for (const char *key : {"records", "fields", "null_fields", "text_bytes", "checksum"})
        if (r.readerRow.values[key] != r.reader.values[key])
            throw std::runtime_error(r.shape + " " + std::to_string(r.targetMb) +
                                     " MB: the reader's row call gives " + key + "=" +
                                     std::to_string(r.readerRow.values[key]) + ", its getters " +
                                     std::to_string(r.reader.values[key]));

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
            const RangeSplit split =
                SplitByRowid(sqlite3, database, shape.layouts.size(), sqliteErr);
            // Every row once in the eight outputs, counted where they are small enough to keep.
            if (sizeMb <= kCheckedEightMb) CheckEightSqlite(sqlite3, database, split, work, r);
            RunRounds(o.toolRepeat,
                      {exportCsv,
                       exportCsv8,
                       writeSqlite,
                       {&r.sqlite,
                        {sqlite3, "-csv", database.string(), select},
                        {"", false, sqliteErr},
                        "sqlite3 -csv",
                        {}},
                       {&r.sqlite8, EightSqlite(sqlite3, database, split, work, {}),
                        "eight sqlite3 -csv"}},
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

// The three load averages of /proc/loadavg.
std::string LoadAverage() {
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::istringstream words(load);
    std::string one, five, fifteen;
    words >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A target's verdict: met or missed, and by how much, in the measure's units and as a share of
// the limit.
std::string Verdict(double measured, double limit, bool atLeast, int decimals) {
    const double margin = atLeast ? measured - limit : limit - measured;
    std::string text = margin >= 0 ? "met by " : "**missed** by ";
    // A margin that the figure's own decimals would show as 0 gets the decimals that show it.
    while (margin != 0 && decimals < 6 && std::fabs(margin) < 0.5 * std::pow(10.0, -decimals))
        ++decimals;
    text += Fixed(std::fabs(margin), decimals);
    if (limit != 0) text += " (" + Fixed(100 * std::fabs(margin) / limit, 1) + " %)";
    return text;
}

std::string Report(const Options &o, const std::vector<CaseResult> &results,
                   const std::string &loadAtStart) {
    std::ostringstream md;
    md << "Machine: " << FirstLineWith("/proc/cpuinfo", "model name") << ", "
       << ::sysconf(_SC_NPROCESSORS_ONLN) << " cores; load average (1, 5, 15 min) " << loadAtStart
       << " at the start, " << LoadAverage() << " at the end; MB = 2^20 bytes. Medians of "
       << o.repeat << " rounds of the raw read, decode and reader, and of " << o.toolRepeat
       << " of rbdump and sqlite3, each round in a shuffled order (seed " << o.seed
       << "); a ratio is taken within each round: its median (lowest-highest round).\n\n";
    md << "| shape | data MB | records | tables | raw MB/s | decode MB/s | "
          "decode Mrec/s | decode / raw | replay MB/s | replay / raw | decode / replay | "
          "reader MB/s | reader / decode | reader rows MB/s | reader rows / reader | "
          "rbdump krows/s | "
          "sqlite3 krows/s | rbdump / sqlite3 | rbdump --jobs 8 krows/s | --jobs 8 / sqlite3 | "
          "8 x sqlite3 krows/s | --jobs 8 / 8 x sqlite3 |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:"
          "|"
          "\n";
    for (const CaseResult &r : results) {
        const bool both = r.rbdump.ran && r.sqlite.ran;
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << r.records << " | "
           << r.tables << " | " << Fixed(r.RawMbps(), 0) << " | " << Fixed(r.DecodeMbps(), 0)
           << " | " << Fixed(r.DecodeRecordsPerSec() / 1e6, 2) << " | "
           << Spread(RateRatio(r.decode, r.raw), 3) << " | " << Fixed(r.ReplayMbps(), 0) << " | "
           << Spread(RateRatio(r.replay, r.raw), 3) << " | "
           << Spread(RateRatio(r.decode, r.replay), 3) << " | " << Fixed(r.ReaderMbps(), 0) << " | "
           << Spread(RateRatio(r.reader, r.decode), 2) << " | " << Fixed(r.ReaderRowMbps(), 0)
           << " | " << Spread(RateRatio(r.readerRow, r.reader), 3) << " | "
           << OrDash(r.rbdump.ran, Fixed(r.RbdumpRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.sqlite.ran, Fixed(r.SqliteRowsPerSec() / 1e3, 0)) << " | "
           << OrDash(both, Spread(RateRatio(r.rbdump, r.sqlite), 2)) << " | "
           << OrDash(r.rbdump8.ran, Fixed(r.Rbdump8RowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.rbdump8.ran && r.sqlite.ran, Spread(RateRatio(r.rbdump8, r.sqlite), 2))
           << " | " << OrDash(r.sqlite8.ran, Fixed(r.Sqlite8RowsPerSec() / 1e3, 0)) << " | "
           << OrDash(r.rbdump8.ran && r.sqlite8.ran, Spread(RateRatio(r.rbdump8, r.sqlite8), 2))
           << " |\n";
    }
    md << "\n| shape | data MB | peak RSS KB: raw | decode | rbdump | rbdump --jobs 8 | sqlite3 | "
          "largest of 8 x sqlite3 | data reads/MB | "
          "data seeks/MB | data tells/MB | bytes read / data size | schema reads | schema seeks |\n"
       << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const CaseResult &r : results) {
        md << "| " << r.shape << " | " << Fixed(r.DataMb(), 0) << " | " << r.raw.maxRssKb << " | "
           << r.decode.maxRssKb << " | " << OrDash(r.rbdump.ran, std::to_string(r.rbdump.maxRssKb))
           << " | " << OrDash(r.rbdump8.ran, std::to_string(r.rbdump8.maxRssKb)) << " | "
           << OrDash(r.sqlite.ran, std::to_string(r.sqlite.maxRssKb)) << " | "
           << OrDash(r.sqlite8.ran, std::to_string(r.sqlite8.maxRssKb)) << " | "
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

    // The targets, from the figures above, last: a script that measures more appends its own
    // rows to this table.
    md << "\n| target | case | measured | verdict |\n|---|---|--:|---|\n";
    auto row = [&md](const std::string &target, const CaseResult &r, const std::string &measured,
                     const std::string &verdict) {
        md << "| " << target << " | " << r.shape << " " << r.targetMb << " MB | " << measured
           << " | " << verdict << " |\n";
    };
    for (const CaseResult &r : results) {
        if (r.shape != "mixed" && r.shape != "mixed32k") continue;
        // The second mixed shape's tables are shorter and its columns in another order.
        const double least = r.shape == "mixed" ? 0.28 : 0.31;
        const Ratio decode = RateRatio(r.decode, r.raw);
        row("decode / raw read >= " + Fixed(least, 2) + ", one thread", r, Spread(decode, 3),
            Verdict(decode.median, least, true, 3));
        // The filter's own work at most half the decode's time: the replay makes the decode's
        // host operations and nothing else.
        const Ratio own = RateRatio(r.decode, r.replay);
        row("decode / replay of its host operations >= 0.50", r, Spread(own, 3),
            Verdict(own.median, 0.5, true, 3));
        // The reader's walk with one call a row in place of one a field, on both shapes.
        const Ratio rows = RateRatio(r.readerRow, r.raw);
        row("reader (every field, one row call) / raw read >= 0.9", r, Spread(rows, 3),
            Verdict(rows.median, 0.9, true, 3));
        if (r.shape != "mixed") continue;
        const Ratio reader = RateRatio(r.reader, r.decode);
        row("reader (every field, typed getters) / decode >= 2", r, Spread(reader, 2),
            Verdict(reader.median, 2, true, 2));
        // The reader's whole walk, its open included, against reading the file in 2048 bytes.
        const Ratio scan = RateRatio(r.reader, r.raw);
        row("reader (every field, typed getters) / raw read >= 0.9", r, Spread(scan, 3),
            Verdict(scan.median, 0.9, true, 3));
    }
    for (const CaseResult &r : results) {
        if (!r.rbdump.ran || !r.sqlite.ran) continue;
        const Ratio one = RateRatio(r.rbdump, r.sqlite);
        row("rbdump CSV --jobs 1 / sqlite3 -csv >= 2.5", r, Spread(one, 2),
            Verdict(one.median, 2.5, true, 2));
        row("rbdump CSV --jobs 1 / sqlite3 -csv >= 6.5 (third speed round)", r, Spread(one, 2),
            Verdict(one.median, 6.5, true, 2));
        if (!r.rbdump8.ran) continue;
        const Ratio eight = RateRatio(r.rbdump8, r.sqlite);
        row("rbdump CSV --jobs 8 / sqlite3 -csv >= 10", r, Spread(eight, 2),
            Verdict(eight.median, 10, true, 2));
        if (r.sqlite8.ran) {
            const Ratio both = RateRatio(r.rbdump8, r.sqlite8);
            row("rbdump CSV --jobs 8 / 8 x sqlite3 -csv over rowid ranges >= 2", r, Spread(both, 2),
                Verdict(both.median, 2, true, 2));
        }
        const double limit = 8.0 * static_cast<double>(r.rbdump.maxRssKb) + 4096;
        row("rbdump --jobs 8 peak RSS KB <= 8 x --jobs 1 + 4 MB", r,
            std::to_string(r.rbdump8.maxRssKb) + " of " + Fixed(limit, 0),
            Verdict(static_cast<double>(r.rbdump8.maxRssKb), limit, false, 0));
    }
    for (const CaseResult &r : results) {
        if (r.shape != "mixed" || !r.rbdumpSqlite.ran) continue;
        row("rbdump sqlite M rows/s >= 1", r, Fixed(r.RbdumpSqliteRowsPerSec() / 1e6, 2),
            Verdict(r.RbdumpSqliteRowsPerSec() / 1e6, 1, true, 2));
    }
    for (const std::string &shape : o.shapes) {
        std::vector<const CaseResult *> rows;
        for (const CaseResult &r : results)
            if (r.shape == shape) rows.push_back(&r);
        if (rows.size() < 2) continue;
        // Flat: every size's decode MB/s (median of its rounds) within 10 % of the smallest's.
        const CaseResult &small = *rows.front();
        const CaseResult *farthest = rows[1];
        for (const CaseResult *r : rows)
            if (r != &small && std::fabs(r->DecodeMbps() / small.DecodeMbps() - 1) >
                                   std::fabs(farthest->DecodeMbps() / small.DecodeMbps() - 1))
                farthest = r;
        const double change = 100 * (farthest->DecodeMbps() / small.DecodeMbps() - 1);
        row("decode MB/s flat within 10 % of " + std::to_string(small.targetMb) +
                " MB (the size farthest from it)",
            *farthest, (change >= 0 ? "+" : "") + Fixed(change, 1) + " %",
            Verdict(std::fabs(change), 10, false, 1));
        const CaseResult &large = *rows.back();
        const long rss = large.decode.maxRssKb - small.decode.maxRssKb;
        row("decode peak RSS KB within 2 MB of " + std::to_string(small.targetMb) + " MB", large,
            (rss >= 0 ? "+" : "") + std::to_string(rss),
            Verdict(static_cast<double>(rss), 2048, false, 0));
    }
    for (const CaseResult &r : results) {
        if (r.shape != "mixed" && r.shape != "text" && r.shape != "small") continue;
        const double reads = r.PerMb("data_reads"), seeks = r.PerMb("data_seeks");
        // 512 reads of 2048 bytes a MB, and half a read a MB more for the ends of the file.
        row("data reads/MB <= 512.5, chain order", r, Fixed(reads, 1),
            Verdict(reads, 512.5, false, 1));
        row("data seeks/MB = 0, chain order", r, Fixed(seeks, 1), Verdict(seeks, 0, false, 1));
    }
    return md.str();
}

int Main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "record") == 0) return MeasureDecode(argv[3], argv[4]);
        if (std::strcmp(argv[2], "replay") == 0) return MeasureReplay(argv[3], argv[4]);
        return 2;
    }
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        if (std::strcmp(argv[2], "raw") == 0) return MeasureRawRead(argv[3]);
        if (std::strcmp(argv[2], "decode") == 0) return MeasureDecode(argv[3]);
        if (std::strcmp(argv[2], "reader") == 0) return MeasureReader(argv[3]);
        if (std::strcmp(argv[2], "reader_rows") == 0) return MeasureReaderRows(argv[3]);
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

    const std::string loadAtStart = LoadAverage();
    if (o.seed == 0) o.seed = std::random_device{}() | 1u;
    std::mt19937_64 rng(o.seed);
    std::vector<CaseResult> results;
    for (const std::string &name : o.shapes)
        for (uint64_t size : o.sizesMb)
            results.push_back(RunCase(o, *FindShape(name), size, self, rbdump, sqlite3, rng));

    const std::string report = Report(o, results, loadAtStart);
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
