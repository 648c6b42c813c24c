// SPDX-License-Identifier: MIT
// text_decoder.h -- turns a database's text bytes into Python str objects.
//
// Databases hold texts in a single-byte code page (cp850 by default). Going through Python's
// codec machinery for every field costs a codec lookup and a call per text, so the decoder
// asks the codec once, at open, what each of the 256 bytes decodes to on its own, and then
// builds each str straight from that table: ASCII texts by a copy, others character by
// character. A text holding a byte that does not decode on its own (a lead byte of a multi-byte
// encoding, a byte the code page leaves undefined) goes to the codec after all, with the
// caller's error handler, so that the result and any error are exactly the codec's.
#ifndef RBFILTER_PY_TEXT_DECODER_H
#define RBFILTER_PY_TEXT_DECODER_H

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rbpy {

class TextDecoder {
public:
    // No encoding: texts come out as bytes.
    TextDecoder() = default;
    // Asks the codec about every byte; sets a Python error and returns false when the codec
    // does not exist.
    bool Init(const std::string &encoding, const std::string &errors);

    bool decodes() const { return decodes_; }
    const std::string &encoding() const { return encoding_; }

    // A new reference to the text as str (or bytes without an encoding); NULL with a Python
    // error set when it does not decode.
    PyObject *Decode(const char *bytes, std::size_t length) const;

private:
    static constexpr uint32_t kNoChar = 0xFFFFFFFF;
    bool decodes_ = false;
    bool tableUsable_ = false;  // the table reproduces the codec on texts of table bytes
    bool asciiSelf_ = false;    // bytes 0x00-0x7F decode to themselves
    std::string encoding_;
    std::string errors_;
    std::array<uint32_t, 256> chars_{};
};

}  // namespace rbpy

#endif
