// SPDX-License-Identifier: MIT
// Paths from the narrow text that names them. A narrow name is in the process's code page, as the
// C library and the system's A functions take it: UTF-8 everywhere but Windows, and there too for
// rbdump.exe, which runs in the UTF-8 code page. std::filesystem on Windows reads a narrow
// string by the C library's locale instead, so a name beyond ASCII goes through these, never
// through path(std::string) or path::string(). Header-only, for the reader and the export
// library alike.
#ifndef RBF_FORMAT_NATIVE_PATH_H
#define RBF_FORMAT_NATIVE_PATH_H

#include <filesystem>
#include <string>
#include <string_view>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace rbf::format {

inline std::filesystem::path PathOf(std::string_view name) {
#if defined(_WIN32)
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), size, text.data(), wide);
    return std::filesystem::path(text);
#else
    return std::filesystem::path(name);
#endif
}

inline std::string TextOf(const std::filesystem::path &path) {
#if defined(_WIN32)
    const std::wstring &wide = path.native();
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int narrow =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), narrow, nullptr, nullptr);
    return text;
#else
    return path.string();
#endif
}

}  // namespace rbf::format

#endif
