// The fuzz targets' own checks: a broken promise aborts with the file and line it broke, which
// libFuzzer reports as a crash together with the input that caused it.
#ifndef RBFILTER_FUZZ_CHECK_H
#define RBFILTER_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzCheckFailed(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
    std::abort();
}

#define CHECK(cond)                                                \
    do {                                                           \
        if (!(cond)) FuzzCheckFailed(__FILE__, __LINE__, #cond);   \
    } while (0)

#endif
