// SPDX-License-Identifier: MIT
// A temporary directory of this test program's own (its process id in the name), so that test
// programs of two build trees run at once never write each other's files. Made on first use and
// removed when the program ends.
#ifndef RBTEST_TEMP_DIR_H
#define RBTEST_TEMP_DIR_H

#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace rbtest {

inline const std::filesystem::path &ProcessTempDir() {
    struct Owned {
        std::filesystem::path path;
        Owned() {
#if defined(_WIN32)
            const long pid = _getpid();
#else
            const long pid = getpid();
#endif
            path =
                std::filesystem::temp_directory_path() / ("rbfilter_tests_" + std::to_string(pid));
            std::filesystem::create_directories(path);
        }
        ~Owned() {
            std::error_code ignored;  // a file still open on Windows keeps its directory
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Owned owned;
    return owned.path;
}

}  // namespace rbtest

#endif
