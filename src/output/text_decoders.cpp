// SPDX-License-Identifier: MIT
// Text field decoders.
//
// COL_TEXT: width bytes in the record (at least 4), text padded with spaces; FF FF first is null.
// COL_VARTEXT descriptor: 0-1 u16 word offset from byte 8 of the record | 2-3 i16 length.
//   length 4: four bytes untrimmed (empty when the first is 0xFF); 0 or below: empty.
//
// Trimming works piece by piece (TrimText, TrimVarText).
#include "output/text_decoders.h"

#include <cstring>

#include "input/buffered_stream.h"
#include "output/so_calls.h"
#include "output/stored_forms.h"

namespace rbf {

template <uint32_t (*Trim)(const char *, uint32_t)>
void PassFurtherPieces(ProcData *proc, uint32_t rest) {
    BufferedStream *stream = proc->priv.work.stream;
    char *text = proc->priv.work.textBuf;
    bool more = true;
    while (more) {
        uint32_t piece;
        if (rest > kTextPieceMax) {
            piece = kTextPieceMax;
            rest -= kTextPieceMax;
        } else {
            piece = rest;
            rest = 0;
            more = false;
        }
        StreamGetBytes(stream, reinterpret_cast<uint8_t *>(text), piece);
        const uint32_t kept = Trim(text, piece);
        text[kept] = '\0';
        CallSo<SoTextMoreRtn>(proc, RTN_TEXT_MORE, static_cast<const char *>(text), kept,
                              uint32_t{more});
    }
}

template void PassFurtherPieces<TrimText>(ProcData *proc, uint32_t rest);
template void PassFurtherPieces<TrimVarText>(ProcData *proc, uint32_t rest);

namespace {

// A value of size bytes (none when size is 0 or below) fetched and passed on in pieces.
template <uint32_t (*Trim)(const char *, uint32_t)>
void PassPieces(ProcData *proc, int32_t size) {
    const uint32_t piece = size > static_cast<int32_t>(kTextPieceMax) ? kTextPieceMax
                           : size > 0                                 ? static_cast<uint32_t>(size)
                                                                      : 0;
    const bool more = size > static_cast<int32_t>(kTextPieceMax);
    StreamGetBytes(proc->priv.work.stream, reinterpret_cast<uint8_t *>(proc->priv.work.textBuf),
                   piece);
    PassFirstPiece<Trim>(proc, piece, more);
    if (more) PassFurtherPieces<Trim>(proc, static_cast<uint32_t>(size) - piece);
}

}  // namespace

void DecodeText(ProcData *proc) {
    const uint32_t size =
        StoredFieldSize(COL_TEXT, proc->priv.section.columns[proc->priv.work.columnIndex].width);
    StreamGetBytes(proc->priv.work.stream, reinterpret_cast<uint8_t *>(proc->priv.work.textBuf),
                   TextFirstPiece(size));
    PassText(proc, size);
}

void DecodeVarText(uint32_t base, ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    VarTextDescriptor descriptor;
    if (stream->unread >= static_cast<int32_t>(kVarTextDescriptorSize)) {
        descriptor = ParseVarTextDescriptor(stream->nextByte);
        stream->nextByte += kVarTextDescriptorSize;
        stream->unread -= static_cast<int32_t>(kVarTextDescriptorSize);
    } else {
        descriptor.offset = static_cast<uint16_t>(StreamGetNumber(stream, 2));
        descriptor.length = static_cast<int16_t>(StreamGetNumber(stream, 2));
    }
    PassVarText(proc, base, descriptor);
}

void PassVarTextFromFile(ProcData *proc, uint32_t base, VarTextDescriptor descriptor) {
    BufferedStream *stream = proc->priv.work.stream;
    char *text = proc->priv.work.textBuf;
    const VarTextForm form = VarTextFormOf(descriptor.length);
    const uint32_t back = StreamTell(stream);
    StreamSeekTo(stream, VarTextStart(base, descriptor.offset));
    if (form == VarTextForm::Raw4) {
        uint32_t kept = 0;
        uint8_t firstByte = static_cast<uint8_t>(StreamGetByte(stream));
        if (!VarTextRaw4IsEmpty(firstByte)) {
            text[0] = static_cast<char>(firstByte);
            StreamGetBytes(stream, reinterpret_cast<uint8_t *>(text) + 1, 3);
            kept = 4;
        }
        text[kept] = '\0';
        CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(text), kept, uint32_t{0});
    } else {
        PassPieces<TrimVarText>(proc, descriptor.length);
    }
    StreamSeekTo(stream, back);
}

}  // namespace rbf
