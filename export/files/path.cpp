// SPDX-License-Identifier: MIT
#include "files/path.h"

#if defined(_WIN32)
#include <windows.h>

namespace rbexport {

// Converts names between the process's ANSI code page and Windows' UTF-16 paths, each way
// measuring first, then filling a string of that size.
std::filesystem::path PathOf(std::string_view name) {
    if (name.empty()) return {};
    const int size = static_cast<int>(name.size());
    // Given an explicit length, the count includes no terminating null.
    const int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), size, text.data(), wide);
    return std::filesystem::path(text);
}

std::string TextOf(const std::filesystem::path &path) {
    const std::wstring &wide = path.native();
    // The conversion call rejects a zero length.
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    // May exceed size: a double-byte code page can need two bytes per wide unit.
    const int narrow =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), narrow, nullptr, nullptr);
    return text;
}

}  // namespace rbexport
#endif
