// SPDX-License-Identifier: MIT
// rbfilter._rbfilter: the extension module under the Python package rbfilter.
//
// It holds the parts that must be fast and the parts that touch the reader: opening a database
// (_Db), stepping a cursor in batches of rows (_Cursor.fetch) and decoding a whole table into
// columns (_Db.columns). The package's Python files give them their public shape (rbfilter.open,
// Database, Table, the exceptions, to_pandas).
//
// Each batch is decoded in two passes. The first steps the cursor and reads every field into
// plain C++ values with the GIL released; only bytes that the next step would invalidate (texts,
// decimal texts) are copied, into one arena that the batch reuses. The second, with the GIL
// held, makes the Python objects. A damaged row ends the batch: the rows before it are
// delivered, and the next fetch raises.
#include <Python.h>
#include <datetime.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "encodings/detect.h"
#include "rbfilter_reader.h"
#include "rbfilter_version.h"
#include "text_decoder.h"

namespace py = pybind11;

namespace rbpy {

#ifdef RBFILTER_PY_SQLITE
void AddSqliteExport(py::module_ &m);  // sqlite_export.cpp
#endif
#ifdef RBFILTER_PY_XLSX
void AddXlsxExport(py::module_ &m);  // xlsx_export.cpp
#endif

namespace {

// decimal.Decimal, the package's exception maker and its marker types of the values that
// datetime cannot hold, fetched once at import.
PyObject *gDecimalType = nullptr;
PyObject *gMakeError = nullptr;
PyObject *gJulianDayType = nullptr;
PyObject *gEndOfDay = nullptr;

constexpr int32_t kJulianDayOfUnixEpoch = 2440588;
constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kNanosPerDay = 86400 * kNanosPerSecond;
constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
// datetime64[ns] reaches 1677-09-21 to 2262-04-11: whole days from the epoch within +-106751.
constexpr int64_t kDatetime64DayLimit = 106751;
// The reader's decimal text: a sign, 16 digits, a point and a leading 0, and its NUL.
constexpr std::size_t kDecimalTextSize = 20;
// Rows that to_pandas decodes at a time (its texts copied, then turned into objects).
constexpr std::size_t kChunkRows = 8192;

// One object for each distinct text (a str or bytes, or a Decimal from a decimal's text), shared
// by every row of every frame of a database that holds that text, as pandas' CSV parser shares
// its strings within a file: a column of repeated names holds each name once, and a table
// whose names are those of the tables before it makes none anew. The objects are immutable, so
// sharing them changes no value. The store holds a reference to each object until the database
// is closed; when it would grow, the objects that nothing else holds any more are dropped first,
// so that it holds no more than the objects that frames still use and as many again. Used with
// the GIL held, by one decode at a time (ObjectStores::Take).
class SharedObjects {
public:
    SharedObjects() = default;
    SharedObjects(const SharedObjects &) = delete;
    SharedObjects &operator=(const SharedObjects &) = delete;
    ~SharedObjects() { Clear(); }

    // Texts longer than this are never kept (each is kept in a block of kBlock bytes).
    static constexpr std::size_t kMaxKept = 4096;

    // A new reference to the object of text, made by make(text) (a new reference, or NULL with
    // a Python error set) when the store does not hold it yet; hash is Hash(text). found says
    // whether it was held.
    template <typename Make>
    PyObject *Get(std::string_view text, uint64_t hash, bool &found, Make &&make) {
        found = false;
        if (text.size() > kMaxKept) return make(text);
        if (slots_.empty()) Resize(kFirstSlots);
        std::size_t at = Find(text, hash);
        if (slots_[at].object != nullptr) {
            found = true;
            Py_INCREF(slots_[at].object);
            return slots_[at].object;
        }
        PyObject *object = make(text);
        if (object == nullptr) return nullptr;
        // make may have run Python code (a codec of Python's own), but nothing else uses the
        // store meanwhile: the slot found is still free.
        const uint32_t where = Where(object, text);
        if (where == kNotKept) return object;
        Py_INCREF(object);  // the store's own reference
        slots_[at] = Slot{object, static_cast<uint32_t>(hash >> 32), where};
        if (++count_ * 4 > slots_.size() * 3) Rebuild();
        return object;
    }

    // Eight bytes at a time, each word mixed in by a multiplication; the last bytes by loads
    // that stay inside the text.
    static uint64_t Hash(std::string_view text) {
        const char *bytes = text.data();
        const std::size_t n = text.size();
        uint64_t h = 0x9E3779B97F4A7C15ull * (n + 1);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) h = Mix(h, Load<uint64_t>(bytes + i));
        const std::size_t left = n - i;
        uint64_t tail = 0;
        if (n >= 8 && left > 0) tail = Load<uint64_t>(bytes + n - 8) >> (8 * (8 - left));
        else if (left >= 4)
            tail = Load<uint32_t>(bytes) | uint64_t{Load<uint32_t>(bytes + left - 4)} << 32;
        else if (left > 0)
            tail = uint64_t{static_cast<uint8_t>(bytes[0])} |
                   uint64_t{static_cast<uint8_t>(bytes[left / 2])} << 8 |
                   uint64_t{static_cast<uint8_t>(bytes[left - 1])} << 16;
        h = (h ^ tail) * 0x94D049BB133111EBull;
        return h ^ h >> 29;
    }

    // Asks for the slot where a text of this hash is looked for first, ahead of the Get: the
    // store is larger than the cache, and its slots are met in no order. PrefetchText, nearer
    // the Get, asks for the bytes that slot compares with when its hash is this one.
    void Prefetch(uint64_t hash) const {
        if (!slots_.empty()) PrefetchLine(&slots_[Home(hash)]);
    }
    void PrefetchText(uint64_t hash) const {
        if (slots_.empty()) return;
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<uint32_t>(hash >> 32);
        // The first slots of its probe, as far as the first free one.
        const void *bytes = nullptr;
        for (std::size_t i = 0, at = Home(hash); i < 4; ++i, at = (at + 1) & mask) {
            const Slot &slot = slots_[at];
            if (slot.object == nullptr) break;
            if (slot.tag == tag) {
                bytes = slot.where >= kInBytes ? static_cast<const void *>(slot.object)
                                               : Kept(slot.where);
                break;
            }
        }
        if (bytes != nullptr) PrefetchLine(bytes);
    }

