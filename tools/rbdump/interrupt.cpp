#include "interrupt.h"

#include <atomic>
#include <csignal>

#include "exit_codes.h"

#if defined(_WIN32)
#  include <stdlib.h>
#else
#  include <unistd.h>
#endif

namespace rbdump::InterruptCleanup {
namespace {

// Lock-free atomics are safe to touch from a signal handler; a plain pointer is not.
std::atomic<const char *> g_paths[kSlots] = {};
static_assert(std::atomic<const char *>::is_always_lock_free);

#if defined(_WIN32)
bool AnyPath() {
    for (const std::atomic<const char *> &path : g_paths)
        if (path.load() != nullptr) return true;
    return false;
}
#endif
#if defined(_WIN32)
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int number) {
    g_signal.store(number);
    // Nothing to remove: end now, as the signal would. Otherwise the export notices the
    // signal at the next record, removes its file and ends with the same status.
    if (!AnyPath()) _exit(128 + number);
}
#else
// Only async-signal-safe calls: unlink, then the signal raised again with its default action
// (SA_RESETHAND restored it), which ends the program as soon as the handler returns.
extern "C" void OnSignal(int number) {
    for (std::atomic<const char *> &slot : g_paths) {
        const char *path = slot.exchange(nullptr);
        if (path != nullptr) unlink(path);
    }
    raise(number);
}
#endif

} // namespace

void Install() {
#if defined(_WIN32)
    for (int number : {SIGINT, SIGTERM, SIGBREAK}) std::signal(number, OnSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller has ignored (nohup, a background job's SIGINT) stays ignored.
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
#endif
}

int Remember(const char *path) {
    for (int i = 0; i < kSlots; ++i) {
        const char *expected = nullptr;
        if (g_paths[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1;
}

void Forget(int slot) {
    if (slot >= 0) g_paths[slot].store(nullptr);
}

#if defined(_WIN32)
void Check() {
    int number = g_signal.load(std::memory_order_relaxed);
    if (number != 0) throw DumpError(128 + number, "interrupted by signal " + std::to_string(number));
}
#endif

} // namespace rbdump::InterruptCleanup
