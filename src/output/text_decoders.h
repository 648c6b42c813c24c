// SPDX-License-Identifier: MIT
// Decoders of the two text column types. Values go to the host in pieces of at most 128 bytes
// held in textBuf: the first through RTN_TEXT, further ones through RTN_TEXT_MORE.
//
// As with the fixed-size types, each decoder fetches what lies in the record and ends in a Pass
// routine, which the read loop also calls when it has taken those bytes from the buffer itself.
#ifndef RBFILTER_OUTPUT_TEXT_DECODERS_H
#define RBFILTER_OUTPUT_TEXT_DECODERS_H

#include <cstdint>
#include <cstring>

#include "input/buffered_stream.h"
#include "output/so_calls.h"
#include "output/stored_forms.h"
#include "proc_data.h"

namespace rbf {

// The field of columns[columnIndex], stored in the record in width bytes (at least 4).
void DecodeText(ProcData *proc);
// A 4-byte descriptor in the record; the text lies at base + 2 * offset, base being the
// record's position less 2. The stream ends right after the descriptor.
void DecodeVarText(uint32_t base, ProcData *proc);

inline constexpr uint32_t kTextPieceMax = RBF_TEXT_PIECE_MAX;

// Bytes kept of a piece of n bytes under each decoder's trimming rule. With last the highest
// index from 1 to n - 1 that is not a space (0 when none), a piece with two or more trailing
// spaces keeps last + 1 bytes (last + 2 in a 128-byte piece) under the COL_TEXT rule and
// last + 2 under the COL_VARTEXT rule; a piece with none or one trailing space is kept whole.
// The two rules on last, which KeptOfText and KeptOfVarText take as found.
constexpr uint32_t KeptOfText(uint32_t last, uint32_t n) {
    if (last + 2 < n) return n == kTextPieceMax ? last + 2 : last + 1;
    return n;
}
constexpr uint32_t KeptOfVarText(uint32_t last, uint32_t n) { return last + 2 < n ? last + 2 : n; }
inline uint32_t TrimText(const char *piece, uint32_t n) {
    return KeptOfText(LastNonSpace(piece, n), n);
}
inline uint32_t TrimVarText(const char *piece, uint32_t n) {
    return KeptOfVarText(LastNonSpace(piece, n), n);
}

// A piece of n bytes (1 to 128) that lies in the data stream's buffer at bytes, room bytes
// before the buffer's end, copied into textBuf, trimmed by the rule of KeptOf and ended with a
// 0; the bytes kept. Where the buffer holds kSpaceBlock bytes from the piece on and the piece
// fits in them, the trim is worked out on the buffer's bytes, which were written long before,
// rather than on the copy just stored, and the copy is one move of kSpaceBlock bytes whatever
// n is, or with byLength (as LastNonSpaceInBlock's) of the 16, 32 or 64 bytes that hold the
// piece (textBuf past the 0 holds whatever follows the piece).
template <uint32_t (*KeptOf)(uint32_t, uint32_t), bool byLength>
inline uint32_t TakePieceInBuffer(ProcData *proc, const uint8_t *bytes, uint32_t n, uint32_t room) {
    char *text = proc->priv.work.textBuf;
    const auto *piece = reinterpret_cast<const char *>(bytes);
    uint32_t kept;
    if (n <= kSpaceBlock && room >= kSpaceBlock) {
        kept = KeptOf(LastNonSpaceInBlock<byLength>(piece, n), n);
        if (!byLength || n > 32) {
            std::memcpy(text, bytes, kSpaceBlock);
        } else if (n > 16) {
            std::memcpy(text, bytes, 32);
        } else {
            std::memcpy(text, bytes, 16);
        }
    } else {
        CopyShort(reinterpret_cast<uint8_t *>(text), bytes, n);
        kept = KeptOf(LastNonSpace(text, n), n);
    }
    text[kept] = '\0';
    return kept;
}

// A COL_TEXT field of one piece, size bytes at bytes in the data stream's buffer (room bytes
// before its end), the stream standing after it; sent through out (so_calls.h).
template <typename Out>
inline void PassShortTextInBuffer(const Out &out, const uint8_t *bytes, uint32_t size,
                                  uint32_t room) {
    if (TextIsNull(bytes[0], bytes[1])) {
        out.Text(nullptr, 0);
        return;
    }
    const uint32_t kept = TakePieceInBuffer<KeptOfText, true>(out.proc, bytes, size, room);
    out.Text(out.proc->priv.work.textBuf, kept);
}

// The pieces after the first of a value, rest bytes in all, each fetched into textBuf, trimmed
// and passed on through RTN_TEXT_MORE.
template <uint32_t (*Trim)(const char *, uint32_t)>
void PassFurtherPieces(ProcData *proc, uint32_t rest);

// The first piece of a value, n bytes in textBuf, trimmed, ended with a 0 and passed on; more
// when further pieces follow.
template <uint32_t (*Trim)(const char *, uint32_t)>
inline void PassFirstPiece(ProcData *proc, uint32_t n, bool more) {
    char *text = proc->priv.work.textBuf;
    const uint32_t kept = Trim(text, n);
    text[kept] = '\0';
    CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(text), kept, uint32_t{more});
}