    // Drops every object's reference (the GIL held).
    void Clear() {
        for (const Slot &slot : slots_) Py_XDECREF(slot.object);
        std::vector<Slot>().swap(slots_);
        std::vector<std::unique_ptr<char[]>>().swap(blocks_);
        used_ = 0;
        count_ = 0;
    }

private:
    template <typename T>
    static T Load(const char *at) {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    static uint64_t Mix(uint64_t h, uint64_t word) {
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        return h ^ h >> 31;
    }
    // GCC drops a __builtin_prefetch whose address a loop found (it has no effect that GCC
    // keeps), so on x86 the instruction is written out.
    static void PrefetchLine(const void *at) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(at)));
#else
        __builtin_prefetch(at);
#endif
    }

    // 16 bytes: where the text's bytes lie is `where`: the object's own (an ASCII str, whose
    // characters are the stored bytes, or bytes), or a place in the blocks.
    struct Slot {
        PyObject *object = nullptr;  // nullptr: a free slot
        uint32_t tag = 0;            // the hash's high half
        uint32_t where = 0;          // kInStr, kInBytes, or block << 16 | offset
    };
    static constexpr uint32_t kInStr = 0xFFFFFFFF, kInBytes = 0xFFFFFFFE;
    static constexpr uint32_t kNotKept = 0xFFFFFFFD;  // the blocks are full: not held
    static constexpr std::size_t kBlock = 64 * 1024;  // kMaxKept and its length fit in one
    static constexpr std::size_t kMaxBlocks = 0xFFFE;
    static constexpr std::size_t kFirstSlots = 4096;

    static std::string_view OwnText(const Slot &slot) {
        if (slot.where == kInStr)
            return {static_cast<const char *>(PyUnicode_DATA(slot.object)),
                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot.object))};
        return {PyBytes_AS_STRING(slot.object),
                static_cast<std::size_t>(PyBytes_GET_SIZE(slot.object))};
    }
    const char *Kept(uint32_t where) const { return blocks_[where >> 16].get() + (where & 0xFFFF); }
    // A kept text: its length (2 bytes), then its bytes.
    static std::string_view KeptIn(const std::vector<std::unique_ptr<char[]>> &blocks,
                                   uint32_t where) {
        const char *at = blocks[where >> 16].get() + (where & 0xFFFF);
        return {at + 2, Load<uint16_t>(at)};
    }
    std::string_view KeptText(uint32_t where) const { return KeptIn(blocks_, where); }
    std::string_view Text(const Slot &slot) const {
        return slot.where >= kInBytes ? OwnText(slot) : KeptText(slot.where);
    }

    // The object's own bytes where they are the text's, else a copy of the text in the blocks.
    uint32_t Where(PyObject *object, std::string_view text) {
        if (PyUnicode_CheckExact(object) && PyUnicode_IS_COMPACT_ASCII(object) &&
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)) == text.size() &&
            std::memcmp(PyUnicode_DATA(object), text.data(), text.size()) == 0)
            return kInStr;
        if (PyBytes_CheckExact(object) &&
            static_cast<std::size_t>(PyBytes_GET_SIZE(object)) == text.size() &&
            std::memcmp(PyBytes_AS_STRING(object), text.data(), text.size()) == 0)
            return kInBytes;
        return Keep(text);
    }

    uint32_t Keep(std::string_view text) {
        const std::size_t need = text.size() + 2;
        if (blocks_.empty() || kBlock - used_ < need) {
            if (blocks_.size() >= kMaxBlocks) return kNotKept;
            blocks_.push_back(std::make_unique<char[]>(kBlock));
            used_ = 0;
        }
        char *at = blocks_.back().get() + used_;
        const auto length = static_cast<uint16_t>(text.size());
        std::memcpy(at, &length, 2);
        if (!text.empty()) std::memcpy(at + 2, text.data(), text.size());
        const auto where = static_cast<uint32_t>((blocks_.size() - 1) << 16 | used_);
        used_ += need;
        return where;
    }

    // The slot that holds text, or the free slot where it belongs (linear probing in a table
    // of a power of two slots, never more than three quarters full).
    std::size_t Find(std::string_view text, uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<uint32_t>(hash >> 32);
        for (std::size_t at = Home(hash);; at = (at + 1) & mask) {
            const Slot &slot = slots_[at];
            if (slot.object == nullptr) return at;
            if (slot.tag == tag) {
                const std::string_view held = Text(slot);
                if (held.size() == text.size() &&
                    std::memcmp(held.data(), text.data(), text.size()) == 0)
                    return at;
            }
        }
    }

    // A text's first slot: the hash's high bits, as many as the table's size takes, so that
    // the slots can be laid out anew from their tags alone.
    std::size_t Home(uint64_t hash) const { return static_cast<uint32_t>(hash >> 32) >> shift_; }
    void Resize(std::size_t size) {  // a power of two, at most 2^32
        std::vector<Slot>(size).swap(slots_);
        shift_ = 32 - std::countr_zero(size);
    }

    // Three quarters full: the objects that only the store still holds are dropped, and the
    // others laid into a table twice their number or more (the next power of two), their kept
    // texts copied into new blocks when any were dropped.
    void Rebuild() {
        constexpr std::size_t kAhead = 8;
        std::size_t live = 0;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i + kAhead < slots_.size() && slots_[i + kAhead].object != nullptr)
                PrefetchLine(slots_[i + kAhead].object);
            Slot &slot = slots_[i];
            if (slot.object == nullptr) continue;
            if (Py_REFCNT(slot.object) == 1) {
                Py_DECREF(slot.object);  // a str, bytes or Decimal: no code of Python's runs
                slot.object = nullptr;
            } else {
                ++live;
            }
        }
        std::size_t size = kFirstSlots;
        while (live * 8 > size * 3) size *= 2;  // at most three eighths full
        const bool dropped = live < count_;
        std::vector<Slot> old;
        old.swap(slots_);
        Resize(size);
        std::vector<std::unique_ptr<char[]>> oldBlocks;
        if (dropped) {
            oldBlocks.swap(blocks_);
            used_ = 0;
        }
        const std::size_t mask = slots_.size() - 1;
        for (Slot slot : old) {
            if (slot.object == nullptr) continue;
            if (dropped && slot.where < kInBytes) slot.where = Keep(KeptIn(oldBlocks, slot.where));
            std::size_t at = Home(uint64_t{slot.tag} << 32);
            while (slots_[at].object != nullptr) at = (at + 1) & mask;
            slots_[at] = slot;
        }
        count_ = live;
    }

    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;   // bytes taken of the last block
    std::size_t count_ = 0;  // slots in use
    unsigned shift_ = 32;    // 32 less the bits of a slot's number
};

// Whether a column's texts are looked up in the store, by their length: a length class whose
// texts rarely repeat (fewer than one in 8 of the class's first 256 lookups found, or fewer
// than one in 4 of a later 4,096) makes its objects anew for the rest of the table. There a
// lookup, a miss of the cache in a store larger than it, costs more time than the objects it
// saves; short texts repeat far more often than long ones.
class ShareProbe {
public:
    static int Class(std::size_t length) {
        return length < 8 ? 0 : length < 16 ? 1 : length < 32 ? 2 : length < 64 ? 3 : 4;
    }
    bool On(std::size_t length) const { return !classes_[Class(length)].off; }
    bool AnyOn() const {
        for (const State &s : classes_)
            if (!s.off) return true;
        return false;
    }
    void Count(std::size_t length, bool found) {
        State &s = classes_[Class(length)];
        ++s.looked;
        s.found += found;
        if (s.early && s.looked == kEarly) {
            s.off = s.found * kEarlyShare < kEarly;
            s.early = false;
            s.looked = s.found = 0;
        } else if (s.looked == kWindow) {
            s.off = s.found * kShare < kWindow;
            s.looked = s.found = 0;
        }
    }

private:
    struct State {
        uint32_t looked = 0, found = 0;
        bool off = false;
        bool early = true;
    };
    static constexpr uint32_t kEarly = 256, kEarlyShare = 8;
    static constexpr uint32_t kWindow = 4096, kShare = 4;
    State classes_[5];
};

// The stores of a database's texts and decimals, and whether a decode is using them: a second
// decode of the same database at once (another thread, while a codec of Python's own runs)
// shares within its own table only.
struct ObjectStores {
    SharedObjects texts, decimals;
    bool busy = false;
};

// An open database, shared by the _Db object and the cursors taken from it, so that rbr_close
// comes after the last cursor is given back.
struct DbHandle {
    rbr_db *db = nullptr;
    std::string path;                     // the data file, as the system names it
    std::optional<std::string> encoding;  // of texts and names; none: bytes, names as latin-1
    TextDecoder decoder;
    bool closed = false;
    ObjectStores stores;  // the objects shared by its frames' texts and decimals
    ~DbHandle() { rbr_close(db); }

    // A stored name as str, in the database's code page, any byte it lacks replaced.
    py::str Name(const char *name) const {
        const auto n = static_cast<Py_ssize_t>(std::strlen(name));
        PyObject *text = encoding ? PyUnicode_Decode(name, n, encoding->c_str(), "replace")
                                  : PyUnicode_DecodeLatin1(name, n, "replace");
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(text);
    }
};

// Where in a table a failure lies.
struct Place {
    const rbr_table *table = nullptr;
    uint32_t row = 0;       // counted from 1; 0: none
    int column = -1;        // -1: the row as a whole (its place in the chain)
    bool afterRow = false;  // the chain broke after row - 1
    uint32_t position = 0;  // the record's position (of row, or of row - 1 with afterRow); 0: none
    int64_t rowsRead = -1;  // the rows delivered before the failure; -1: not counted
};

