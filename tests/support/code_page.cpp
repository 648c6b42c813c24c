// SPDX-License-Identifier: MIT
#include "code_page.h"

#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace rbtest {

#if defined(_WIN32)
std::string InCodePage(std::string_view utf8, const std::string &page) {
    // The page number starts at the first digit of the name, so CP850 gives 850.
    const size_t digits = page.find_first_of("0123456789");
    if (digits == std::string::npos) throw std::invalid_argument("unknown code page " + page);
    const unsigned cp = static_cast<unsigned>(std::strtoul(page.c_str() + digits, nullptr, 10));
    const int size = static_cast<int>(utf8.size());
    std::wstring wide(static_cast<size_t>(size), L'\0');
    // UTF-16 never needs more units than UTF-8 has bytes, so a buffer of size units is enough; the
    // resize cuts it to the units written.
    wide.resize(
        static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), size)));
    BOOL lost = FALSE;
    const int wideSize = static_cast<int>(wide.size());
    // With no output buffer the call only measures, so that out can be made to fit.
    const int outSize =
        WideCharToMultiByte(cp, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(outSize), '\0');
    WideCharToMultiByte(cp, 0, wide.data(), wideSize, out.data(), outSize, nullptr, &lost);
    // Only a non-empty text makes a zero size an error; an empty one gives an empty result.
    if (outSize == 0 && size > 0) throw std::invalid_argument("unknown code page " + page);
    if (lost) throw std::invalid_argument("a character that " + page + " does not have");
    return out;
}
#else
std::string InCodePage(std::string_view utf8, const std::string &page) {
    iconv_t handle = iconv_open(page.c_str(), "UTF-8");
    if (handle == reinterpret_cast<iconv_t>(-1))
        throw std::invalid_argument("unknown code page " + page);
    // Four bytes for each input byte, and 16 more for a shift sequence at the end: 3 bytes of
    // input get 28.
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());  // iconv's signature; the input is not written
    size_t inLeft = utf8.size();
    char *to = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(handle, &in, &inLeft, &to, &outLeft);
    // A null input makes iconv write the bytes that return a stateful encoding to its initial
    // state. They follow the text through the same to and outLeft, so this must come before the
    // trim below.
    iconv(handle, nullptr, nullptr, &to, &outLeft);
    // Closed before the check, so that the throw does not leak the handle.
    iconv_close(handle);
    if (done == static_cast<size_t>(-1))
        throw std::invalid_argument("a character that " + page + " does not have");
    out.resize(out.size() - outLeft);
    return out;
}
#endif

}  // namespace rbtest
