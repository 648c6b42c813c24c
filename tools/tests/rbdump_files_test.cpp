// SPDX-License-Identifier: MIT
// rbdump's files and paths, on every system (under wine for the Windows build): the file names
// that --output gives tables, what a table that cannot be written does to the others, and how
// paths and "-" on the command line are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "db_builder.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// Whether this rbdump has the workbook writer (libxlsxwriter): RBDUMP_WITH_XLSX=1 where it has.
#if !defined(RBDUMP_WITH_XLSX)
#define RBDUMP_WITH_XLSX 0
#endif
constexpr bool kWithXlsx = RBDUMP_WITH_XLSX != 0;

namespace fs = std::filesystem;
using clitest::Execute;

const std::string kRbdump = RBDUMP_PATH;

std::set<std::string> FilesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// One integer column and one record per table.
fs::path TablesNamed(const fs::path &dir, const std::vector<std::string> &names) {
    rbtest::Database db{.dataName = "NAMES2.RBF"};
    int n = 0;
    for (const std::string &name : names)
        db.tables.push_back({.name = name,
                             .columns = {{"N", COL_INTEGER}},
                             .records = {{.fields = {rbtest::Int(++n)}}}});
    return rbtest::Build(db).WriteToDisk(dir);
}

TEST(RbdumpFiles, DeviceNamesOfWindowsNeverBecomeFileNames) {
    fs::path dir = clitest::ScratchDir("db");
    // Each table's file name; the same on every system, so that exports compare.
    struct Case {
        std::string table, file;
    };
    const std::vector<Case> cases = {
        {"CON", "CON_.csv"},       {"prn", "prn_.csv"},        {"Aux", "Aux_.csv"},
        {"NUL.X", "NUL_.X.csv"},   {"COM1", "COM1_.csv"},      {"lpt9", "lpt9_.csv"},
        {"CON .A", "CON_ .A.csv"}, {"CONSOLE", "CONSOLE.csv"}, {"COM10", "COM10.csv"},
        {"A.", "A_.csv"},          {"ORDERS", "ORDERS.csv"},
    };
    std::vector<std::string> names;
    for (const Case &c : cases) names.push_back(c.table);
    std::string data = TablesNamed(dir, names).string();
    fs::path out = dir / "out";
    clitest::Run run = Execute(kRbdump, {"export", "--output", out.string(), data});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::set<std::string> expected;
    int n = 0;
    for (const Case &c : cases) {
        expected.insert(c.file);
        EXPECT_EQ(clitest::ReadFile(out / c.file), "N\r\n" + std::to_string(++n) + "\r\n")
            << c.table;
    }
    EXPECT_EQ(FilesIn(out), expected);
    fs::remove_all(dir);
}

