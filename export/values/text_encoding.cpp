// SPDX-License-Identifier: MIT
#include "values/text_encoding.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace rbexport {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

#if defined(_WIN32)
// "CP850", "IBM850" or "850" as 850; "UTF-8" as CP_UTF8; anything else as 0.
unsigned CodePageOf(std::string name) {
    for (char &c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
    for (const char *prefix : {"CP", "IBM", "WINDOWS-"})
        if (name.rfind(prefix, 0) == 0) {
            name = name.substr(std::string_view(prefix).size());
            break;
        }
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return 0;
    unsigned page = static_cast<unsigned>(std::strtoul(name.c_str(), nullptr, 10));
    return IsValidCodePage(page) ? page : 0;
}
#else
iconv_t Handle(void *handle) { return static_cast<iconv_t>(handle); }
#endif

}  // namespace

std::unique_ptr<TextDecoder> TextDecoder::Create(const std::string &encoding) {
    std::unique_ptr<TextDecoder> decoder(new TextDecoder(encoding));
    if (encoding == kRawEncoding) {
        decoder->raw_ = true;
        return decoder;
    }
#if defined(_WIN32)
    decoder->codePage_ = CodePageOf(encoding);
    if (decoder->codePage_ == 0) return nullptr;
#else
    iconv_t handle = iconv_open("UTF-8", encoding.c_str());
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    decoder->handle_ = handle;
#endif
    decoder->asciiSame_ = decoder->KeepsAscii();
    return decoder;
}

bool TextDecoder::KeepsAscii() {
    // Every ASCII byte alone, then all of them in a row: a character set that shifts state on
    // some ASCII byte (an escape, '+', '~') leaves that byte incomplete or changes what follows.
    char ascii[128];
    for (int c = 0; c < 128; ++c) {
        ascii[c] = static_cast<char>(c);
        if (Decode(std::string_view(&ascii[c], 1)) != std::string_view(&ascii[c], 1)) return false;
    }
    std::string_view all(ascii, sizeof(ascii));
    return Decode(all) == all;
}

bool TextDecoder::ReadsAsciiNames() {
    if (raw_ || asciiSame_) return true;
    static constexpr std::string_view kNameBytes =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-";
    for (size_t i = 0; i < kNameBytes.size(); ++i)
        if (Decode(kNameBytes.substr(i, 1)) != kNameBytes.substr(i, 1)) return false;
    return Decode(kNameBytes) == kNameBytes;
}

bool TextDecoder::AllAscii(std::string_view bytes) {
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        if ((word & 0x8080808080808080u) != 0) return false;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

TextDecoder::~TextDecoder() {
#if !defined(_WIN32)
    if (handle_ != nullptr) iconv_close(Handle(handle_));
#endif
}

#if defined(_WIN32)
std::string_view TextDecoder::Decode(std::string_view bytes) {
    if (raw_) return bytes;
    if (asciiSame_ && AllAscii(bytes)) return bytes;  // its own UTF-8
    out_.clear();
    if (bytes.empty()) return out_;
    int size = static_cast<int>(bytes.size());
    int wideSize = MultiByteToWideChar(codePage_, 0, bytes.data(), size, nullptr, 0);
    // A sequence the code page does not define: the strict count fails where the lenient one
    // puts U+FFFD.
    if (MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0) == 0 &&
        GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
        ++replacements_;
    wide_.resize(static_cast<size_t>(wideSize));
    MultiByteToWideChar(codePage_, 0, bytes.data(), size, wide_.data(), wideSize);
    int outSize =
        WideCharToMultiByte(CP_UTF8, 0, wide_.data(), wideSize, nullptr, 0, nullptr, nullptr);
    out_.resize(static_cast<size_t>(outSize));
    WideCharToMultiByte(CP_UTF8, 0, wide_.data(), wideSize, out_.data(), outSize, nullptr, nullptr);
    return out_;
}
#else
std::string_view TextDecoder::Decode(std::string_view bytes) {
    if (raw_) return bytes;
    if (asciiSame_ && AllAscii(bytes)) return bytes;             // its own UTF-8
    iconv(Handle(handle_), nullptr, nullptr, nullptr, nullptr);  // a fresh shift state per value
    out_.clear();
    char *in = const_cast<char *>(bytes.data());  // iconv's signature; the input is not written
    size_t inLeft = bytes.size();
    char chunk[512];
    while (inLeft > 0) {
        char *out = chunk;
        size_t outLeft = sizeof(chunk);
        size_t done = iconv(Handle(handle_), &in, &inLeft, &out, &outLeft);
        out_.append(chunk, sizeof(chunk) - outLeft);
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: one byte that does not decode.
        out_.append(kReplacement);
        ++replacements_;
        ++in;
        --inLeft;
    }
    char *out = chunk;
    size_t outLeft = sizeof(chunk);
    iconv(Handle(handle_), nullptr, nullptr, &out, &outLeft);
    out_.append(chunk, sizeof(chunk) - outLeft);
    return out_;
}
#endif

}  // namespace rbexport
