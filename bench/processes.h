// SPDX-License-Identifier: MIT
// Running a program as a child process: wall time, exit status and peak resident memory.
#ifndef RBBENCH_PROCESSES_H
#define RBBENCH_PROCESSES_H

#include <map>
#include <string>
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
    std::string stdinPath;       // empty: /dev/null
    bool captureStdout = false;  // otherwise /dev/null
    std::string stderrPath;      // empty: inherited
};

// Runs the program and waits for it.
ChildRun RunChild(const std::vector<std::string> &argv, const ChildIo &io);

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