// The package's exception for a reader status: rbfilter._errors.make_error picks the class and
// writes the message (the reader's own, or the place and the status's text).
py::object MakeError(const DbHandle &h, int status, const std::string &message,
                     const Place &place = {}, int systemError = 0) {
    py::object table = py::none(), row = py::none(), column = py::none();
    py::object position = py::none(), rowsRead = py::none();
    if (place.table != nullptr) {
        table = h.Name(place.table->name);
        if (place.row > 0) row = py::int_(place.row);
        if (place.column >= 0) column = h.Name(place.table->columns[place.column].name);
        if (place.position > 0) position = py::int_(place.position);
        if (place.rowsRead >= 0) rowsRead = py::int_(place.rowsRead);
    }
    return py::reinterpret_borrow<py::object>(gMakeError)(
        status, py::bytes(message), py::arg("path") = py::bytes(h.path), py::arg("table") = table,
        py::arg("row") = row, py::arg("column") = column, py::arg("after_row") = place.afterRow,
        py::arg("errno") = systemError, py::arg("position") = position,
        py::arg("rows_read") = rowsRead);
}

// Raises the package's exception for a reader status.
[[noreturn]] void Raise(const DbHandle &h, int status, const std::string &message,
                        const Place &place = {}, int systemError = 0) {
    py::object exc = MakeError(h, status, message, place, systemError);
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// What a row gives after its columns: nothing, its record's position (`_position`), or its
// position and its state (`_position`, `_state`).
enum Marks : int { kNoMarks = 0, kPositionMark = 1, kPositionAndState = 2 };

// The names of the reader's row states, by rbr_row_state, made once at import.
PyObject *gStateNames[5] = {};
constexpr int kStateCount = 5;

struct TableRef {
    std::shared_ptr<DbHandle> handle;
    int index = 0;
    const rbr_table *table = nullptr;
};

// How a cursor's decimals come out: per column a scale (0 to 16), and float or Decimal.
struct DecimalOptions {
    std::vector<int> scales;
    bool asFloat = false;
};

// A day that datetime.date cannot hold (a year outside 1 to 9999): its Julian day number, as
// the package's JulianDay, an int.
PyObject *MakeJulianDay(int64_t julian) {
    PyObject *number = PyLong_FromLongLong(julian);
    if (number == nullptr) return nullptr;
    PyObject *value = PyObject_CallOneArg(gJulianDayType, number);
    Py_DECREF(number);
    return value;
}

double Pow10(int scale) {
    static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                         1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    return kPowers[scale];
}

// The decimal's value in units of its last digit.
int64_t DecimalUnits(const rbr_decimal &d) {
    int64_t v = 0;
    for (uint8_t digit : d.digits) v = v * 10 + digit;
    return d.negative ? -v : v;
}

// ------------------------------------------------------------------ rows

// One field of a decoded row: what the getter said and the plain value.
struct Cell {
    int status = RBR_OK;  // RBR_OK, RBR_NULL, or what made the field unreadable
    int64_t i = 0;        // integer, julian day, seconds, decimal units
    double f = 0;         // real, double, decimal as float
    std::size_t at = 0;   // texts and decimal texts: offset in the arena
    uint32_t length = 0;
    int32_t year = 0;
    uint8_t month = 0, day = 0;
};

class Cursor {
public:
    Cursor(TableRef ref, py::object rowType, DecimalOptions decimals, bool timesAsDeltas,
           unsigned flags, int marks)
        : ref_(std::move(ref)), rowType_(std::move(rowType)), decimals_(std::move(decimals)),
          timesAsDeltas_(timesAsDeltas), marks_(marks), recovering_(flags != 0) {
        columns_ = ref_.table->column_count;
        int status = RBR_OK;
        {
            // A recovery cursor walks the chains, and with salvage scans the file, as it opens.
            py::gil_scoped_release release;
            status = rbr_cursor_open(ref_.handle->db, ref_.index, flags, &cursor_);
        }
        if (status != RBR_OK)
            Raise(*ref_.handle, status, rbr_status_text(status), Place{ref_.table});
    }
    ~Cursor() { rbr_cursor_close(cursor_); }
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    // Up to n rows as a list of tuples (or rows of rowType); an empty list at the end.
    py::list Fetch(std::size_t n);
    bool CountShort() const { return rbr_cursor_count_short(cursor_) != 0; }
    uint32_t RowsRead() const { return rowsRead_; }

private:
    // Pass one, without the GIL: up to n rows into cells_; the rows decoded, and how the batch
    // ended (RBR_ROW while rows may follow, RBR_DONE, or RBR_DAMAGED).
    std::size_t DecodeBatch(std::size_t n, int &end);
    void ReadCell(int column, Cell &cell);
    PyObject *MakeValue(int column, const Cell &cell) const;
    [[noreturn]] void RaisePending() const;

    // A damaged row met by a batch, raised by the fetch after the rows before it.
    struct Pending {
        int status;
        Place place;
    };
    // A row's record: its position and state, for the marks after its columns.
    struct Mark {
        uint32_t position;
        int state;
    };

    TableRef ref_;
    py::object rowType_;
    DecimalOptions decimals_;
    bool timesAsDeltas_ = false;  // datetime.timedelta, else datetime.time
    int marks_ = kNoMarks;
    bool recovering_ = false;  // a recovery flag is set: rows have states
    rbr_cursor *cursor_ = nullptr;
    int columns_ = 0;
    std::vector<Cell> cells_;
    std::vector<Mark> rowMarks_;
    // The last row that the chain gave (not salvaged), where a broken chain broke after.
    uint32_t chainRow_ = 0;
    uint32_t chainPosition_ = 0;
    std::string arena_;
    std::optional<Pending> pending_;
    std::unique_ptr<py::error_already_set> pendingPython_;
    bool done_ = false;
    uint32_t rowsRead_ = 0;
    bool busy_ = false;
};

void Cursor::ReadCell(int column, Cell &cell) {
    rbr_cursor *c = cursor_;
    cell = Cell{};
    switch (ref_.table->columns[column].type) {
        case RBR_INTEGER: {
            int32_t v = 0;
            cell.status = rbr_get_integer(c, column, &v);
            cell.i = v;
            break;
        }
        case RBR_REAL: {
            float v = 0;
            cell.status = rbr_get_real(c, column, &v);
            cell.f = v;
            break;
        }
        case RBR_DOUBLE: cell.status = rbr_get_double(c, column, &cell.f); break;
        case RBR_DATE: {
            int32_t julian = 0, year = 0;
            int month = 0, day = 0;
            cell.status = rbr_get_date(c, column, &julian);
            if (cell.status == RBR_OK) rbr_get_date_ymd(c, column, &year, &month, &day);
            cell.i = julian;
            cell.year = year;
            cell.month = static_cast<uint8_t>(month);
            cell.day = static_cast<uint8_t>(day);
            break;
        }
        case RBR_TIME: {
            uint32_t seconds = 0;
            cell.status = rbr_get_time(c, column, &seconds);
            cell.i = seconds;
            break;
        }
        case RBR_DECIMAL: {
            const int scale = decimals_.scales[static_cast<std::size_t>(column)];
            if (decimals_.asFloat) {
                rbr_decimal d{};
                cell.status = rbr_get_decimal(c, column, &d);
                if (cell.status == RBR_OK)
                    cell.f = static_cast<double>(DecimalUnits(d)) / Pow10(scale);
            } else {
                char text[kDecimalTextSize];
                std::size_t length = 0;
                cell.status = rbr_get_decimal_text(c, column, scale, text, sizeof text, &length);
                if (cell.status == RBR_OK) {
                    cell.at = arena_.size();
                    cell.length = static_cast<uint32_t>(length);
                    arena_.append(text, length);
                }
            }
            break;
        }
        default: {  // RBR_TEXT, RBR_VARTEXT
            const char *bytes = nullptr;
            std::size_t length = 0;
            cell.status = rbr_get_text(c, column, &bytes, &length);
            if (cell.status == RBR_OK) {
                cell.at = arena_.size();
                cell.length = static_cast<uint32_t>(length);
                arena_.append(bytes, length);
            }
            break;
        }
    }
}

// Whether every field of a row was read (a value, a null, or not decoded at all).
bool Readable(const Cell *row, std::size_t width) {
    for (std::size_t c = 0; c < width; ++c)
        if (row[c].status != RBR_OK && row[c].status != RBR_NULL &&
            row[c].status != RBR_NOT_DECODED)
            return false;
    return true;
}

std::size_t Cursor::DecodeBatch(std::size_t n, int &end) {
    const auto width = static_cast<std::size_t>(columns_);
    if (cells_.size() < n * width) cells_.resize(n * width);
    if (rowMarks_.size() < n) rowMarks_.resize(n);
    arena_.clear();
    std::size_t rows = 0;
    end = RBR_ROW;
    while (rows < n) {
        const int status = rbr_step(cursor_);
        if (status != RBR_ROW) {
            end = status;
            break;
        }
        // Without a recovery flag every row is a live one of the chain.
        const Mark mark{rbr_cursor_position(cursor_),
                        recovering_ ? rbr_cursor_state(cursor_) : int{RBR_STATE_LIVE}};
        if (mark.state != RBR_STATE_SALVAGED) {
            chainRow_ = rowsRead_ + static_cast<uint32_t>(rows) + 1;
            chainPosition_ = mark.position;
        }
        rowMarks_[rows] = mark;
        Cell *row = cells_.data() + rows * width;
        for (int column = 0; column < columns_; ++column) ReadCell(column, row[column]);
        if (mark.state == RBR_STATE_DELETED && !Readable(row, width)) {
            // A dead record decoded with the table's columns may hold a field that is no
            // stored value (its place written over): its fields are not decoded, as for a dead
            // record whose place holds no whole record, and the table goes on.
            for (std::size_t c = 0; c < width; ++c) row[c].status = RBR_NOT_DECODED;
            rowMarks_[rows].state = RBR_STATE_DEAD_UNREAD;
        }
        ++rows;
    }
    return rows;
}

PyObject *Cursor::MakeValue(int column, const Cell &cell) const {
    // A dead record whose fields are not decoded gives None for each: its state says so.
    if (cell.status == RBR_NULL || cell.status == RBR_NOT_DECODED) Py_RETURN_NONE;
    switch (ref_.table->columns[column].type) {
        case RBR_INTEGER: return PyLong_FromLongLong(cell.i);
        case RBR_REAL:
        case RBR_DOUBLE: return PyFloat_FromDouble(cell.f);
        case RBR_DATE:
            if (cell.year >= 1 && cell.year <= 9999)
                return PyDate_FromDate(cell.year, cell.month, cell.day);
            return MakeJulianDay(cell.i);
        case RBR_TIME:
            if (timesAsDeltas_) return PyDelta_FromDSU(0, static_cast<int>(cell.i), 0);
            if (cell.i < 86400)
                return PyTime_FromTime(static_cast<int>(cell.i / 3600),
                                       static_cast<int>(cell.i / 60 % 60),
                                       static_cast<int>(cell.i % 60), 0);
            // 86400, the end of the day, has no datetime.time: the package's END_OF_DAY.
            Py_INCREF(gEndOfDay);
            return gEndOfDay;
        case RBR_DECIMAL: {
            if (decimals_.asFloat) return PyFloat_FromDouble(cell.f);
            PyObject *text = PyUnicode_FromStringAndSize(arena_.data() + cell.at, cell.length);
            if (text == nullptr) return nullptr;
            PyObject *value = PyObject_CallOneArg(gDecimalType, text);
            Py_DECREF(text);
            return value;
        }
        default: return ref_.handle->decoder.Decode(arena_.data() + cell.at, cell.length);
    }
}

py::list Cursor::Fetch(std::size_t n) {
    if (ref_.handle->closed) throw py::value_error("the database is closed");
    if (busy_)
        throw std::runtime_error("the rows of this iterator are being read by another thread");
    if (pending_) RaisePending();
    if (pendingPython_) {
        std::unique_ptr<py::error_already_set> error = std::move(pendingPython_);
        error->restore();
        throw py::error_already_set();
    }
    py::list out;
    if (done_ || n == 0) return out;
    busy_ = true;
    std::size_t rows = 0;
    int end = RBR_ROW;
    {
        py::gil_scoped_release release;
        rows = DecodeBatch(n, end);
    }
    busy_ = false;
    if (end != RBR_ROW) done_ = true;
    if (end != RBR_ROW && end != RBR_DONE) {
        // The chain broke after the rows of this batch: they are delivered, the next fetch
        // raises.
        pending_ = Pending{end, Place{ref_.table, chainRow_ + 1, -1, true, chainPosition_,
                                      rowsRead_ + static_cast<int64_t>(rows)}};
    }

    const auto width = static_cast<std::size_t>(columns_);
    const auto outWidth = width + static_cast<std::size_t>(marks_);
    PyTypeObject *rowType =
        rowType_.is_none() ? nullptr : reinterpret_cast<PyTypeObject *>(rowType_.ptr());
    std::vector<PyObject *> values(outWidth);
    auto drop = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) Py_DECREF(values[k]);
    };
    for (std::size_t r = 0; r < rows; ++r) {
        const Cell *row = cells_.data() + r * width;
        const Mark &mark = rowMarks_[r];
        for (std::size_t c = 0; c < width; ++c) {
            if (row[c].status != RBR_OK && row[c].status != RBR_NULL &&
                row[c].status != RBR_NOT_DECODED) {
                // A field that cannot be read ends the table at its row: the rows before it
                // are delivered, and it raises (now, or at the next fetch).
                drop(c);
                pending_ =
                    Pending{row[c].status, Place{ref_.table, rowsRead_ + 1, static_cast<int>(c),
                                                 false, mark.position, rowsRead_}};
                done_ = true;
                if (out.empty()) RaisePending();
                return out;
            }
            PyObject *value = MakeValue(static_cast<int>(c), row[c]);
            if (value == nullptr) {
                // A text the codec refuses: the rows before it are delivered, and its error
                // is raised at the next fetch.
                drop(c);
                done_ = true;
                if (out.empty()) throw py::error_already_set();
                pendingPython_ = std::make_unique<py::error_already_set>();
                return out;
            }
            values[c] = value;
        }
        if (marks_ != kNoMarks) {
            values[width] = PyLong_FromUnsignedLong(mark.position);
            if (values[width] == nullptr) {
                drop(width);
                throw py::error_already_set();
            }
        }
        if (marks_ == kPositionAndState) {
            PyObject *state =
                gStateNames[mark.state >= 0 && mark.state < kStateCount ? mark.state : 0];
            Py_INCREF(state);
            values[width + 1] = state;
        }
        PyObject *tuple = rowType != nullptr
                              ? rowType->tp_alloc(rowType, static_cast<Py_ssize_t>(outWidth))
                              : PyTuple_New(static_cast<Py_ssize_t>(outWidth));
        if (tuple == nullptr) {
            drop(outWidth);
            throw py::error_already_set();
        }
        for (std::size_t c = 0; c < outWidth; ++c)
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(c), values[c]);
        out.append(py::reinterpret_steal<py::object>(tuple));
        ++rowsRead_;
    }
    if (out.empty() && pending_) RaisePending();
    return out;
}

