// SPDX-License-Identifier: MIT
// The interface of everything that takes a row's rendered fields: the text formats' row
// writers, and a cell of its own for a caller that renders one field at a time.
#ifndef RBEXPORT_VALUES_FIELD_WRITER_H
#define RBEXPORT_VALUES_FIELD_WRITER_H

#include <concepts>
#include <string_view>

#include "values/text_encoding.h"

namespace rbexport {

// What takes a row's rendered fields, in column order: the text formats' RowFields, a cell of
// its own (RenderField). write(at) writes a text of at most kValueCharsSize
// bytes at at and returns its end.
//   Null()                      a null field
//   Number(text), NumberWith(write)  a number's text: digits, '-', '.', 'e', '+'
//   Plain(text), PlainWith(write)    a string of such bytes and ':' (a date, time, decimal, nan)
//   Text(text)                  any other string, valid UTF-8
//   StoredText(bytes, decoder)  a stored text, to be decoded to UTF-8
template <typename Fields>
concept FieldWriter = requires(Fields &fields, std::string_view text, TextDecoder &decoder,
                               char *(*write)(char *)) {
    fields.Null();
    fields.Number(text);
    fields.Plain(text);
    fields.Text(text);
    fields.StoredText(text, decoder);
    fields.NumberWith(write);
    fields.PlainWith(write);
};

}  // namespace rbexport

#endif
