// SPDX-License-Identifier: MIT
// Whether a stream of the C library is a terminal (for progress lines and boxed tables).
#ifndef RBDUMP_TERMINAL_H
#define RBDUMP_TERMINAL_H

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace rbdump {

inline bool IsTerminal(std::FILE *stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace rbdump

#endif