void Cursor::RaisePending() const {
    Raise(*ref_.handle, pending_->status, rbr_status_text(pending_->status), pending_->place);
}

// ------------------------------------------------------------------ columns

// A field whose Python object is made after the decode: texts, decimal texts, dates as objects.
struct ObjectCell {
    int32_t status = RBR_NULL;
    int32_t julian = 0;
    int32_t year = 0;
    std::size_t at = 0;
    uint32_t length = 0;
    uint8_t month = 0, day = 0;
};

enum class Sink : uint8_t { Int32, Float32, Float64, DateNanos, TimeNanos, Objects };

struct ColumnPlan {
    int type = 0;
    Sink sink = Sink::Objects;
    py::array values;  // int32, float32, float64, int64 or object
    py::array mask;    // Int32 only (hasMask): true where null
    bool hasMask = false;
    uint64_t coerced = 0;  // DateNanos: the days made NaT (dates='coerce')
    std::vector<ObjectCell> cells;
    SharedObjects *shared = nullptr;  // Objects of texts and decimals: the store they share
    ShareProbe probe;                 // which of the column's texts are looked up there
};

// The first field that stops the decode of a whole table.
struct DecodeFailure {
    int status = RBR_OK;  // a reader status; 0 with outOfRange for a date datetime64 cannot hold
    bool outOfRange = false;
    uint32_t row = 0;
    int column = -1;
    int64_t julian = 0;
    bool afterRow = false;  // the chain broke after row - 1
    uint32_t position = 0;  // the record of row (or of row - 1 with afterRow)
};

