// SPDX-License-Identifier: MIT
#include "files/interrupt.h"

#include <atomic>
#include <csignal>
#include <utility>

#include "report/error.h"

#if defined(_WIN32)
#include <stdlib.h>
#else
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>
#endif

namespace rbexport::InterruptCleanup {
namespace {

// Lock-free atomics are safe to touch from a signal handler; a plain pointer is not.
std::atomic<const char *> g_paths[kSlots] = {};
static_assert(std::atomic<const char *>::is_always_lock_free);

int Store(const char *path) {
    for (int i = 0; i < kSlots; ++i) {
        const char *expected = nullptr;
        if (g_paths[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1;
}

#if defined(_WIN32)
bool AnyPath() {
    for (const std::atomic<const char *> &path : g_paths)
        if (path.load() != nullptr) return true;
    return false;
}

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int number) {
    g_signal.store(number);
    // Nothing to remove: end now, as the signal would. Otherwise the export notices the
    // signal at the next record, removes its file and ends with the same status.
    if (!AnyPath()) _exit(128 + number);
}
#else
// Held while a file is made or placed, and taken for good by the signal thread once a signal has
// come: no file is made or placed after the files are removed, however many threads write tables.
std::mutex g_making;

// The signals are blocked in every thread and taken here, by sigwait, in a thread of their own:
// outside a handler, so that it may wait for a file being made. It removes every file, then
// ends the program as the signal would (its default action, the signal raised again).
void WaitForSignals(sigset_t signals) {
    int number = 0;
    if (sigwait(&signals, &number) != 0) return;
    g_making.lock();  // never given back: the program ends here
    for (std::atomic<const char *> &slot : g_paths) {
        const char *path = slot.exchange(nullptr);
        if (path != nullptr) unlink(path);
    }
    std::signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    _exit(128 + number);  // NEVER: the default action of these signals ends the program
}
#endif

}  // namespace

void Install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
#if defined(_WIN32)
    for (int number : {SIGINT, SIGTERM, SIGBREAK}) std::signal(number, OnSignal);
#else
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller has ignored (nohup, a background job's SIGINT) stays ignored.
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&signals, number);
    }
    // Blocked here, before any thread of the export is started: the threads inherit the mask.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    std::thread(WaitForSignals, signals).detach();
#endif
}

bool Create(const char *path, const std::function<bool()> &make, int &slot) {
#if !defined(_WIN32)
    std::lock_guard<std::mutex> making(g_making);
#endif
    slot = Store(path);
    if (make()) return true;
    Forget(std::exchange(slot, -1));
    return false;
}

void Forget(int slot) {
    if (slot >= 0) g_paths[slot].store(nullptr);
}

void Finish(int &slot, const std::function<void()> &place) {
#if !defined(_WIN32)
    std::lock_guard<std::mutex> placing(g_making);
#endif
    struct ForgetOnExit {
        int &slot;
        ~ForgetOnExit() { Forget(std::exchange(slot, -1)); }
    } forget{slot};
    place();
}

#if defined(_WIN32)
void Check() {
    int number = g_signal.load(std::memory_order_relaxed);
    if (number != 0)
        throw ExportError(ErrorKind::Interrupted, "interrupted by signal " + std::to_string(number),
                          number);
}
#endif

}  // namespace rbexport::InterruptCleanup
