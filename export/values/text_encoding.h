// SPDX-License-Identifier: MIT
// Text of the database to UTF-8.
#ifndef RBEXPORT_VALUES_TEXT_ENCODING_H
#define RBEXPORT_VALUES_TEXT_ENCODING_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rbexport {

// The code page that text is read in when --encoding is not given.
inline constexpr const char *kDefaultEncoding = "CP850";
// --encoding raw: bytes pass unchanged.
inline constexpr const char *kRawEncoding = "raw";

class TextDecoder {
public:
    // A decoder from the named character set (any name iconv knows; on Windows CPnnn, IBMnnn or
    // UTF-8) to UTF-8, or one that passes bytes unchanged for "raw". Returns null for a name
    // that is not known.
    static std::unique_ptr<TextDecoder> Create(const std::string &encoding);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    // The bytes as UTF-8. A byte sequence the character set does not define becomes U+FFFD.
    // The result stays valid until the next call, and only while bytes does (it may be bytes).
    std::string_view Decode(std::string_view bytes);
    // How many times Decode has put U+FFFD for bytes it could not decode: a caller compares it
    // before and after (it only grows, so reading it costs no store on the hot path).
    uint64_t replacements() const { return replacements_; }

    bool raw() const { return raw_; }
    // Whether a value of ASCII bytes only is its own UTF-8 (Decode gives it back unchanged).
    bool keepsAscii() const { return asciiSame_; }
    // Whether the ASCII letters, digits, space, '_' and '-' read as themselves, alone and in a
    // row: what table names are matched and shown by.
    bool ReadsAsciiNames();
    const std::string &name() const { return name_; }

private:
    explicit TextDecoder(std::string name) : name_(std::move(name)) {}
    // Whether the character set reads ASCII bytes as themselves, alone and in a row; then a
    // value of ASCII bytes only is its own UTF-8 and skips the conversion.
    bool KeepsAscii();
    static bool AllAscii(std::string_view bytes);

    bool raw_ = false;
    bool asciiSame_ = false;
    uint64_t replacements_ = 0;
#if defined(_WIN32)
    unsigned codePage_ = 0;  // the code page converted from
    std::wstring wide_;
#else
    void *handle_ = nullptr;  // iconv_t
#endif
    std::string name_;
    std::string out_;
};

}  // namespace rbexport

#endif