class ColumnDecoder {
public:
    // rows: the rows to decode; total: the rows the cursor gives (rows less than total: a limit).
    ColumnDecoder(const TableRef &ref, DecimalOptions decimals, bool datesAsObjects,
                  bool coerceDates, std::size_t rows, std::size_t total, unsigned flags, int marks)
        : ref_(ref), decimals_(std::move(decimals)), coerceDates_(coerceDates), rows_(rows),
          total_(total), recovering_(flags != 0) {
        const int count = ref.table->column_count;
        if (marks != kNoMarks) positions_ = py::array_t<int64_t>(static_cast<py::ssize_t>(rows));
        if (marks == kPositionAndState)
            states_ = py::array_t<int8_t>(static_cast<py::ssize_t>(rows));
        plans_.resize(static_cast<std::size_t>(count));
        const auto n = static_cast<py::ssize_t>(rows);
        for (int c = 0; c < count; ++c) {
            ColumnPlan &plan = plans_[static_cast<std::size_t>(c)];
            plan.type = ref.table->columns[c].type;
            switch (plan.type) {
                case RBR_INTEGER:
                    plan.sink = Sink::Int32;
                    plan.values = py::array_t<int32_t>(n);
                    plan.mask = py::array_t<bool>(n);
                    plan.hasMask = true;
                    break;
                case RBR_REAL:
                    plan.sink = Sink::Float32;
                    plan.values = py::array_t<float>(n);
                    break;
                case RBR_DOUBLE:
                    plan.sink = Sink::Float64;
                    plan.values = py::array_t<double>(n);
                    break;
                case RBR_TIME:
                    plan.sink = Sink::TimeNanos;
                    plan.values = py::array_t<int64_t>(n);
                    break;
                case RBR_DATE:
                    plan.sink = datesAsObjects ? Sink::Objects : Sink::DateNanos;
                    if (!datesAsObjects) plan.values = py::array_t<int64_t>(n);
                    break;
                case RBR_DECIMAL:
                    plan.sink = decimals_.asFloat ? Sink::Float64 : Sink::Objects;
                    if (decimals_.asFloat) plan.values = py::array_t<double>(n);
                    break;
                default: plan.sink = Sink::Objects; break;
            }
            if (plan.sink == Sink::Objects) {
                plan.values = py::array(py::dtype("O"), n);
                plan.cells.resize(std::min(rows, kChunkRows));
            }
        }
    }

    // Without the GIL: steps the cursor over rows from to at most to; the row it reached (less
    // than `to` when the table ended).
    std::size_t Decode(rbr_cursor *cursor, std::size_t from, std::size_t to,
                       DecodeFailure &failure);
    // With the GIL: the Python objects of those rows' object columns; false with a Python error
    // set.
    bool MakeObjects(std::size_t from, std::size_t to);
    std::vector<ColumnPlan> &plans() { return plans_; }

private:
    bool ReadField(rbr_cursor *cursor, int c, std::size_t r, DecodeFailure &failure);
    bool ReadDeadRow(rbr_cursor *cursor, std::size_t r, DecodeFailure &failure);
    void MarkNotDecoded(std::size_t r);
    std::string_view ArenaText(const ObjectCell &cell) const {
        return {arena_.data() + cell.at, cell.length};
    }

    const TableRef &ref_;
    DecimalOptions decimals_;
    bool coerceDates_;  // a day datetime64[ns] cannot hold becomes NaT, counted in `coerced`
    std::size_t rows_;
    std::size_t total_;
    bool recovering_;  // a recovery flag is set: rows have states
    std::vector<ColumnPlan> plans_;
    // Each row's record position and state (`_position`, `_state`), when asked for.
    py::array positions_, states_;
    int64_t *positionData_ = nullptr;
    int8_t *stateData_ = nullptr;
    // The last row that the chain gave (not salvaged), where a broken chain broke after.
    uint32_t chainRow_ = 0;
    uint32_t chainPosition_ = 0;
    std::string arena_;
    std::vector<uint64_t> hashes_;  // MakeObjects: the hash of each row's text in one column
    std::size_t chunkStart_ = 0;    // the row of cells[0]
    // Raw pointers into the arrays, taken with the GIL held, written without it.
    std::vector<void *> data_;
    std::vector<bool *> masks_;
    friend py::tuple DecodeColumns(const TableRef &, DecimalOptions, bool, bool,
                                   std::optional<int64_t>, unsigned, int);
};

bool ColumnDecoder::ReadField(rbr_cursor *cursor, int c, std::size_t r, DecodeFailure &failure) {
    ColumnPlan &plan = plans_[static_cast<std::size_t>(c)];
    void *data = data_[static_cast<std::size_t>(c)];
    int status = RBR_OK;
    switch (plan.sink) {
        case Sink::Int32: {
            int32_t v = 0;
            status = rbr_get_integer(cursor, c, &v);
            static_cast<int32_t *>(data)[r] = status == RBR_OK ? v : 0;
            masks_[static_cast<std::size_t>(c)][r] = status != RBR_OK;
            break;
        }
        case Sink::Float32: {
            float v = 0;
            status = rbr_get_real(cursor, c, &v);
            static_cast<float *>(data)[r] = status == RBR_OK ? v : std::nanf("");
            break;
        }
        case Sink::Float64: {
            double v = 0;
            if (plan.type == RBR_DOUBLE) {
                status = rbr_get_double(cursor, c, &v);
            } else {
                rbr_decimal d{};
                status = rbr_get_decimal(cursor, c, &d);
                if (status == RBR_OK)
                    v = static_cast<double>(DecimalUnits(d)) /
                        Pow10(decimals_.scales[static_cast<std::size_t>(c)]);
            }
            static_cast<double *>(data)[r] = status == RBR_OK ? v : std::nan("");
            break;
        }
        case Sink::TimeNanos: {
            uint32_t seconds = 0;
            status = rbr_get_time(cursor, c, &seconds);
            static_cast<int64_t *>(data)[r] =
                status == RBR_OK ? int64_t{seconds} * kNanosPerSecond : kNaT;
            break;
        }
        case Sink::DateNanos: {
            int32_t julian = 0;
            status = rbr_get_date(cursor, c, &julian);
            int64_t nanos = kNaT;
            if (status == RBR_OK) {
                const int64_t days = int64_t{julian} - kJulianDayOfUnixEpoch;
                if (days >= -kDatetime64DayLimit && days <= kDatetime64DayLimit) {
                    nanos = days * kNanosPerDay;
                } else if (coerceDates_) {
                    ++plan.coerced;
                } else {
                    failure = DecodeFailure{RBR_OK, true, static_cast<uint32_t>(r + 1), c, julian};
                    return false;
                }
            }
            static_cast<int64_t *>(data)[r] = nanos;
            break;
        }
        case Sink::Objects: {
            ObjectCell &cell = plan.cells[r - chunkStart_];
            if (plan.type == RBR_DATE) {
                int32_t julian = 0, year = 0;
                int month = 0, day = 0;
                status = rbr_get_date(cursor, c, &julian);
                if (status == RBR_OK) rbr_get_date_ymd(cursor, c, &year, &month, &day);
                cell.julian = julian;
                cell.year = year;
                cell.month = static_cast<uint8_t>(month);
                cell.day = static_cast<uint8_t>(day);
            } else if (plan.type == RBR_DECIMAL) {
                char text[kDecimalTextSize];
                std::size_t length = 0;
                status =
                    rbr_get_decimal_text(cursor, c, decimals_.scales[static_cast<std::size_t>(c)],
                                         text, sizeof text, &length);
                if (status == RBR_OK) {
                    cell.at = arena_.size();
                    cell.length = static_cast<uint32_t>(length);
                    arena_.append(text, length);
                }
            } else {
                const char *bytes = nullptr;
                std::size_t length = 0;
                status = rbr_get_text(cursor, c, &bytes, &length);
                if (status == RBR_OK) {
                    cell.at = arena_.size();
                    cell.length = static_cast<uint32_t>(length);
                    arena_.append(bytes, length);
                }
            }
            cell.status = status;
            break;
        }
    }
    if (status != RBR_OK && status != RBR_NULL && status != RBR_NOT_DECODED) {
        failure = DecodeFailure{status, false, static_cast<uint32_t>(r + 1), c,
                                0,      false, rbr_cursor_position(cursor)};
        return false;
    }
    return true;
}

