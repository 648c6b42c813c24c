// SPDX-License-Identifier: MIT
// Text field decoders.
//
// COL_TEXT: width bytes in the record (at least 4), text padded with spaces; FF FF first is null.
// COL_VARTEXT descriptor: 0-1 u16 word offset from byte 8 of the record | 2-3 i16 length.
//   length 4: four bytes untrimmed (empty when the first is 0xFF); 0 or below: empty.
//
// Trimming works piece by piece. With last the highest index from 1 to n - 1 that is not a
// space (0 when none), a piece with two or more trailing spaces keeps last + 1 bytes
// (last + 2 in a 128-byte piece) under the COL_TEXT rule and last + 2 under the COL_VARTEXT
// rule; a piece with none or one trailing space is kept whole.
#include "output/text_decoders.h"

#include <cstring>

#include "input/buffered_stream.h"
#include "output/so_calls.h"
#include "output/stored_forms.h"

namespace rbf {
namespace {

constexpr uint32_t kPieceMax = RBF_TEXT_PIECE_MAX;

// Cuts a value of size bytes into pieces: reads each into textBuf, trims it and passes it on.
// The first piece has been read by the caller when firstRead is set.
template <uint32_t (*Trim)(const char *, uint32_t)>
void PassPieces(ProcData *proc, int32_t size, bool firstRead) {
    BufferedStream *stream = proc->priv.work.stream;
    char *text = proc->priv.work.textBuf;
    uint32_t piece = size > static_cast<int32_t>(kPieceMax) ? kPieceMax
                     : size > 0                             ? static_cast<uint32_t>(size)
                                                            : 0;
    uint32_t rest =
        size > static_cast<int32_t>(kPieceMax) ? static_cast<uint32_t>(size) - kPieceMax : 0;
    bool more = rest > 0;
    if (!firstRead) StreamGetBytes(stream, reinterpret_cast<uint8_t *>(text), piece);
    uint32_t kept = Trim(text, piece);
    text[kept] = '\0';
    CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(text), kept, uint32_t{more});
    while (more) {
        if (rest > kPieceMax) {
            piece = kPieceMax;
            rest -= kPieceMax;
        } else {
            piece = rest;
            rest = 0;
            more = false;
        }
        StreamGetBytes(stream, reinterpret_cast<uint8_t *>(text), piece);
        kept = Trim(text, piece);
        text[kept] = '\0';
        CallSo<SoTextMoreRtn>(proc, RTN_TEXT_MORE, static_cast<const char *>(text), kept,
                              uint32_t{more});
    }
}

}  // namespace

uint32_t TrimText(const char *piece, uint32_t n) {
    uint32_t last = LastNonSpace(piece, n);
    if (last + 2 < n) return n == kPieceMax ? last + 2 : last + 1;
    return n;
}

uint32_t TrimVarText(const char *piece, uint32_t n) {
    uint32_t last = LastNonSpace(piece, n);
    return last + 2 < n ? last + 2 : n;
}

void DecodeText(ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    char *text = proc->priv.work.textBuf;
    const auto size = static_cast<int32_t>(
        StoredFieldSize(COL_TEXT, proc->priv.section.columns[proc->priv.work.columnIndex].width));

    uint32_t first =
        size > static_cast<int32_t>(kPieceMax) ? kPieceMax : static_cast<uint32_t>(size);
    StreamGetBytes(stream, reinterpret_cast<uint8_t *>(text), first);
    if (TextIsNull(static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]))) {
        StreamSkipBytes(stream, static_cast<uint32_t>(size) - first);
        CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(nullptr), uint32_t{0},
                          uint32_t{0});
        return;
    }
    PassPieces<TrimText>(proc, size, true);
}

void DecodeVarText(uint32_t base, ProcData *proc) {
    BufferedStream *stream = proc->priv.work.stream;
    char *text = proc->priv.work.textBuf;
    uint16_t offset;
    int16_t length;
    if (stream->unread >= static_cast<int32_t>(kVarTextDescriptorSize)) {
        const VarTextDescriptor descriptor = ParseVarTextDescriptor(stream->nextByte);
        offset = descriptor.offset;
        length = descriptor.length;
        stream->nextByte += kVarTextDescriptorSize;
        stream->unread -= static_cast<int32_t>(kVarTextDescriptorSize);
    } else {
        offset = static_cast<uint16_t>(StreamGetNumber(stream, 2));
        length = static_cast<int16_t>(StreamGetNumber(stream, 2));
    }
    const VarTextForm form = VarTextFormOf(length);

    // A text of one piece that lies in the buffer, the stream standing inside it too: the seek
    // there and the seek back would both stay in the buffer, call no host operation and leave
    // the stream as it stands, so the bytes are taken from where they lie.
    const uint32_t need = form == VarTextForm::Raw4    ? 4u
                          : form == VarTextForm::Empty ? 0u
                                                       : static_cast<uint32_t>(length);
    if (stream->unread > 0 && need <= kPieceMax) {
        const int32_t at = BufferIndexOf(stream, VarTextStart(base, offset));
        if (at >= 0 && static_cast<uint32_t>(at) + need <= stream->filled) {
            const uint8_t *bytes = stream->buffer + at;
            uint32_t kept = 0;
            if (form == VarTextForm::Raw4) {
                if (!VarTextRaw4IsEmpty(bytes[0])) {
                    std::memcpy(text, bytes, 4);
                    kept = 4;
                }
            } else {
                CopyShort(reinterpret_cast<uint8_t *>(text), bytes, need);
                kept = TrimVarText(text, need);
            }
            text[kept] = '\0';
            CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(text), kept, uint32_t{0});
            return;
        }
    }

    uint32_t back = StreamTell(stream);
    StreamSeekTo(stream, VarTextStart(base, offset));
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
        PassPieces<TrimVarText>(proc, length, false);
    }
    StreamSeekTo(stream, back);
}

}  // namespace rbf
