// SPDX-License-Identifier: MIT
// Running a program as a child process: wall time, exit status and peak resident memory.
#ifndef RBBENCH_PROCESSES_H
#define RBBENCH_PROCESSES_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rbbench {

struct ChildRun {
    bool started = false;
    int exitStatus = -1;  // the exit code, or -1 after a signal
    double seconds = 0;   // from the spawn to the end of the wait
    long maxRssKb = 0;    // ru_maxrss of the child
    std::string output;   // standard output when captured
};

struct ChildIo {
    ChildIo(std::string in = {}, bool capture = false, std::string err = {}, std::string out = {})
        : stdinPath(std::move(in)), captureStdout(capture), stderrPath(std::move(err)),
          stdoutPath(std::move(out)) {}

    std::string stdinPath;   // empty: /dev/null
    bool captureStdout;      // otherwise to stdoutPath, or /dev/null when that is empty
    std::string stderrPath;  // empty: inherited
    std::string stdoutPath;  // written from the start when set and not captured
};

struct ChildCommand {
    std::vector<std::string> argv;
    ChildIo io;
};

// Runs the program and waits for it.
ChildRun RunChild(const std::vector<std::string> &argv, const ChildIo &io);

// Starts every program, one straight after the other, then waits for them all. seconds runs from
// the first spawn to the last exit, exitStatus is the first that is not 0 (in the order given),
// maxRssKb the largest child's. Standard output cannot be captured here (started is false then):
// give each child a stdoutPath instead.
ChildRun RunChildren(const std::vector<ChildCommand> &commands);

// From now on RunChild starts every program from a small process forked here. A child's
// ru_maxrss covers the memory of the process it was started from (Linux counts the peak of the
// address space that exec replaced), so children are started from one that stays as small as
// this program is now. Call it first thing, before the benchmark's own memory grows.
void StartLauncher();

// This process's own peak resident memory (VmHWM) in KB, 0 when unknown.
long OwnPeakRssKb();

// The first word of a command found along PATH (or the path itself when it holds a slash);
// empty when there is none that can be run.
std::string FindProgram(const std::string &name);

// "a=1 b=2" -> {a: 1, b: 2}
std::map<std::string, unsigned long long> ParsePairs(const std::string &line);

}  // namespace rbbench

#endif