// A dead record's row: a field that is no stored value makes it a row whose fields are not
// decoded (as Cursor::DecodeBatch does), not the end of the table; a day that datetime64 cannot
// hold still stops the decode.
bool ColumnDecoder::ReadDeadRow(rbr_cursor *cursor, std::size_t r, DecodeFailure &failure) {
    std::vector<uint64_t> coerced;
    for (const ColumnPlan &plan : plans_) coerced.push_back(plan.coerced);
    for (int c = 0; c < static_cast<int>(plans_.size()); ++c) {
        if (ReadField(cursor, c, r, failure)) continue;
        if (failure.outOfRange) return false;
        failure = DecodeFailure{};
        for (std::size_t k = 0; k < plans_.size(); ++k) plans_[k].coerced = coerced[k];
        MarkNotDecoded(r);
        break;
    }
    return true;
}

// Every column of row r null, and its state dead_unread.
void ColumnDecoder::MarkNotDecoded(std::size_t r) {
    for (std::size_t c = 0; c < plans_.size(); ++c) {
        ColumnPlan &plan = plans_[c];
        void *data = data_[c];
        switch (plan.sink) {
            case Sink::Int32:
                static_cast<int32_t *>(data)[r] = 0;
                masks_[c][r] = true;
                break;
            case Sink::Float32: static_cast<float *>(data)[r] = std::nanf(""); break;
            case Sink::Float64: static_cast<double *>(data)[r] = std::nan(""); break;
            case Sink::TimeNanos:
            case Sink::DateNanos: static_cast<int64_t *>(data)[r] = kNaT; break;
            case Sink::Objects: plan.cells[r - chunkStart_].status = RBR_NOT_DECODED; break;
        }
    }
    if (stateData_ != nullptr) stateData_[r] = RBR_STATE_DEAD_UNREAD;
}

std::size_t ColumnDecoder::Decode(rbr_cursor *cursor, std::size_t from, std::size_t to,
                                  DecodeFailure &failure) {
    const int count = static_cast<int>(plans_.size());
    arena_.clear();
    chunkStart_ = from;
    std::size_t r = from;
    for (; r < to; ++r) {
        const int status = rbr_step(cursor);
        if (status == RBR_DONE) return r;
        if (status != RBR_ROW) {
            failure = DecodeFailure{status, false, chainRow_ + 1, -1, 0, true, chainPosition_};
            return r;
        }
        const uint32_t position = rbr_cursor_position(cursor);
        // Without a recovery flag every row is a live one of the chain.
        const int state = recovering_ ? rbr_cursor_state(cursor) : int{RBR_STATE_LIVE};
        if (state != RBR_STATE_SALVAGED) {
            chainRow_ = static_cast<uint32_t>(r + 1);
            chainPosition_ = position;
        }
        if (positionData_ != nullptr) positionData_[r] = position;
        if (stateData_ != nullptr) stateData_[r] = static_cast<int8_t>(state);
        if (state == RBR_STATE_DELETED) {
            if (!ReadDeadRow(cursor, r, failure)) return r;
            continue;
        }
        for (int c = 0; c < count; ++c)
            if (!ReadField(cursor, c, r, failure)) return r;
    }
    // A table read to its last row takes one more step, which says whether the chain goes on
    // past its stored count (rbr_cursor_count_short) or broke.
    if (r == rows_ && r == total_) {
        const int status = rbr_step(cursor);
        if (status != RBR_DONE)
            failure = DecodeFailure{status, false, chainRow_ + 1, -1, 0, true, chainPosition_};
    }
    return r;
}

bool ColumnDecoder::MakeObjects(std::size_t from, std::size_t to) {
    const TextDecoder &decoder = ref_.handle->decoder;
    // The rows whose texts' slots are asked for ahead of their turn.
    constexpr std::size_t kAhead = 32;
    // Decimal(text) as calling the type makes it, less the call's own work: the type's tp_new
    // with one tuple of arguments for every decimal (Decimal's __init__ is object's, which does
    // nothing with them).
    auto *decimalType = reinterpret_cast<PyTypeObject *>(gDecimalType);
    py::tuple args(1);
    const auto makeDecimal = [decimalType, &args](std::string_view digits) {
        // ASCII ("-", digits, "."): the str made at once, with no UTF-8 decoding.
        const auto n = static_cast<py::ssize_t>(digits.size());
        PyObject *text = PyUnicode_New(n, 127);
        if (text == nullptr) return text;
        std::memcpy(PyUnicode_DATA(text), digits.data(), digits.size());
        PyTuple_SET_ITEM(args.ptr(), 0, text);
        PyObject *decimal = decimalType->tp_new(decimalType, args.ptr(), nullptr);
        PyTuple_SET_ITEM(args.ptr(), 0, nullptr);
        Py_DECREF(text);
        return decimal;
    };
    const auto makeText = [&decoder](std::string_view bytes) {
        return decoder.Decode(bytes.data(), bytes.size());
    };
    for (ColumnPlan &plan : plans_) {
        if (plan.sink != Sink::Objects) continue;
        auto **slots = static_cast<PyObject **>(plan.values.mutable_data());
        SharedObjects *shared = plan.shared;
        ShareProbe &probe = plan.probe;
        // The hash of each text looked up (0 for the others, whose slots are not asked for).
        const bool sharing = shared != nullptr && probe.AnyOn();
        if (sharing) {
            hashes_.resize(to - from);
            for (std::size_t r = from; r < to; ++r) {
                const ObjectCell &cell = plan.cells[r - from];
                hashes_[r - from] = cell.status == RBR_OK && probe.On(cell.length)
                                        ? SharedObjects::Hash(ArenaText(cell))
                                        : 0;
            }
        }
        for (std::size_t r = from; r < to; ++r) {
            const ObjectCell &cell = plan.cells[r - from];
            if (sharing && r + kAhead < to && hashes_[r + kAhead - from] != 0)
                shared->Prefetch(hashes_[r + kAhead - from]);
            if (sharing && r + kAhead / 2 < to && hashes_[r + kAhead / 2 - from] != 0)
                shared->PrefetchText(hashes_[r + kAhead / 2 - from]);
            PyObject *value = nullptr;
            if (cell.status != RBR_OK) {  // null, or a dead record's field not decoded
                Py_INCREF(Py_None);
                value = Py_None;
            } else if (plan.type == RBR_DATE) {
                value = cell.year >= 1 && cell.year <= 9999
                            ? PyDate_FromDate(cell.year, cell.month, cell.day)
                            : MakeJulianDay(cell.julian);
            } else if (sharing && probe.On(cell.length)) {
                // The probe is asked again: a class may have been turned off since the hashes.
                bool found = false;
                value = plan.type == RBR_DECIMAL
                            ? shared->Get(ArenaText(cell), hashes_[r - from], found, makeDecimal)
                            : shared->Get(ArenaText(cell), hashes_[r - from], found, makeText);
                probe.Count(cell.length, found);
            } else {
                value = plan.type == RBR_DECIMAL ? makeDecimal(ArenaText(cell))
                                                 : makeText(ArenaText(cell));
            }
            if (value == nullptr) return false;
            Py_XSETREF(slots[r], value);
        }
    }
    return true;
}

// The rows a recovery cursor gives, counted by stepping it (its rows were found as it opened,
// so a step reads nothing), and the cursor put back before its first row.
std::size_t CountRows(rbr_cursor *cursor) {
    std::size_t rows = 0;
    while (rbr_step(cursor) == RBR_ROW) ++rows;
    rbr_cursor_reset(cursor);
    return rows;
}

