// SPDX-License-Identifier: MIT
// Warnings for stderr, held per record and given once per column, and the error lines of tables
// written on threads of their own.
#ifndef RBEXPORT_REPORT_WARNINGS_H
#define RBEXPORT_REPORT_WARNINGS_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rbexport {

// A damaged table, as the run's summary gives it.
struct TableDamage {
    std::string table;      // its display name
    uint64_t rowsRead = 0;  // its rows read (and written) before the damage
    // Where it broke: the record (its fields) whose field could not be read, or the last record
    // read on the chain before it broke (0 when none was).
    uint32_t position = 0;
    std::string line;  // the summary's line, without "rbdump: "
};

// Warnings for stderr. A value's warning is held until the end of its record, when Flush says
// where the value lies; each kind is given once per column of a table, for the first value that
// has it, and every such value is counted: Summary gives, at the end of the run, one line per
// column that says how many of its values were written differently from what is stored.
// Warnings about a file or a table as a whole are given at once, once per run.
class Warnings {
public:
    explicit Warnings(std::FILE *sink = stderr) : sink_(sink) {}
    // Each warning handed to give instead, without the "rbdump: warning: " before it (for
    // callers that pass warnings on, or gather them on another thread).
    explicit Warnings(std::function<void(const std::string &message)> give)
        : sink_(nullptr), give_(std::move(give)) {}
    // "rbdump: warning: message", the first time key is given.
    void Once(const std::string &key, const std::string &message);
    // kind names the trouble (one word); message says what it is and what was written instead.
    // Both are literals (their storage outlives the run): after a column's first value of a
    // kind, Add only counts, and allocates nothing.
    void Add(size_t column, std::string_view kind, std::string_view message);
    // Writes the held warnings: "rbdump: warning: TABLE: column NAME, record N (position P):
    // message"; N counts the table's records from 1, P is the record's position in the data
    // file. columns are the names the values' column indexes stand for. Names are written as
    // ListedName writes them.
    void Flush(const std::string &table, const std::vector<std::string> &columns, uint64_t record,
               uint32_t position) {
        if (!held_.empty()) WriteHeld(table, columns, record, position);  // once per record
    }
    // The next table: its columns' warnings are given again. The counts of the table before
    // become its lines of the summary.
    void NextTable();
    int count() const { return given_; }
    // The summary's lines so far (the current table's included), each "TABLE: column NAME: N
    // values written differently from what is stored: ...", in table order.
    std::vector<std::string> SummaryLines();
    // Gives each line of the summary as a warning, and forgets them.
    void Summary();

    // A table exported on a thread of its own gathers what it would write, warnings and error
    // lines alike, from Capture on; Replay gives it, in the order it came, through target, as
    // if target had been given it then (a warning given once is given once in all; a warning
    // goes to target's callback or stream like one of its own).
    void Capture() { capturing_ = true; }
    // "rbdump: text" as an error line (no warning): written now (to stderr when warnings go to
    // a callback), or gathered when capturing.
    void Error(const std::string &text);
    void Replay(Warnings &target) const;

    // A damaged table's line (without "rbdump: "), kept for the summary at the run's end, in
    // table order (gathered and replayed like the rest when capturing).
    void Damaged(const TableDamage &damage);
    const std::vector<TableDamage> &damaged() const { return damaged_; }

private:
    void WriteHeld(const std::string &table, const std::vector<std::string> &columns,
                   uint64_t record, uint32_t position);
    // A warning's message: handed to give_, or written to sink_ after "rbdump: warning: "; or
    // gathered when capturing.
    void Give(const std::string &message);

    struct Gathered {
        std::string onceKey;  // a warning given once: its key
        std::string text;     // a warning's message, or an error line's text
        bool warning = false;
        bool damage = false;  // a damaged table (in table)
        TableDamage table;
    };
    bool capturing_ = false;
    std::vector<Gathered> gathered_;

    struct Held {
        size_t column;
        std::string_view message;
    };
    // The values of one kind in one column of the current table.
    struct Tally {
        size_t column;
        std::string_view kind;
        uint64_t count;
        std::string table, name;  // as its first warning named them
    };
    void CloseTable();
    std::FILE *sink_;
    std::function<void(const std::string &message)> give_;
    std::set<std::string> once_;
    std::vector<Tally> tallies_;  // of this table, in the order first met
    std::vector<std::string> summary_;
    std::vector<Held> held_;
    std::vector<TableDamage> damaged_;
    int given_ = 0;
};

}  // namespace rbexport

#endif
