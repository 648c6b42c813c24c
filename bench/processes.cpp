// SPDX-License-Identifier: MIT
#include "processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Runs programs as child processes and gathers their exit status, wall time, peak memory and, if
// asked, output. RunHere does the work through Spawn. RunChildren calls it directly until
// StartLauncher has set the two pipe descriptors, and from then on has the forked launcher run it.
// Commands and results cross the pipes as lists of strings, and an answer is matched to its
// request only by order, so each exchange must finish before the next begins.
extern char **environ;

namespace rbbench {

namespace {

// Starts one program with its standard streams set up; pid is -1 when it could not be started.
// With captureStdout, *stdoutPipe is the read end of its standard output.
pid_t Spawn(const std::vector<std::string> &argv, const ChildIo &io, int *stdoutPipe) {
    // These pointers lead into argv's own strings, so argv must stay unchanged until posix_spawn
    // returns.
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child. The dup2 action below makes a copy on
    // descriptor 1 without that flag, so only the copy survives the exec.
    if (io.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = io.stdinPath.empty() ? "/dev/null" : io.stdinPath;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (io.captureStdout) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else if (!io.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, io.stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!io.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, io.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path, such as FindProgram returns. It
    // reports failure by its return value.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The write end must be closed here, or this process would hold the pipe open and ReadToEnd
    // would never see its end.
    if (io.captureStdout) ::close(pipeFds[1]);
    if (spawned != 0) {
        if (io.captureStdout) ::close(pipeFds[0]);
        return -1;
    }
    if (io.captureStdout) *stdoutPipe = pipeFds[0];
    return pid;
}

// Takes over fd and closes it. A read error other than EINTR ends the loop as end of file does,
// keeping what has arrived.
void ReadToEnd(int fd, std::string &output) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
}

ChildRun RunHere(const std::vector<ChildCommand> &commands) {
    ChildRun run;
    if (commands.empty()) return run;
    // There is one stdoutPipe for the whole run, so capture is allowed only for a lone command.
    // The refusal returns the defaults: not started, exit status -1.
    for (const ChildCommand &c : commands)
        if (c.io.captureStdout && commands.size() > 1) return run;

    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    int stdoutPipe = -1;
    for (const ChildCommand &c : commands) {
        const pid_t pid = Spawn(c.argv, c.io, &stdoutPipe);
        // A failed start stops further starts, but the children already running are still waited
        // for below.
        if (pid < 0) break;
        pids.push_back(pid);
    }
    run.started = pids.size() == commands.size();
    // Drain the pipe before waiting: a child with more output than the pipe holds blocks until it
    // is read, and would never exit.
    if (stdoutPipe >= 0) ReadToEnd(stdoutPipe, run.output);
    run.exitStatus = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        struct rusage usage {};
        // wait4 gives the resource usage of this one child, where getrusage would merge all
        // children waited for.
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Keeps the first nonzero status: exits of 0, 3 and 1 give 3.
        if (run.exitStatus == 0) run.exitStatus = exitStatus;
        run.maxRssKb = std::max(run.maxRssKb, static_cast<long>(usage.ru_maxrss));
    }
    const auto end = std::chrono::steady_clock::now();
    run.seconds = std::chrono::duration<double>(end - start).count();
    // An incomplete start must not look like success when the children that did run returned 0.
    if (!run.started && run.exitStatus == 0) run.exitStatus = -1;
    return run;
}

// The launcher's pipes: requests go down, results come back.
int g_toLauncher = -1;
int g_fromLauncher = -1;

// A write to a pipe may take only part of the data, so this goes on from where the last one
// stopped.
bool WriteAll(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// End of file before n bytes is a failure, which is how the launcher learns that the requesting
// side has closed.
bool ReadAll(int fd, void *data, size_t n) {
    auto *p = static_cast<char *>(data);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Sends a count, then each string as its length and bytes, with numbers in native byte order since
// both ends are the same program. {"ab", ""} takes 4 + 4 + 2 + 4 = 14 bytes. Explicit lengths let
// captured output hold zero bytes and newlines.
bool SendStrings(int fd, const std::vector<std::string> &strings) {
    const auto count = static_cast<uint32_t>(strings.size());
    if (!WriteAll(fd, &count, sizeof count)) return false;
    for (const std::string &s : strings) {
        const auto length = static_cast<uint32_t>(s.size());
        if (!WriteAll(fd, &length, sizeof length) || !WriteAll(fd, s.data(), s.size()))
            return false;
    }
    return true;
}

bool ReceiveStrings(int fd, std::vector<std::string> &strings) {
    uint32_t count = 0;
    if (!ReadAll(fd, &count, sizeof count)) return false;
    strings.assign(count, std::string());
    for (std::string &s : strings) {
        uint32_t length = 0;
        if (!ReadAll(fd, &length, sizeof length)) return false;
        s.resize(length);
        if (!ReadAll(fd, s.data(), length)) return false;
    }
    return true;
}

// A request is the commands one after the other, each as its count of strings, the four strings
// of its ChildIo and its argv; the answer is the five fields of the ChildRun.
std::vector<std::string> EncodeCommands(const std::vector<ChildCommand> &commands) {
    std::vector<std::string> request;
    for (const ChildCommand &c : commands) {
        // For argv {"/bin/ls", "-l"} this is "6", followed by six strings.
        request.push_back(std::to_string(4 + c.argv.size()));
        request.insert(request.end(), {c.io.stdinPath, c.io.captureStdout ? "1" : "0",
                                       c.io.stderrPath, c.io.stdoutPath});
        request.insert(request.end(), c.argv.begin(), c.argv.end());
    }
    return request;
}

bool DecodeCommands(const std::vector<std::string> &request, std::vector<ChildCommand> &commands) {
    commands.clear();
    for (size_t i = 0; i < request.size();) {
        const size_t count = std::strtoul(request[i].c_str(), nullptr, 10);
        // At least 5 means four ChildIo strings and a program name. Comparing with what remains,
        // rather than adding count to i, avoids overflow on a huge count.
        if (count < 5 || request.size() - i - 1 < count) return false;
        const auto first = request.begin() + static_cast<std::ptrdiff_t>(i + 1);
        ChildCommand c;
        c.io = ChildIo{first[0], first[1] == "1", first[2], first[3]};
        c.argv.assign(first + 4, first + static_cast<std::ptrdiff_t>(count));
        commands.push_back(std::move(c));
        i += count + 1;
    }
    return !commands.empty();
}

// Serves requests until the pipe closes or one cannot be decoded. It leaves by _exit, so exit
// handlers and stdio buffers inherited through the fork are not run or flushed a second time.
[[noreturn]] void LauncherLoop(int requests, int results) {
    std::vector<std::string> request;
    std::vector<ChildCommand> commands;
    while (ReceiveStrings(requests, request) && DecodeCommands(request, commands)) {
        const ChildRun run = RunHere(commands);
        // The order must match the indexes RunChildren reads. std::to_string keeps six decimals,
        // so seconds arrive to the microsecond.
        SendStrings(results,
                    {run.started ? "1" : "0", std::to_string(run.exitStatus),
                     std::to_string(run.seconds), std::to_string(run.maxRssKb), run.output});
    }
    ::_exit(0);
}

}  // namespace

// If a pipe or the fork fails, the descriptors stay -1 and RunChildren goes on running commands
// directly.
void StartLauncher() {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return;
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return;
    }
    // Each side closes the ends it does not use. Were the launcher to keep down[1], its own copy
    // would stop it from ever seeing the end of requests.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(down[1]);
        ::close(up[0]);
        LauncherLoop(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    if (pid < 0) {
        ::close(down[1]);
        ::close(up[0]);
        return;
    }
    g_toLauncher = down[1];
    g_fromLauncher = up[0];
}

ChildRun RunChildren(const std::vector<ChildCommand> &commands) {
    if (g_toLauncher < 0) return RunHere(commands);
    std::vector<std::string> result;
    // A failed exchange returns this untouched, with started false.
    ChildRun run;
    if (!SendStrings(g_toLauncher, EncodeCommands(commands)) ||
        !ReceiveStrings(g_fromLauncher, result) || result.size() != 5)
        return run;
    run.started = result[0] == "1";
    run.exitStatus = std::stoi(result[1]);
    run.seconds = std::stod(result[2]);
    run.maxRssKb = std::stol(result[3]);
    run.output = std::move(result[4]);
    return run;
}

ChildRun RunChild(const std::vector<std::string> &argv, const ChildIo &io) {
    return RunChildren({{argv, io}});
}

long OwnPeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Only a line beginning with the label matches. strtol starts after its 6 characters, skips
    // the blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::string FindProgram(const std::string &name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory: ":/bin" tries "./name" first.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::map<std::string, unsigned long long> ParsePairs(const std::string &line) {
    std::map<std::string, unsigned long long> pairs;
    std::stringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        // Splits at the first '=', so "a=1=2" gives a: 1. A repeated key keeps its last value, and
        // text that is not a number gives 0.
        pairs[word.substr(0, eq)] = std::strtoull(word.c_str() + eq + 1, nullptr, 10);
    }
    return pairs;
}

}  // namespace rbbench