// The whole table (or its first `limit` rows) as columns: (rows, count short,
// [(values, mask or None), ...], [days made NaT, per column], positions or None, states or
// None, damage or None). A table that is damaged gives the rows before the damage and, as
// `damage`, the exception that says where (not raised: the package warns or raises it).
py::tuple DecodeColumns(const TableRef &ref, DecimalOptions decimals, bool datesAsObjects,
                        bool coerceDates, std::optional<int64_t> limit, unsigned flags, int marks) {
    // limit=0 reads no row: no recovery walk or scan for it.
    if (limit && *limit == 0) flags = 0;
    rbr_cursor *cursor = nullptr;
    int status = RBR_OK;
    std::size_t total = ref.table->record_count;
    {
        py::gil_scoped_release release;
        status = rbr_cursor_open(ref.handle->db, ref.index, flags, &cursor);
        if (status == RBR_OK && flags != 0) total = CountRows(cursor);
    }
    if (status != RBR_OK) Raise(*ref.handle, status, rbr_status_text(status), Place{ref.table});
    std::unique_ptr<rbr_cursor, void (*)(rbr_cursor *)> owned(cursor, rbr_cursor_close);
    std::size_t rows = total;
    if (limit && *limit >= 0 && static_cast<uint64_t>(*limit) < rows)
        rows = static_cast<std::size_t>(*limit);
    ColumnDecoder decoder(ref, std::move(decimals), datesAsObjects, coerceDates, rows, total, flags,
                          marks);
    for (ColumnPlan &plan : decoder.plans_) {
        decoder.data_.push_back(plan.values.mutable_data());
        decoder.masks_.push_back(plan.hasMask ? static_cast<bool *>(plan.mask.mutable_data())
                                              : nullptr);
    }
    if (marks != kNoMarks)
        decoder.positionData_ = static_cast<int64_t *>(decoder.positions_.mutable_data());
    if (marks == kPositionAndState)
        decoder.stateData_ = static_cast<int8_t *>(decoder.states_.mutable_data());
    // The database's stores, unless another decode has them: then stores of this table's own.
    std::optional<ObjectStores> own;
    ObjectStores &held = ref.handle->stores;
    ObjectStores *stores = &held;
    if (held.busy) stores = &own.emplace();
    struct Release {
        ObjectStores *held;
        ~Release() {
            if (held != nullptr) held->busy = false;
        }
    } release{stores == &held ? &held : nullptr};
    stores->busy = true;
    for (ColumnPlan &plan : decoder.plans_)
        if (plan.sink == Sink::Objects && plan.type != RBR_DATE)
            plan.shared = plan.type == RBR_DECIMAL ? &stores->decimals : &stores->texts;
    // Chunk by chunk, so that the copied texts stay few and in the cache: each chunk decoded
    // without the GIL, then its objects made with it.
    DecodeFailure failure;
    std::size_t done = 0;
    for (;;) {
        const std::size_t to = std::min(rows, done + kChunkRows);
        std::size_t reached = 0;
        {
            py::gil_scoped_release release;
            reached = decoder.Decode(cursor, done, to, failure);
            // The chunk's texts are copied out: the data file's pages read for it need not stay
            // in the process's memory while the next is read (nor beside the frame after it).
            rbr_data_release(ref.handle->db);
        }
        if (failure.outOfRange) break;
        // The rows before a damage are kept.
        if (!decoder.MakeObjects(done, reached)) throw py::error_already_set();
        done = reached;
        if (failure.status != RBR_OK || reached < to || reached == rows) break;
    }
    // The step that told the end of the table may have read a page more.
    rbr_data_release(ref.handle->db);
    const DbHandle &h = *ref.handle;
    if (failure.outOfRange) {
        py::str message =
            py::str(
                "{}: table {}, row {}, column {}: day number {} lies outside what datetime64[ns] "
                "holds (1677-09-22 to 2262-04-11); dates='object' gives datetime.date values, "
                "dates='coerce' NaT for such days")
                .format(py::module_::import("os").attr("fsdecode")(py::bytes(h.path)),
                        h.Name(ref.table->name), failure.row,
                        h.Name(ref.table->columns[failure.column].name), failure.julian);
        PyErr_SetObject(PyExc_OverflowError, message.ptr());
        throw py::error_already_set();
    }
    py::object damage = py::none();
    const bool damaged = failure.status == RBR_DAMAGED || failure.status == RBR_BAD_VALUE;
    // Anything else is no damage of the table (a file cut while it was read: what was read
    // since may be zeros) and raises.
    if (failure.status != RBR_OK && !damaged)
        Raise(h, failure.status, rbr_status_text(failure.status),
              Place{ref.table, failure.row, failure.column, failure.afterRow});
    if (damaged)
        damage = MakeError(h, failure.status, rbr_status_text(failure.status),
                           Place{ref.table, failure.row, failure.column, failure.afterRow,
                                 failure.position, static_cast<int64_t>(done)});
    py::list columns, coerced;
    for (ColumnPlan &plan : decoder.plans_) {
        columns.append(
            py::make_tuple(plan.values, plan.hasMask ? py::object(plan.mask) : py::none()));
        coerced.append(plan.coerced);
    }
    // A default py::array is an empty array, not None: the marks say which are made.
    py::object positions = marks != kNoMarks ? py::object(decoder.positions_) : py::none();
    py::object states = marks == kPositionAndState ? py::object(decoder.states_) : py::none();
    return py::make_tuple(done, rbr_cursor_count_short(cursor) != 0, columns, coerced, positions,
                          states, damage);
}

// ------------------------------------------------------------------ databases

class Db {
public:
    Db(const py::bytes &path, std::optional<py::bytes> schemaPath,
       std::optional<std::string> encoding, const std::string &errors, bool map) {
        auto handle = std::make_shared<DbHandle>();
        handle->path = path;
        handle->encoding = encoding;
        if (encoding && !handle->decoder.Init(*encoding, errors)) throw py::error_already_set();
        const std::string &data = handle->path;
        const std::string schema = schemaPath ? std::string(*schemaPath) : std::string();
        rbr_db *db = nullptr;
        int status = RBR_OK;
        {
            py::gil_scoped_release release;
            status = rbr_open(data.c_str(), schemaPath ? schema.c_str() : nullptr,
                              map ? 0u : unsigned{RBR_OPEN_NO_MAP}, &db);
        }
        if (status != RBR_OK) {
            const std::string message = db != nullptr ? rbr_errmsg(db) : rbr_status_text(status);
            const int error = db != nullptr ? rbr_errno(db) : 0;
            rbr_close(db);
            Raise(*handle, status, message, Place{}, error);
        }
        handle->db = db;
        handle_ = std::move(handle);
    }

    void Close() {
        if (handle_) {
            handle_->closed = true;
            // The frames keep their objects; the store lets go of its own references now, not
            // when the last cursor is done (unless a decode is using it).
            if (!handle_->stores.busy) {
                handle_->stores.texts.Clear();
                handle_->stores.decimals.Clear();
            }
        }
        handle_.reset();
    }
    bool Closed() const { return !handle_; }

    // The tables without their columns, which TableColumns gives table by table: a catalog whose
    // tables all name the same column records must not make the columns of every table at once.
    py::list Tables() const {
        const rbr_db *db = Open().db;
        py::list tables;
        for (int i = 0; i < rbr_table_count(db); ++i) {
            const rbr_table *t = rbr_table_at(db, i);
            tables.append(py::make_tuple(py::bytes(t->name), t->record_count, t->column_count,
                                         py::bytes(t->stored_name), t->catalog_index));
        }
        return tables;
    }

    py::list TableColumns(int index) const {
        const rbr_table *t = rbr_table_at(Open().db, index);
        if (t == nullptr) throw py::index_error("no table of that index");
        py::list columns;
        for (int c = 0; c < t->column_count; ++c) {
            const rbr_column &col = t->columns[c];
            columns.append(py::make_tuple(py::bytes(col.name), rbr_type_name(col.type), col.width,
                                          py::bytes(col.stored_name), col.type_word,
                                          col.stored_size));
        }
        return columns;
    }

    py::dict Settings() const {
        const rbr_db *db = Open().db;
        const rbr_settings *s = rbr_db_settings(db);
        py::dict d;
        d["date_format"] = Open().Name(s->date_format);
        d["time_format"] = Open().Name(s->time_format);
        d["decimal_setting"] = s->decimal_setting;
        int inRange = 0;
        d["decimal_scale"] = rbr_db_decimal_scale(db, &inRange);
        d["decimal_setting_in_range"] = inRange != 0;
        d["schema_path"] = py::bytes(rbr_schema_path(db));
        d["data_size"] = rbr_data_size(db);
        d["data_truncated"] = rbr_data_truncated(db) != 0;
        return d;
    }