// The bytes of a COL_TEXT field of size bytes that come in its first piece.
constexpr uint32_t TextFirstPiece(uint32_t size) {
    return size > kTextPieceMax ? kTextPieceMax : size;
}

// A COL_TEXT field of size bytes whose first piece is in textBuf, the data stream standing
// right after that piece.
inline void PassText(ProcData *proc, uint32_t size) {
    const char *text = proc->priv.work.textBuf;
    if (TextIsNull(static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]))) {
        StreamSkipBytes(proc->priv.work.stream, size - TextFirstPiece(size));
        CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(nullptr), uint32_t{0},
                          uint32_t{0});
        return;
    }
    const uint32_t first = TextFirstPiece(size);
    PassFirstPiece<TrimText>(proc, first, size > first);
    if (size > first) PassFurtherPieces<TrimText>(proc, size - first);
}

// A COL_VARTEXT field whose text is fetched where it lies in the data file, the stream put
// back after the descriptor.
void PassVarTextFromFile(ProcData *proc, uint32_t base, VarTextDescriptor descriptor);

// A COL_VARTEXT field from its descriptor, the data stream standing right after it.
inline void PassVarText(ProcData *proc, uint32_t base, VarTextDescriptor descriptor) {
    const BufferedStream *stream = proc->priv.work.stream;
    const VarTextForm form = VarTextFormOf(descriptor.length);

    // A text of one piece that lies in the buffer, the stream standing inside it too: the seek
    // there and the seek back would both stay in the buffer, call no host operation and leave
    // the stream as it stands, so the bytes are taken from where they lie.
    const uint32_t need = form == VarTextForm::Raw4    ? 4u
                          : form == VarTextForm::Empty ? 0u
                                                       : static_cast<uint32_t>(descriptor.length);
    if (stream->unread > 0 && need <= kTextPieceMax) {
        const int32_t at = BufferIndexOf(stream, VarTextStart(base, descriptor.offset));
        if (at >= 0 && static_cast<uint32_t>(at) + need <= stream->filled) {
            const uint8_t *bytes = stream->buffer + at;
            char *text = proc->priv.work.textBuf;
            uint32_t kept = 0;
            if (form == VarTextForm::Bytes) {
                kept = TakePieceInBuffer<KeptOfVarText, false>(
                    proc, bytes, need, kStreamBufferSize - static_cast<uint32_t>(at));
            } else {
                if (form == VarTextForm::Raw4 && !VarTextRaw4IsEmpty(bytes[0])) {
                    std::memcpy(text, bytes, 4);
                    kept = 4;
                }
                text[kept] = '\0';
            }
            CallSo<SoTextRtn>(proc, RTN_TEXT, static_cast<const char *>(text), kept, uint32_t{0});
            return;
        }
    }
    PassVarTextFromFile(proc, base, descriptor);
}

}  // namespace rbf

#endif
