// SPDX-License-Identifier: MIT
// Paths from the narrow text that names them. A narrow name is in the process's code page, as the
// C library and the system's A functions take it: UTF-8 everywhere but Windows, and there too for
// rbdump.exe, which runs in the UTF-8 code page. std::filesystem on Windows reads a narrow
// string by the C library's locale instead, so a name beyond ASCII goes through these, never
// through path(std::string) or path::string().
#ifndef RBEXPORT_FILES_PATH_H
#define RBEXPORT_FILES_PATH_H

#include <filesystem>
#include <string>
#include <string_view>

namespace rbexport {

#if defined(_WIN32)
std::filesystem::path PathOf(std::string_view name);
std::string TextOf(const std::filesystem::path &path);
#else
inline std::filesystem::path PathOf(std::string_view name) { return std::filesystem::path(name); }
inline std::string TextOf(const std::filesystem::path &path) { return path.string(); }
#endif

}  // namespace rbexport

#endif