    std::unique_ptr<Cursor> OpenCursor(int index, py::object rowType, std::vector<int> scales,
                                       bool asFloat, bool timesAsDeltas, unsigned flags,
                                       int marks) const {
        TableRef ref = Ref(index, scales);
        CheckRecovery(flags, marks);
        return std::make_unique<Cursor>(std::move(ref), std::move(rowType),
                                        DecimalOptions{std::move(scales), asFloat}, timesAsDeltas,
                                        flags, marks);
    }

    py::tuple Columns(int index, std::vector<int> scales, bool asFloat, bool datesAsObjects,
                      bool coerceDates, std::optional<int64_t> limit, unsigned flags,
                      int marks) const {
        TableRef ref = Ref(index, scales);
        CheckRecovery(flags, marks);
        return DecodeColumns(ref, DecimalOptions{std::move(scales), asFloat}, datesAsObjects,
                             coerceDates, limit, flags, marks);
    }

    // The candidate code pages of the database's text, ranked from its own bytes, and what
    // encoding="auto" reads it in (see rbdump encodings).
    py::dict Encodings() const {
        if (!rbexport::DetectorAvailable()) throw std::runtime_error(rbexport::kNoDetector);
        rbr_db *db = Open().db;
        rbexport::EncodingReport report;
        {
            py::gil_scoped_release release;
            report = rbexport::RankEncodings(rbexport::CollectSamples(db));
        }
        const rbexport::EncodingChoice choice = rbexport::ChooseEncoding(report, "CP850");
        auto text = [](const std::string &utf8) {
            PyObject *str =
                PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
            if (str == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::str>(str);
        };
        py::list candidates;
        for (const rbexport::EncodingCandidate &c : report.candidates) {
            py::dict candidate;
            candidate["page"] = c.page;
            candidate["alike"] = c.alike;
            candidate["score"] = c.score;
            candidate["fit"] = c.fit;
            candidate["detector"] = c.detector < 0 ? py::object(py::none()) : py::int_(c.detector);
            candidate["characters"] = c.characters;
            candidate["letters"] = c.letters;
            candidate["box"] = c.box;
            candidate["controls"] = c.controls;
            candidate["invalid"] = c.invalid;
            py::list words;
            for (const std::string &word : c.words) words.append(text(word));
            candidate["words"] = words;
            candidates.append(candidate);
        }
        py::dict out;
        out["non_ascii_bytes"] = report.nonAsciiBytes;
        out["texts_read"] = report.textsRead;
        out["texts_with_non_ascii"] = report.textsWithNonAscii;
        out["limited"] = report.limited;
        out["detector"] = report.detectorUsed ? py::object(py::str("ICU")) : py::none();
        out["verdict"] = report.nonAsciiBytes == 0 ? "ascii_only"
                         : report.tooFew           ? "too_few"
                         : report.clear            ? "clear"
                                                   : "unclear";
        out["chosen"] = choice.page;
        out["clear"] = choice.clear;
        out["note"] = choice.note;
        out["candidates"] = candidates;
        return out;
    }

private:
    static void CheckRecovery(unsigned flags, int marks) {
        if ((flags & ~unsigned{RBR_RECOVER_ALL}) != 0)
            throw py::value_error(
                "the recovery flags are RBR_PAST_COUNT, RBR_DELETED, RBR_SALVAGE");
        if (marks < kNoMarks || marks > kPositionAndState)
            throw py::value_error("marks are 0 to 2");
    }
    const DbHandle &Open() const {
        if (!handle_) throw py::value_error("the database is closed");
        return *handle_;
    }
    TableRef Ref(int index, const std::vector<int> &scales) const {
        const rbr_table *table = rbr_table_at(Open().db, index);
        if (table == nullptr) throw py::index_error("no table of that index");
        if (scales.size() != static_cast<std::size_t>(table->column_count))
            throw py::value_error("one decimal scale per column is needed");
        for (int scale : scales)
            if (scale < 0 || scale > 16) throw py::value_error("decimal scales are 0 to 16");
        return TableRef{handle_, index, table};
    }

    std::shared_ptr<DbHandle> handle_;
};

}  // namespace
}  // namespace rbpy

PYBIND11_MODULE(_rbfilter, m) {
    using namespace rbpy;
    // Names are bytes here, decoded by the package with the database's code page.
    m.doc() = "The compiled part of rbfilter; use the package rbfilter instead.";
    m.attr("VERSION") = RBFILTER_VERSION_STRING;
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    gDecimalType =
        py::module_::import("decimal").attr("Decimal").cast<py::object>().release().ptr();
    gMakeError = py::module_::import("rbfilter._errors")
                     .attr("make_error")
                     .cast<py::object>()
                     .release()
                     .ptr();
    py::module_ values = py::module_::import("rbfilter._values");
    gJulianDayType = values.attr("JulianDay").cast<py::object>().release().ptr();
    gEndOfDay = values.attr("END_OF_DAY").cast<py::object>().release().ptr();
    for (int state = 0; state < kStateCount; ++state) {
        gStateNames[state] = PyUnicode_InternFromString(rbr_state_name(state));
        if (gStateNames[state] == nullptr) throw py::error_already_set();
    }
    m.attr("PAST_COUNT") = unsigned{RBR_PAST_COUNT};
    m.attr("DELETED") = unsigned{RBR_DELETED};
    m.attr("SALVAGE") = unsigned{RBR_SALVAGE};
    m.attr("STATE_NAMES") = [] {
        py::list names;
        for (int state = 0; state < kStateCount; ++state) names.append(rbr_state_name(state));
        return names;
    }();

    py::class_<Cursor>(m, "_Cursor")
        .def("fetch", &Cursor::Fetch, py::arg("rows"),
             "Up to `rows` rows as a list; an empty list once the table's rows are all read.")
        .def_property_readonly("count_short", &Cursor::CountShort)
        .def_property_readonly("rows_read", &Cursor::RowsRead);

    py::class_<Db>(m, "_Db")
        .def(py::init<const py::bytes &, std::optional<py::bytes>, std::optional<std::string>,
                      const std::string &, bool>(),
             py::arg("path"), py::arg("schema_path"), py::arg("encoding"), py::arg("errors"),
             py::arg("map"))
        .def("close", &Db::Close)
        .def_property_readonly("closed", &Db::Closed)
        .def("tables", &Db::Tables)
        .def("table_columns", &Db::TableColumns, py::arg("index"))
        .def("settings", &Db::Settings)
        .def("encodings", &Db::Encodings)
        .def("cursor", &Db::OpenCursor, py::arg("index"), py::arg("row_type"), py::arg("scales"),
             py::arg("decimals_as_float"), py::arg("times_as_deltas"), py::arg("flags") = 0u,
             py::arg("marks") = 0)
        .def("columns", &Db::Columns, py::arg("index"), py::arg("scales"),
             py::arg("decimals_as_float"), py::arg("dates_as_objects"), py::arg("coerce_dates"),
             py::arg("limit"), py::arg("flags") = 0u, py::arg("marks") = 0);

#ifdef RBFILTER_PY_SQLITE
    AddSqliteExport(m);
#endif
#ifdef RBFILTER_PY_XLSX
    AddXlsxExport(m);
#endif

    m.attr("STATUS_NAMES") = [] {
        py::dict names;
        const std::pair<int, const char *> statuses[] = {
            {RBR_MISUSE, "MISUSE"},
            {RBR_NO_MEMORY, "NO_MEMORY"},
            {RBR_DATA_NOT_OPENED, "DATA_NOT_OPENED"},
            {RBR_BAD_NAME, "BAD_NAME"},
            {RBR_SCHEMA_NOT_FOUND, "SCHEMA_NOT_FOUND"},
            {RBR_SCHEMA_AMBIGUOUS, "SCHEMA_AMBIGUOUS"},
            {RBR_SCHEMA_NOT_OPENED, "SCHEMA_NOT_OPENED"},
            {RBR_NO_TABLES, "NO_TABLES"},
            {RBR_TOO_LARGE, "TOO_LARGE"},
            {RBR_DAMAGED, "DAMAGED"},
            {RBR_CHANGED, "CHANGED"},
            {RBR_BAD_VALUE, "BAD_VALUE"},
        };
        for (const auto &[status, name] : statuses) names[py::int_(status)] = name;
        return names;
    }();
}
