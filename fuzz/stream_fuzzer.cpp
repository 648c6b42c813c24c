// SPDX-License-Identifier: MIT
// The buffered stream against a model of byte positions: random fetches, multi-byte reads,
// tells and seeks (modes 0, 1, 2 and others) over an in-memory host file that may move between
// calls, deliver short reads or fail.
//
//   u16 file size | file bytes | u16 where the host file stands at first | operations
//
// While no host operation has been made to fail, the model is exact: a fetch gives the file's
// byte at the model position or -1 past the end, every fetch moves the position on by one,
// StreamTell reports the model position, seeks land where their mode says, and multi-byte
// reads give what single fetches give. Once a fault has been injected, what still holds is
// checked: a fetched byte is the file's byte just before the new position (unless a host Seek
// failed, which lets a refill read elsewhere), a fetch that finds nothing moves the position on
// by one, a multi-byte read writes no more than its size, and a seek lands on its target or,
// in mode 2, leaves the stream where it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"
#include "input/buffered_stream.h"
#include "mem_host_file.h"
#include "platform/global_memory.h"

namespace {

using rbtest::MemFile;
using rbtest::MemFileSystem;
using rbtest::OpKind;

constexpr int kMaxOps = 256;

// Positions are 32-bit, as the stream's: a run of fetches past the end may carry the position
// round past 2^32, and the model keeps the whole count so that such fetches still lie past the
// end, as they do for the stream, while StreamTell reports the low 32 bits.
struct Model {
    std::vector<uint8_t> file;
    uint64_t pos = 0;
    bool exact = true;        // no host operation has been made to fail
    bool seekFailed = false;  // a host Seek has been made to fail

