// SPDX-License-Identifier: MIT
// What both fuzz targets share: their checks, where a broken promise aborts with the file and
// line it broke (libFuzzer reports it as a crash together with the input), and the reader that
// takes numbers and bytes off the input, giving zeros once it is used up.
#ifndef RBFILTER_FUZZ_CHECK_H
#define RBFILTER_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

[[noreturn]] inline void FuzzCheckFailed(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
    std::abort();
}

#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) FuzzCheckFailed(__FILE__, __LINE__, #cond); \
    } while (0)

class Reader {
public:
    Reader(const uint8_t *p, std::size_t n) : p_(p), end_(p + n) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool done() const { return p_ == end_; }
    uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
    std::vector<uint8_t> Bytes(std::size_t n) {
        n = n < left() ? n : left();
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        return out;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

#endif
