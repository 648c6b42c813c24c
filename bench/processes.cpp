// SPDX-License-Identifier: MIT
#include "processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char **environ;

namespace rbbench {

namespace {

ChildRun RunHere(const std::vector<std::string> &argv, const ChildIo &io) {
    ChildRun run;
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (io.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string in = io.stdinPath.empty() ? "/dev/null" : io.stdinPath;
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (io.captureStdout) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!io.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, io.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (io.captureStdout) ::close(pipeFds[1]);
    if (spawned != 0) {
        if (io.captureStdout) ::close(pipeFds[0]);
        return run;
    }
    run.started = true;
    if (io.captureStdout) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            run.output.append(buffer, static_cast<size_t>(got));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The launcher's pipes: requests go down, results come back.
int g_toLauncher = -1;
int g_fromLauncher = -1;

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

[[noreturn]] void LauncherLoop(int requests, int results) {
    std::vector<std::string> request;
    while (ReceiveStrings(requests, request) && request.size() >= 3) {
        ChildIo io{request[0], request[1] == "1", request[2]};
        const std::vector<std::string> argv(request.begin() + 3, request.end());
        const ChildRun run = RunHere(argv, io);
        SendStrings(results,
                    {run.started ? "1" : "0", std::to_string(run.exitStatus),
                     std::to_string(run.seconds), std::to_string(run.maxRssKb), run.output});
    }
    ::_exit(0);
}

}  // namespace

void StartLauncher() {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return;
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        return;
    }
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

ChildRun RunChild(const std::vector<std::string> &argv, const ChildIo &io) {
    if (g_toLauncher < 0) return RunHere(argv, io);
    std::vector<std::string> request = {io.stdinPath, io.captureStdout ? "1" : "0", io.stderrPath};
    request.insert(request.end(), argv.begin(), argv.end());
    std::vector<std::string> result;
    ChildRun run;
    if (!SendStrings(g_toLauncher, request) || !ReceiveStrings(g_fromLauncher, result) ||
        result.size() != 5)
        return run;
    run.started = result[0] == "1";
    run.exitStatus = std::stoi(result[1]);
    run.seconds = std::stod(result[2]);
    run.maxRssKb = std::stol(result[3]);
    run.output = std::move(result[4]);
    return run;
}

long OwnPeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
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
        pairs[word.substr(0, eq)] = std::strtoull(word.c_str() + eq + 1, nullptr, 10);
    }
    return pairs;
}

}  // namespace rbbench