    int ByteAt(uint64_t at) const { return at < file.size() ? file[at] : -1; }
    uint32_t Tell() const { return static_cast<uint32_t>(pos); }
};

void Fetch(BufferedStream *stream, Model &m) {
    const int got = rbf::StreamGetByte(stream);
    const uint32_t now = rbf::StreamTell(stream);
    if (m.exact) {
        CHECK(got == m.ByteAt(m.pos));
        CHECK(now == m.Tell() + 1);
        ++m.pos;
        return;
    }
    if (got >= 0) {
        if (!m.seekFailed) CHECK(got == m.ByteAt(now - 1u));
        m.pos = now;
    } else {
        CHECK(got == -1);
        CHECK(now == m.Tell() + 1);
        ++m.pos;
    }
}

// A seek in any mode; the mode-2 target is what the host file reports for its end plus offset.
void Seek(BufferedStream *stream, Model &m, uint32_t offset, int16_t mode) {
    const int16_t status = rbf::StreamSeek(stream, offset, mode);
    const uint32_t now = rbf::StreamTell(stream);
    CHECK(status == 0 || status == -1);
    if (mode == 2) {
        const int64_t end = static_cast<int64_t>(m.file.size()) + static_cast<int32_t>(offset);
        const bool reachable = end >= 0;
        const uint32_t target = static_cast<uint32_t>(end);
        if (m.exact) {
            CHECK(status == (reachable ? 0 : -1));
            CHECK(now == (reachable ? target : m.Tell()));
        } else {
            CHECK(now == m.Tell() || (reachable && now == target));
            if (status == 0) CHECK(now == target);
        }
        if (status != 0 && now == m.Tell()) return;  // the stream did not move
    } else {
        const uint32_t target = mode == 1 ? m.Tell() + offset : offset;
        CHECK(now == target);
        if (m.exact) CHECK(status == 0);
    }
    m.pos = now;
}

// After a read of n bytes: the position moved on by n. Once a fault has been injected a refill
// that succeeds again starts over where the failed one stood, so only the new place is taken.
void Moved(BufferedStream *stream, Model &m, uint32_t n) {
    const uint32_t now = rbf::StreamTell(stream);
    if (m.exact) {
        CHECK(now == m.Tell() + n);
        m.pos += n;
    } else {
        m.pos = now;
    }
}

void Several(BufferedStream *stream, Model &m, Reader &in) {
    const uint8_t what = in.U8();
    switch (what % 3) {
        case 0: {
            const uint32_t n = in.U16() % 300;
            std::vector<uint8_t> got(n + 1, 0xA5);
            rbf::StreamGetBytes(stream, got.data(), n);
            CHECK(got[n] == 0xA5);  // nothing written past the n bytes
            if (m.exact)
                for (uint32_t i = 0; i < n; ++i)
                    CHECK(got[i] == static_cast<uint8_t>(m.ByteAt(m.pos + i)));
            Moved(stream, m, n);
            break;
        }
        case 1: {
            const uint32_t n = in.U16() % 5000;
            rbf::StreamSkipBytes(stream, n);
            Moved(stream, m, n);
            break;
        }
        default: {
            const int k = in.U8() % 4 + 1;
            const uint32_t got = rbf::StreamGetNumber(stream, k);
            if (m.exact) {
                uint32_t want = 0;
                for (int i = 0; i < k; ++i)
                    want += static_cast<uint32_t>(m.ByteAt(m.pos + i)) << (8 * i);
                CHECK(got == want);
            }
            Moved(stream, m, static_cast<uint32_t>(k));
            break;
        }
    }
}

void HostEvent(MemFile &file, Model &m, Reader &in) {
    const uint8_t what = in.U8();
    switch (what % 5) {
        case 0:
        case 1:
        case 2: {
            static constexpr OpKind kKinds[3] = {OpKind::Read, OpKind::Tell, OpKind::Seek};
            const OpKind kind = kKinds[what % 5];
            const uint8_t nth = in.U8();
            file.FailNth(kind, nth == 0 ? 0 : file.Count(kind) + nth, -1,
                         (what & 0x80) ? std::optional<uint32_t>(0xFFFFFFFFu) : std::nullopt);
            m.exact = false;
            if (kind == OpKind::Seek) m.seekFailed = true;
            break;
        }
        case 3: file.SetPosition(in.U16()); break;  // the host moves its file between calls
        default: file.SetMaxRead(in.U8()); break;   // 0: no limit
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, std::size_t size) {
    Reader in(bytes, size);
    Model m;
    m.file = in.Bytes(in.U16());
    const long live = rbf::platform::LiveAllocations();
    MemFileSystem fs;
    fs.SetLogging(false);
    fs.Add("DATA2.RBF", m.file);
    fs.Config("DATA2.RBF").startPosition = in.U16();
    MemFile &file = fs.OpenHostSide("DATA2.RBF");
    BufferedStream *stream = rbf::StreamCreate(file.host());
    CHECK(stream != nullptr);
    CHECK(rbf::StreamTell(stream) == 0);

    for (int ops = 0; ops < kMaxOps && !in.done(); ++ops) {
        switch (in.U8() % 9) {
            case 0: Fetch(stream, m); break;
            case 1:
                for (int n = in.U8() + 1; n > 0; --n) Fetch(stream, m);
                break;
            case 2: CHECK(rbf::StreamTell(stream) == m.Tell()); break;
            case 3: {
                const uint8_t form = in.U8();  // mostly near the file, sometimes anywhere
                Seek(stream, m, form < 0xC0 ? in.U16() : in.U32(), 0);
                break;
            }
            case 4:
                Seek(stream, m, static_cast<uint32_t>(static_cast<int16_t>(in.U16())), 1);
                break;
            case 5:
                Seek(stream, m, static_cast<uint32_t>(static_cast<int16_t>(in.U16())), 2);
                break;
            case 6: {
                const int16_t mode = static_cast<int16_t>(in.U16());  // any other: absolute
                Seek(stream, m, in.U16(), mode == 1 || mode == 2 ? 0 : mode);
                break;
            }
            case 7: Several(stream, m, in); break;
            default: HostEvent(file, m, in); break;
        }
    }
    CHECK(rbf::StreamRelease(stream) == file.host());
    CHECK(file.closeCount() == 0);
    CHECK(rbf::platform::LiveAllocations() == live);
    return 0;
}
