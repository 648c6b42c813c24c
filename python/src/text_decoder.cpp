// SPDX-License-Identifier: MIT
#include "text_decoder.h"

#include <cstring>
#include <vector>

namespace rbpy {

// Every probe here decodes with "strict", whatever errors says, so a replacement character never
// enters the table; errors_ is used only in Decode's final call to the codec.
bool TextDecoder::Init(const std::string &encoding, const std::string &errors) {
    encoding_ = encoding;
    errors_ = errors;
    decodes_ = true;
    // An unknown codec is an error of the caller's, raised here rather than at the first text.
    PyObject *codec = PyCodec_Decoder(encoding.c_str());
    if (codec == nullptr) return false;
    Py_DECREF(codec);

    std::vector<char> defined;
    std::u32string expected;
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        chars_[b] = kNoChar;
        PyObject *one = PyUnicode_Decode(&byte, 1, encoding.c_str(), "strict");
        if (one == nullptr) {
            // A byte the codec rejects is an expected answer. Its exception must be cleared, or it
            // would still be pending when Init returns true.
            PyErr_Clear();
            continue;
        }
        if (PyUnicode_Check(one) && PyUnicode_GET_LENGTH(one) == 1) {
            chars_[b] = PyUnicode_READ_CHAR(one, 0);
            defined.push_back(byte);
            expected.push_back(static_cast<char32_t>(chars_[b]));
        }
        Py_DECREF(one);
    }
    // The table stands for the codec only if the codec decodes a run of those bytes into the
    // same run of characters: a stateful or multi-byte codec would not.
    PyObject *all = PyUnicode_Decode(defined.data(), static_cast<Py_ssize_t>(defined.size()),
                                     encoding.c_str(), "strict");
    // A mismatch is no failure of Init: Decode then hands each text to the codec. UTF-8 passes
    // this test, since only 0x00-0x7F decode alone and their run matches; "é" (0xC3 0xA9) later
    // meets kNoChar and goes to the codec.
    tableUsable_ = false;
    if (all == nullptr) {
        PyErr_Clear();
    } else {
        if (PyUnicode_Check(all) &&
            PyUnicode_GET_LENGTH(all) == static_cast<Py_ssize_t>(expected.size())) {
            tableUsable_ = true;
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (PyUnicode_READ_CHAR(all, static_cast<Py_ssize_t>(i)) != expected[i]) {
                    tableUsable_ = false;
                    break;
                }
        }
        Py_DECREF(all);
    }
    // An EBCDIC codec such as cp037 can have a usable table and still fail here, because its byte
    // 0x41 is not "A". An undefined byte fails too, as kNoChar equals no b.
    asciiSelf_ = tableUsable_;
    for (uint32_t b = 0; b < 0x80 && asciiSelf_; ++b) asciiSelf_ = chars_[b] == b;
    return true;
}

PyObject *TextDecoder::Decode(const char *bytes, std::size_t length) const {
    const auto n = static_cast<Py_ssize_t>(length);
    if (!decodes_) return PyBytes_FromStringAndSize(bytes, n);
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    if (tableUsable_) {
        unsigned char high = 0;
        // The OR of the bytes stays below 0x80 only if no byte has its top bit set.
        for (std::size_t i = 0; i < length; ++i) high |= in[i];
        if (high < 0x80 && asciiSelf_) {
            // A maximum of 127 gives one byte per character, which is what lets memcpy fill the
            // str.
            PyObject *text = PyUnicode_New(n, 127);
            if (text != nullptr && n > 0) std::memcpy(PyUnicode_DATA(text), bytes, length);
            return text;
        }
        uint32_t maxChar = 0;
        bool all = true;
        for (std::size_t i = 0; i < length; ++i) {
            const uint32_t c = chars_[in[i]];
            if (c == kNoChar) {
                all = false;
                break;
            }
            // The largest character present sets the storage width, which CPython expects to be no
            // wider than needed: in cp850, 0x81 (U+00FC) fits one byte, 0xC4 (U+2500) takes two.
            if (c > maxChar) maxChar = c;
        }
        if (all) {
            PyObject *text = PyUnicode_New(n, static_cast<Py_UCS4>(maxChar));
            if (text == nullptr) return nullptr;
            const int kind = PyUnicode_KIND(text);
            void *data = PyUnicode_DATA(text);
            for (std::size_t i = 0; i < length; ++i)
                PyUnicode_WRITE(kind, data, static_cast<Py_ssize_t>(i), chars_[in[i]]);
            return text;
        }
    }
    return PyUnicode_Decode(bytes, n, encoding_.c_str(), errors_.c_str());
}

}  // namespace rbpy
