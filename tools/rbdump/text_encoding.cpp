/*
 * Turns stored bytes into UTF-8, through the Windows code page functions or through iconv
 * elsewhere. Create resolves the encoding's name once and returns null when it is unknown; Decode
 * then converts one value at a time. The result is a view into a buffer that the next Decode
 * overwrites, or the input itself in raw mode, so callers copy what they keep.
 */
#include "text_encoding.h"

#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <iconv.h>
#endif

namespace rbdump {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

#if defined(_WIN32)
// "CP850", "IBM850" or "850" as 850; "UTF-8" as CP_UTF8; anything else as 0.
unsigned CodePageOf(std::string name) {
    for (char &c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
    for (const char *prefix : {"CP", "IBM", "WINDOWS-"})
        if (name.rfind(prefix, 0) == 0) {
            // "windows-1252" has become "WINDOWS-1252" by now and leaves "1252". Only one prefix
            // is taken off.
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

} // namespace

std::unique_ptr<TextDecoder> TextDecoder::Create(const std::string &encoding) {
    std::unique_ptr<TextDecoder> decoder(new TextDecoder(encoding));
    // Raw mode opens no converter, so handle_ stays null and the destructor has nothing to close.
    if (encoding == kRawEncoding) {
        decoder->raw_ = true;
        return decoder;
    }
#if defined(_WIN32)
    decoder->codePage_ = CodePageOf(encoding);
    if (decoder->codePage_ == 0) return nullptr;
#else
    iconv_t handle = iconv_open("UTF-8", encoding.c_str());
    // iconv_open reports failure as -1, not null. Returning before handle_ is set keeps the
    // destructor from closing that value.
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    decoder->handle_ = handle;
#endif
    return decoder;
}

TextDecoder::~TextDecoder() {
#if !defined(_WIN32)
    if (handle_ != nullptr) iconv_close(Handle(handle_));
#endif
}

#if defined(_WIN32)
std::string_view TextDecoder::Decode(std::string_view bytes) {
    if (raw_) return bytes;
    out_.clear();
    // MultiByteToWideChar treats a length of zero as an error.
    if (bytes.empty()) return out_;
    int size = static_cast<int>(bytes.size());
    // Each conversion runs twice: first for the size, then into a buffer of that size.
    int wideSize = MultiByteToWideChar(codePage_, 0, bytes.data(), size, nullptr, 0);
    wide_.resize(static_cast<size_t>(wideSize));
    MultiByteToWideChar(codePage_, 0, bytes.data(), size, wide_.data(), wideSize);
    int outSize = WideCharToMultiByte(CP_UTF8, 0, wide_.data(), wideSize, nullptr, 0, nullptr,
                                      nullptr);
    out_.resize(static_cast<size_t>(outSize));
    WideCharToMultiByte(CP_UTF8, 0, wide_.data(), wideSize, out_.data(), outSize, nullptr,
                        nullptr);
    return out_;
}
#else
std::string_view TextDecoder::Decode(std::string_view bytes) {
    if (raw_) return bytes;
    iconv(Handle(handle_), nullptr, nullptr, nullptr, nullptr); // a fresh shift state per value
    out_.clear();
    char *in = const_cast<char *>(bytes.data()); // iconv's signature; the input is not written
    size_t inLeft = bytes.size();
    char chunk[512];
    while (inLeft > 0) {
        char *out = chunk;
        size_t outLeft = sizeof(chunk);
        size_t done = iconv(Handle(handle_), &in, &inLeft, &out, &outLeft);
        // Whatever was converted before an error or a full chunk is kept.
        out_.append(chunk, sizeof(chunk) - outLeft);
        if (done != static_cast<size_t>(-1)) break;
        // The chunk is full; iconv has moved in and inLeft forward, so the next round resumes
        // there.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: one byte that does not decode.
        out_.append(kReplacement);
        // Skipping a single byte lets decoding pick up again at once: for UTF-8 input, 61 FF 62
        // gives "a", U+FFFD, "b".
        ++in;
        --inLeft;
    }
    char *out = chunk;
    size_t outLeft = sizeof(chunk);
    // A call without input flushes a character that the converter may still hold back.
    iconv(Handle(handle_), nullptr, nullptr, &out, &outLeft);
    out_.append(chunk, sizeof(chunk) - outLeft);
    return out_;
}
#endif

} // namespace rbdump
