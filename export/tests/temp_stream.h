// SPDX-License-Identifier: MIT
// A scratch stream for the writer tests. std::tmpfile() makes its file in the root of the current
// drive on Windows, where test programs that run side by side can fail to get one; this one is
// made in the temporary directory under a name of the process's own, and removed when closed.
#ifndef RBDUMP_TEST_TEMP_STREAM_H
#define RBDUMP_TEST_TEMP_STREAM_H

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#if defined(_WIN32)
#include <process.h>
#endif

namespace clitest {

inline std::FILE *TempStream() {
#if defined(_WIN32)
    static unsigned serial = 0;
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("rbdump-test-" + std::to_string(_getpid()) + "-" + std::to_string(serial++) + ".tmp"))
            .string();
    std::FILE *stream = std::fopen(path.c_str(), "w+bD");  // D: deleted once closed
#else
    std::FILE *stream = std::tmpfile();
#endif
    if (stream == nullptr) throw std::runtime_error("cannot make a temporary file");
    return stream;
}

}  // namespace clitest

#endif
