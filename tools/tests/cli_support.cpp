// SPDX-License-Identifier: MIT
#include "cli_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define CLITEST_GETPID _getpid
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#define CLITEST_GETPID getpid
// POSIX leaves this declaration to the program; Spawn hands it on so that the child gets the
// test's own environment.
extern char **environ;
#endif

namespace clitest {

namespace fs = std::filesystem;

// Binary mode keeps CRLF as two bytes on Windows, which ParseCsv depends on. A file that cannot be
// opened reads as an empty string, with no test failure reported.
std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Must be called while a test is running, since the current test's names go into the path beside
// the process id. Calling it again with the same name in one test empties the earlier directory.
// Deleting it at the end is left to the caller.
fs::path ScratchDir(const std::string &name) {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir =
        fs::temp_directory_path() / ("rbdump_" + std::to_string(CLITEST_GETPID()) + "_" +
                                     info->test_suite_name() + "_" + info->name() + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path SampleCopy() {
    fs::path dir = ScratchDir("db");
    // copy_file throws when a sample file is missing, so a test never goes on with half a
    // database.
    for (const char *name : {"SHOP2.RBF", "SHOP1.RBF"})
        fs::copy_file(fs::path(SAMPLE_DIR) / name, dir / name);
    return dir;
}

#if !defined(_WIN32)
pid_t Spawn(const std::string &program, const std::vector<std::string> &args, int stdoutFd,
            const std::string &errPath, const std::string &workingDir) {
    std::vector<std::string> strings = {program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv only points into strings, so that vector must stay unchanged until posix_spawn has
    // returned.
    for (std::string &s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The actions run in the child in the order added. Changing directory last lets a relative
    // errPath still be resolved against the test's own directory.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across an exec, so a test that ignores SIGPIPE would otherwise
    // pass that on to the program.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal is inherited as well; the empty mask lets all of them through. Both sets
    // count only because of the flags set below.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number instead of setting errno, and pid means nothing after a
    // failure.
    return failed == 0 ? pid : -1;
}

// Expects the status of a process that has ended, not one merely stopped. Exit code 3 gives 3;
// death by SIGTERM (15) gives 143.
int StatusOf(int waited) {
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
}
#endif

#if defined(_WIN32)
namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string QuoteArgument(const std::string &arg) {
    // An empty argument needs quotes or it would vanish from the command line. Backslashes alone
    // need none, as they are literal unless a quote follows.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before other characters the
        // run is copied as it was.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled to keep it from escaping that
    // quote.
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// The command line in UTF-8, as the programs under test take it, given to the system as UTF-16.
std::wstring Wide(const std::string &utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
    return text;
}

HANDLE InheritedFile(const std::string &path, bool write) {
    // TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace
#endif

Run Execute(const std::string &program, const std::vector<std::string> &args,
            const std::string &stdoutPath, const std::string &workingDir) {
    // The directory belongs to the process, not to the call: two calls overlapping in one process
    // would share out and err, and the first to finish would delete both.
    fs::path scratch =
        fs::temp_directory_path() / ("rbdump_run_" + std::to_string(CLITEST_GETPID()));
    fs::create_directories(scratch);
    std::string outPath = stdoutPath.empty() ? (scratch / "out").string() : stdoutPath;
    std::string errPath = (scratch / "err").string();
    Run run;
#if defined(_WIN32)
    std::string exe = fs::path(program).make_preferred().string();
    std::string line = QuoteArgument(exe);
    for (const std::string &arg : args) line += " " + QuoteArgument(arg);
    HANDLE in = InheritedFile("NUL", false);
    HANDLE out = InheritedFile(outPath, true);
    HANDLE err = InheritedFile(errPath, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring wideExe = Wide(exe), wideDir = Wide(workingDir);
    // Kept in a non-const string because CreateProcessW may write to the command line buffer.
    std::wstring wideLine = Wide(line);
    BOOL started =
        CreateProcessW(wideExe.c_str(), wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       wideDir.empty() ? nullptr : wideDir.c_str(), &startup, &process);
    // The child has its own inherited handles by now. Closing ours before the check covers the
    // failed start too.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Large codes turn negative here: 0xC0000005 becomes -1073741819.
    run.status = static_cast<int>(status);
#else
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed open takes the same path as a failed start: the test is marked failed and the
    // status stays -1.
    pid_t pid = out < 0 ? -1 : Spawn(program, args, out, errPath, workingDir);
    if (out >= 0) close(out);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = StatusOf(status);
#endif
    if (outPath != "/dev/full") run.out = ReadFile(outPath);  // reading it never ends
    run.err = ReadFile(errPath);
    // Both outputs are in memory by now. A file named by stdoutPath is the caller's and is not
    // removed here unless it lies in scratch.
    fs::remove_all(scratch);
    return run;
}

// Each outer pass reads one record, each inner pass one field. On malformed text the test is
// marked failed but goes on, with the records completed so far. Empty text gives no rows; a lone
// CRLF gives one row with one empty field.
std::vector<CsvRow> ParseCsv(const std::string &text) {
    std::vector<CsvRow> rows;
    size_t i = 0;
    while (i < text.size()) {
        CsvRow row;
        for (;;) {
            CsvField field;
            if (i < text.size() && text[i] == '"') {
                field.quoted = true;
                ++i;
                for (;;) {
                    if (i >= text.size()) {
                        ADD_FAILURE() << "unterminated quoted field";
                        return rows;
                    }
                    if (text[i] == '"') {
                        // A doubled quote stands for one quote and the field goes on, so "b""c"
                        // reads as b"c.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field.text += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field.text += text[i++];
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                    field.text += text[i++];
            }
            row.push_back(field);
            if (i < text.size() && text[i] == ',') {
                // A comma promises another field, even at the end of a record: a, followed by CRLF
                // gives two fields, the second empty.
                ++i;
                continue;
            }
            break;
        }
        // Also catches stray characters after a closing quote, a bare CR or LF, and a last record
        // without its line end, where compare sees fewer than two characters.
        if (text.compare(i, 2, "\r\n") != 0) {
            ADD_FAILURE() << "record " << rows.size() << " does not end in CRLF";
            return rows;
        }
        i += 2;
        rows.push_back(row);
    }
    return rows;
}

// A final newline adds no empty line, but blank lines in between are kept. A CR before the newline
// stays in the line.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace clitest
