// SPDX-License-Identifier: MIT
// Helpers of the end-to-end tests: running a program with its output captured, a scratch
// directory with copies of the sample database, and a CSV reader.
#ifndef RBDUMP_TEST_CLI_SUPPORT_H
#define RBDUMP_TEST_CLI_SUPPORT_H

#include <filesystem>
#include <string>
#if !defined(_WIN32)
#include <sys/types.h>
#endif
#include <vector>

namespace clitest {

struct Run {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs program with args (UTF-8 text, on Windows too) (in workingDir when one is given); stdout
// goes to stdoutPath when one is given. Works on Windows too, where the status is the process's
// exit code.
Run Execute(const std::string &program, const std::vector<std::string> &args,
            const std::string &stdoutPath = "", const std::string &workingDir = "");

#if !defined(_WIN32)
// Starts program with args: standard input from /dev/null, standard output on stdoutFd, standard
// error into errPath, in workingDir when one is given, and with SIGINT, SIGTERM, SIGHUP and
// SIGPIPE in their default state whatever the test's own are. Returns its pid, or -1.
pid_t Spawn(const std::string &program, const std::vector<std::string> &args, int stdoutFd,
            const std::string &errPath, const std::string &workingDir = "");
// waitpid's status as a shell shows it: the exit status, or 128 + the signal.
int StatusOf(int waited);
#endif

std::string ReadFile(const std::filesystem::path &path);
void WriteFile(const std::filesystem::path &path, const std::string &bytes);

// A directory of its own per test, removed afterwards.
std::filesystem::path ScratchDir(const std::string &name);

// A scratch directory holding a copy of the sample database; returns it. The data file is
// dir / "SHOP2.RBF", its schema file beside it.
std::filesystem::path SampleCopy();

struct CsvField {
    std::string text;
    bool quoted = false;
};
using CsvRow = std::vector<CsvField>;

// Reads RFC 4180 text with CRLF line ends; fails the current test on a malformed line.
std::vector<CsvRow> ParseCsv(const std::string &text);

std::vector<std::string> Lines(const std::string &text);

}  // namespace clitest

#endif