TEST(RbdumpFiles, ATableThatCannotBeWrittenLeavesTheOthersWritten) {
    fs::path dir = clitest::ScratchDir("db");
    std::string data = TablesNamed(dir, {"A", "B", "C", "D"}).string();
    // Through the reader and through the routine table alike.
    for (const char *route : {"", "--as-host"}) {
        SCOPED_TRACE(route);
        fs::path out = dir / ("out" + std::string(route));
        // Nothing can take the place of a directory that holds a file, --force or not.
        for (const char *blocked : {"B.csv", "D.csv"}) {
            fs::create_directories(out / blocked);
            clitest::WriteFile(out / blocked / "keep", "x");
        }
        std::vector<std::string> args = {"export", "--force", "--output", out.string(), data};
        if (*route != '\0') args.push_back(route);
        clitest::Run run = Execute(kRbdump, args);
        EXPECT_EQ(run.status, 7);
        std::vector<std::string> lines = clitest::Lines(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind("rbdump: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("B.csv"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("D.csv"), std::string::npos) << lines[1];
        EXPECT_EQ(clitest::ReadFile(out / "A.csv"), "N\r\n1\r\n");
        EXPECT_EQ(clitest::ReadFile(out / "C.csv"), "N\r\n3\r\n");
        EXPECT_EQ(FilesIn(out), (std::set<std::string>{"A.csv", "B.csv", "C.csv", "D.csv"}))
            << "no temporary file is left";
    }
    fs::remove_all(dir);
}

#if !defined(_WIN32)
// A directory that no file can be made in is said once, by its own name (not a temporary file's
// per table), and the run stops with the status of a write error.
TEST(RbdumpFiles, AnOutputDirectoryThatCannotBeWrittenIsSaidOnce) {
    fs::path dir = clitest::ScratchDir("db");
    const std::string data = TablesNamed(dir, {"A", "B", "C"}).string();
    std::vector<fs::path> unwritable;
    if (geteuid() != 0) {  // root writes in any directory whatever its mode
        fs::create_directories(dir / "ro");
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        unwritable.push_back(dir / "ro");
    }
    if (fs::is_directory("/sys"))
        unwritable.push_back("/sys");  // sysfs makes no files, for root neither
    if (unwritable.empty()) GTEST_SKIP() << "no directory here that cannot be written to";
    std::vector<std::vector<std::string>> routes = {
        {}, {"--as-host"}, {"--format", "sql"}, {"--format", "json", "--jobs", "3"}};
    if (kWithXlsx) routes.push_back({"--format", "xlsx"});
    for (const fs::path &out : unwritable)
        for (const std::vector<std::string> &route : routes) {
            SCOPED_TRACE(out.string() + " " + (route.empty() ? "" : route.back()));
            std::vector<std::string> args = {"export", "--output", out.string(), data};
            args.insert(args.end(), route.begin(), route.end());
            clitest::Run run = Execute(kRbdump, args);
            EXPECT_EQ(run.status, 7);
            EXPECT_EQ(run.err, "rbdump: " + out.string() +
                                   ": the output directory cannot be written to: Permission "
                                   "denied\n");
        }
    if (geteuid() != 0) {
        EXPECT_TRUE(FilesIn(dir / "ro").empty());
        fs::permissions(dir / "ro", fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(dir);
}
#endif

// The path from the root of its drive, with '/' between its parts: it starts with '/' on
// every system.
std::string FromRoot(const fs::path &path) {
    std::string text = fs::absolute(path).generic_string();
    if (text.size() > 1 && text[1] == ':') text.erase(0, 2);  // the drive, on Windows
    return text;
}

TEST(RbdumpFiles, ArgumentsStartingWithASlashArePaths) {
    // In the working directory, so that the path from the root names it on the same drive.
    fs::path dir =
        fs::current_path() /
        ("rbdump_slash_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    std::string data = FromRoot(TablesNamed(dir, {"T"}));
    ASSERT_EQ(data[0], '/');
    clitest::Run tables = Execute(kRbdump, {"tables", data});
    EXPECT_EQ(tables.status, 0) << tables.err;
    EXPECT_NE(tables.out.find("T "), std::string::npos) << tables.out;
    fs::path out = dir / "out";
    clitest::Run exported = Execute(kRbdump, {"export", "--output", FromRoot(out), data});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(clitest::ReadFile(out / "T.csv"), "N\r\n1\r\n");
    fs::remove_all(dir);
}

TEST(RbdumpFiles, AWorkbookOrWhyNot) {
    fs::path dir = clitest::ScratchDir("db");
    std::string data = TablesNamed(dir, {"T"}).string();
    fs::path out = dir / "t.xlsx";
    clitest::Run run = Execute(kRbdump, {"export", "--format", "xlsx", data, "-o", FromRoot(out)});
    if (kWithXlsx) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(clitest::ReadFile(out).substr(0, 2), "PK");
    } else {
        // Built where libxlsxwriter is not (the cross builds): said plainly, nothing written.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("built without the xlsx format"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    fs::remove_all(dir);
}

// One rule for every command that writes files: a file that is there is replaced only with
// --force. Under --output the tables' files are looked at before any is written (the filter's
// route learns each table's name as it reads it, so it stops at the first).
TEST(RbdumpFiles, AFileThatIsThereIsReplacedOnlyWithForce) {
    fs::path dir = clitest::ScratchDir("db");
    const std::string data = TablesNamed(dir, {"T", "U"}).string();
    const fs::path out = dir / "out";
    struct Case {
        std::vector<std::string> args;   // the data file and --force are added
        std::vector<std::string> there;  // files under out, in the order the message counts them
        std::string said;                // after "rbdump: out/"
    };
    std::vector<Case> cases = {
        {{"export", "--output", out.string()},
         {"U.csv"},
         "U.csv: already exists (--force "
         "replaces it)"},
        {{"export", "--output", out.string()},
         {"T.csv", "U.csv"},
         "T.csv: already exists (--force replaces it), and 1 more file of this export"},
        {{"export", "--format", "sql", "--output", out.string()},
         {"U.sql"},
         "U.sql: already exists (--force replaces it)"},
        {{"export", "--format", "json", "--jobs", "2", "--output", out.string()},
         {"U.json"},
         "U.json: already exists (--force replaces it)"},
        {{"export", "--as-host", "--output", out.string()},
         {"T.csv"},
         "T.csv: already exists (--force replaces it)"},
        {{"view", "-o", (out / "page.html").string()},
         {"page.html"},
         "page.html: already exists (--force replaces it)"},
    };
#if defined(RBDUMP_WITH_SQLITE)
    cases.push_back({{"sqlite", (out / "t.sqlite").string()},
                     {"t.sqlite"},
                     "t.sqlite: already exists (--force replaces it)"});
#endif
    if (kWithXlsx)
        cases.push_back({{"export", "--format", "xlsx", "-o", (out / "t.xlsx").string()},
                         {"t.xlsx"},
                         "t.xlsx: already exists (--force replaces it)"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.there.back());
        fs::remove_all(out);
        fs::create_directories(out);
        for (const std::string &name : c.there) clitest::WriteFile(out / name, "earlier");
        std::vector<std::string> args = c.args;
        // sqlite takes DB before OUT; the others take it anywhere.
        args.insert(c.args[0] == "sqlite" ? args.begin() + 1 : args.end(), data);
        clitest::Run refused = Execute(kRbdump, args);
        EXPECT_EQ(refused.status, 7);
        std::erase(refused.err, '\r');  // Windows ends its lines with CRLF
        EXPECT_EQ(refused.err, "rbdump: " + (out / c.said).string() + "\n");
        EXPECT_EQ(FilesIn(out), std::set<std::string>(c.there.begin(), c.there.end()))
            << "nothing is written beside them";
        for (const std::string &name : c.there) EXPECT_EQ(clitest::ReadFile(out / name), "earlier");

        args.push_back("--force");
        clitest::Run forced = Execute(kRbdump, args);
        EXPECT_EQ(forced.status, 0) << forced.err;
        for (const std::string &name : c.there)
            EXPECT_NE(clitest::ReadFile(out / name), "earlier") << name;
    }
    fs::remove_all(dir);
}

// A path from UTF-8 text and back, on every system (std::filesystem on Windows reads a narrow
// string in the C library's code page).
fs::path FromUtf8(const std::string &text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}
std::string Utf8(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Table names and paths beyond ASCII are given on the command line as they are listed: in
// UTF-8, on Windows too (where the arguments would otherwise come in the ANSI code page).
TEST(RbdumpFiles, NamesBeyondAsciiOnTheCommandLine) {
    const fs::path scratch = clitest::ScratchDir("db");
    const fs::path dir = scratch / FromUtf8("D\xC3\xAFr \xC3\x9A");  // "Dïr Ú"
    rbtest::Database built{.dataName = "SHOP2.RBF"};
    // "ÚÇ~bb9ZÚ" in CP850, the default --encoding.
    built.tables.push_back({.name = "\xE9\x80~bb9Z\xE9",
                            .columns = {{"N", COL_INTEGER}},
                            .records = {{.fields = {rbtest::Int(7)}}}});
    built.tables.push_back(
        {.name = "B", .columns = {{"N", COL_INTEGER}}, .records = {{.fields = {rbtest::Int(8)}}}});
    const std::string data = Utf8(rbtest::Build(built).WriteToDisk(dir));
    const std::string table = "\xC3\x9A\xC3\x87~bb9Z\xC3\x9A";

    clitest::Run listed = Execute(kRbdump, {"tables", "-1", data});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, table + "\nB\n");
    clitest::Run one = Execute(kRbdump, {"export", data, table});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "N\r\n7\r\n");
    const fs::path out = dir / FromUtf8("\xC3\xB6ut");  // "öut"
    clitest::Run files = Execute(kRbdump, {"export", "--output", Utf8(out), data, table});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(clitest::ReadFile(out / FromUtf8(table + ".csv")), "N\r\n7\r\n");
    const fs::path page = dir / FromUtf8("p\xC3\xA4ge.html");  // "päge.html"
    clitest::Run view = Execute(kRbdump, {"view", "-o", Utf8(page), data});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_TRUE(fs::exists(page));
    // The hints name files beyond ASCII as they were given.
    clitest::Run directory = Execute(kRbdump, {"schema", Utf8(dir)});
    EXPECT_EQ(directory.status, 3);
    EXPECT_NE(directory.err.find("is a directory: name its data file, " + data), std::string::npos)
        << directory.err;
    fs::remove_all(scratch);
}

TEST(RbdumpFiles, OutputDashIsStandardOutput) {
    fs::path dir = clitest::ScratchDir("db");
    std::string data = TablesNamed(dir, {"T", "U"}).string();
    clitest::Run run =
        Execute(kRbdump, {"export", "--output", "-", "--format", "ndjson", data}, "", dir.string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"_table\":\"T\",\"N\":1}\n{\"_table\":\"U\",\"N\":2}\n");
    EXPECT_FALSE(fs::exists(dir / "-"));
    fs::remove_all(dir);
}

}  // namespace

// --jobs: every table's file, the warnings, the error lines and the exit status are what one
// thread gives, whatever the number of threads and whichever table ends first.
class RbdumpJobs : public ::testing::Test {
protected:
    void SetUp() override { dir_ = clitest::ScratchDir("jobs"); }
    void TearDown() override { fs::remove_all(dir_); }

    // The export of db with each --jobs, against --jobs 1, in CSV and JSON.
    void ExpectSameForEveryJobs(const rbtest::Database &db, int expectedStatus,
                                const std::function<void(const fs::path &)> &prepare = {}) {
        const std::string data = rbtest::Build(db).WriteToDisk(dir_ / db.dataName).string();
        for (const char *format : {"csv", "json"}) {
            Export one = Run(data, format, "1", prepare);
            EXPECT_EQ(one.status, expectedStatus) << one.err;
            for (const char *jobs : {"2", "5", "16"}) {
                SCOPED_TRACE(std::string(format) + ", --jobs " + jobs);
                Export many = Run(data, format, jobs, prepare);
                EXPECT_EQ(many.status, one.status);
                EXPECT_EQ(many.err, one.err);
                EXPECT_EQ(many.files, one.files);
            }
        }
    }

    // Every other path that --jobs runs on, with --jobs 3 and with the default against --jobs
    // 1: standard output (every format that carries several tables, and csv for one named
    // table), sql and pgcopy files under --output, the sqlite command's file, and the tables
    // listings. tables: TABLE arguments, in any order. On a run that fails, standard output
    // holds part of what it would have held: what either run wrote is a prefix of the other.
    void ExpectSameOnEveryRoute(const rbtest::Database &db, int expectedStatus,
                                const std::vector<std::string> &tables = {}) {
        const std::string data = rbtest::Build(db).WriteToDisk(dir_ / db.dataName).string();
        struct Route {
            std::vector<std::string> args;  // "DB" and "OUT" stand for the data file and output
            bool takesTables = true;
            bool readsValues = true;  // the listings walk the chains only
        };
        std::vector<Route> routes = {
            {{"export", "--format", "json", "DB"}},
            {{"export", "--format", "ndjson", "DB"}},
            {{"export", "--format", "sql", "DB"}},
            {{"export", "--format", "pgcopy", "DB"}},
            {{"export", "--format", "sql", "--dialect", "mysql", "--output", "OUT", "DB"}},
            {{"export", "--format", "pgcopy", "--output", "OUT", "DB"}},
            {{"tables", "DB"}, false, false},
            {{"tables", "--json", "DB"}, false, false},
#if defined(RBDUMP_WITH_SQLITE)
            {{ "sqlite",
               "DB",
               "OUT/db.sqlite" }},
#endif
        };
        if (tables.size() == 1) routes.push_back({{"export", "DB"}});  // csv: one table
        for (const Route &route : routes) {
            std::string line;
            for (const std::string &arg : route.args) line += " " + arg;
            Export one = RunRoute(data, route.args, route.takesTables ? tables : NoTables(), "1");
            EXPECT_EQ(one.status, route.readsValues ? expectedStatus : 0) << line << "\n"
                                                                          << one.err;
            if (expectedStatus == 0) {
                EXPECT_FALSE(one.out.empty() && one.files.empty()) << line << ": no output";
            }
            // The last: every table that waits for standard output spools to a file.
            const std::pair<const char *, const char *> variants[] = {
                {"3", nullptr}, {"", nullptr}, {"3", "0"}};
            for (const auto &[jobs, memory] : variants) {
                SCOPED_TRACE(line + (*jobs != 0 ? std::string(" --jobs ") + jobs : " (default)") +
                             (memory != nullptr ? std::string(", RBDUMP_JOBS_MEMORY=") + memory
                                                : std::string()));
                SetJobsMemory(memory);
                Export many =
                    RunRoute(data, route.args, route.takesTables ? tables : NoTables(), jobs);
                SetJobsMemory(nullptr);
                EXPECT_EQ(many.status, one.status);
                EXPECT_EQ(many.err, one.err);
                EXPECT_EQ(many.files, one.files);
                if (one.status == 0) {
                    EXPECT_EQ(many.out, one.out);
                } else {
                    const size_t common = std::min(one.out.size(), many.out.size());
                    EXPECT_EQ(many.out.substr(0, common), one.out.substr(0, common));
                }
            }
        }
    }

private:
    struct Export {
        int status = 0;
        std::string err;
        std::map<std::string, std::string> files;  // name and content
        std::string out;                           // standard output
    };

    // RBDUMP_JOBS_MEMORY for the runs that follow; null: unset.
    static void SetJobsMemory(const char *mib) {
#if defined(_WIN32)
        _putenv_s("RBDUMP_JOBS_MEMORY", mib != nullptr ? mib : "");
#else
        if (mib != nullptr) setenv("RBDUMP_JOBS_MEMORY", mib, 1);
        else unsetenv("RBDUMP_JOBS_MEMORY");
#endif
    }

    static const std::vector<std::string> &NoTables() {
        static const std::vector<std::string> none;
        return none;
    }

    Export RunRoute(const std::string &data, const std::vector<std::string> &pattern,
                    const std::vector<std::string> &tables, const char *jobs) {
        const fs::path out = dir_ / (std::string("route-") + (*jobs != 0 ? jobs : "default"));
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args;
        for (const std::string &arg : pattern) {
            if (arg == "DB") args.push_back(data);
            else if (arg.rfind("OUT", 0) == 0) args.push_back(out.string() + arg.substr(3));
            else args.push_back(arg);
        }
        args.insert(args.end(), tables.begin(), tables.end());
        if (*jobs != 0) args.insert(args.begin() + 1, {"--jobs", jobs});
        clitest::Run run = Execute(kRbdump, args);
        return Collect(run, out, run.out);
    }

    Export Run(const std::string &data, const char *format, const char *jobs,
               const std::function<void(const fs::path &)> &prepare) {
        const fs::path out = dir_ / (std::string("out-") + format + "-" + jobs);
        fs::remove_all(out);
        fs::create_directories(out);
        if (prepare) prepare(out);
        clitest::Run run = Execute(kRbdump, {"export", "--jobs", jobs, "--format", format,
                                             "--output", out.string(), data});
        return Collect(run, out, {});
    }

    // A run's status, messages, standard output and the files under out. Messages name the
    // output directory, which differs from run to run here: it becomes OUT.
    static Export Collect(const clitest::Run &run, const fs::path &out, std::string stdoutText) {
        Export e{run.status, run.err, {}, std::move(stdoutText)};
        for (size_t at; (at = e.err.find(out.string())) != std::string::npos;)
            e.err.replace(at, out.string().size(), "OUT");
        for (const auto &entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                e.files[fs::relative(entry.path(), out).generic_string()] =
                    clitest::ReadFile(entry.path());
        return e;
    }

    fs::path dir_;
};

// A table of every type, with values that give warnings (decimals that are no packed decimal)
// every few records.
rbtest::Table MixedTable(const std::string &name, int records, int seed) {
    rbtest::Table t{.name = name,
                    .columns = {{"I", COL_INTEGER},
                                {"T", COL_TEXT, 20},
                                {"R", COL_REAL},
                                {"D", COL_DECIMAL},
                                {"DT", COL_DATE},
                                {"TM", COL_TIME},
                                {"DB", COL_DOUBLE},
                                {"V", COL_VARTEXT}}};
    for (int i = 0; i < records; ++i) {
        const int v = seed * 1000 + i;
        t.records.push_back(
            {.fields = {i % 11 == 0 ? rbtest::Null() : rbtest::Int(v),
                        rbtest::Text("t" + std::to_string(v) + std::string(i % 5, ' ')),
                        rbtest::Real(static_cast<float>(v) / 8),
                        i % 7 == 3 ? rbtest::DecimalWords(12345, 1, 2, 3) : rbtest::Decimal(v * 37),
                        rbtest::Date(static_cast<uint32_t>(2450000 + v)),
                        rbtest::Time(static_cast<uint32_t>(v % 86400)), rbtest::Double(v / 3.0),
                        rbtest::VarText(std::string(static_cast<size_t>(i % 40), 'a' + i % 26))}});
    }
    return t;
}

TEST_F(RbdumpJobs, OneTable) {
    rbtest::Database db{.dataName = "ONE2.RBF"};
    db.tables.push_back(MixedTable("ONLY", 500, 1));
    ExpectSameForEveryJobs(db, 0);
    ExpectSameOnEveryRoute(db, 0);
}

TEST_F(RbdumpJobs, ManySmallTablesWithNamesThatMeet) {
    rbtest::Database db{.dataName = "MANY2.RBF"};
    // Names that give the same file name take -2, -3, ... in table order.
    for (int i = 0; i < 60; ++i) {
        const std::string name = i % 10 == 0   ? "SAME"
                                 : i % 10 == 1 ? "a/b"
                                 : i % 10 == 2 ? "A_B"
                                               : "T" + std::to_string(i);
        db.tables.push_back(MixedTable(name, 1 + (i * 7) % 30, i));
    }
    db.tables.push_back({.name = "EMPTY", .columns = {{"N", COL_INTEGER}}});
    ExpectSameForEveryJobs(db, 0);
    ExpectSameOnEveryRoute(db, 0);
}

TEST_F(RbdumpJobs, TablesOfVeryDifferentSizes) {
    rbtest::Database db{.dataName = "SIZES2.RBF"};
    for (int i = 0; i < 8; ++i)
        db.tables.push_back(MixedTable("S" + std::to_string(i), i % 3 == 0 ? 4000 : 3, i));
    ExpectSameForEveryJobs(db, 0);
    ExpectSameOnEveryRoute(db, 0);
}

TEST_F(RbdumpJobs, EmptyTablesAndNamedTablesOnEveryRoute) {
    rbtest::Database db{.dataName = "MIX2.RBF"};
    for (int i = 0; i < 10; ++i) {
        if (i % 3 == 1)
            db.tables.push_back({.name = "E" + std::to_string(i), .columns = {{"N", COL_INTEGER}}});
        else db.tables.push_back(MixedTable("M" + std::to_string(i), i == 5 ? 3000 : 20, i));
    }
    // A table without columns is left out of SQL with a warning.
    db.tables.push_back({.name = "NOCOLS"});
    ExpectSameOnEveryRoute(db, 0);
    // Named out of order and in another case: written in database order.
    ExpectSameOnEveryRoute(db, 0, {"m9", "E4", "M3", "m0"});
    ExpectSameOnEveryRoute(db, 0, {"m5"});
}

TEST_F(RbdumpJobs, ADamagedTableEndsTheExportAtTheSameTable) {
    rbtest::Database db{.dataName = "DAMAGED2.RBF"};
    for (int i = 0; i < 12; ++i)
        db.tables.push_back(MixedTable("BEFORE" + std::to_string(i), 50, i));
    // Its variable text lies past the end of the data file.
    db.tables.push_back(
        {.name = "DAMAGED",
         .columns = {{"N", COL_INTEGER}, {"V", COL_VARTEXT}},
         .records = {{.fields = {rbtest::Int(1), rbtest::VarText("ok")}},
                     {.fields = {rbtest::Int(2), rbtest::VarTextDescriptor(0xFFFF, 50)}}}});
    for (int i = 0; i < 12; ++i)
        db.tables.push_back(MixedTable("AFTER" + std::to_string(i), 50, i));
    ExpectSameForEveryJobs(db, 1);
    ExpectSameOnEveryRoute(db, 1);
}

TEST_F(RbdumpJobs, TablesThatCannotBeWrittenLeaveTheOthersWritten) {
    rbtest::Database db{.dataName = "BLOCKED2.RBF"};
    for (int i = 0; i < 20; ++i) db.tables.push_back(MixedTable("T" + std::to_string(i), 20, i));
    // Nothing can take the place of a directory that holds a file.
    ExpectSameForEveryJobs(db, 7, [](const fs::path &out) {
        for (const char *blocked : {"T3", "T4", "T17"})
            for (const char *ext : {".csv", ".json"}) {
                fs::create_directories(out / (std::string(blocked) + ext));
                clitest::WriteFile(out / (std::string(blocked) + ext) / "keep", "x");
            }
    });
}
