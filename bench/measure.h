// SPDX-License-Identifier: MIT
// The measurements that run in a process of their own, so that each one's peak memory is its
// own: the raw read of a data file, the full decode of a database through the routine table, and
// the same database read through the exact-value reader.
// Each prints one line of key=value pairs on standard output.
#ifndef RBBENCH_MEASURE_H
#define RBBENCH_MEASURE_H

#include <string>

namespace rbbench {

// The data file read through a HostFile in 2048-byte reads, to its end.
int MeasureRawRead(const std::string &dataPath);

// FxGetRtns, FxAllocProc, FxLocalUp, counting SO routines, FxStreamOpen, then FxStreamSection
// and FxStreamRead until BREAK_EOF, FxStreamClose, FxLocalDown, FxFreeProc.
int MeasureDecode(const std::string &dataPath);
// The decode, its host operations (of the data file and the files opened through it) written to
// logPath as they are made (none when logPath is empty).
int MeasureDecode(const std::string &dataPath, const std::string &logPath);

// The host operations that MeasureDecode wrote to logPath, made again in their order on the same
// files through the same HostFile, with no filter: the time a decode would take if its own work
// cost nothing. Reports the operations' counts as the decode does, so they can be compared.
int MeasureReplay(const std::string &dataPath, const std::string &logPath);

// The exact-value reader: rbr_open, then every field of every row of every table through the
// typed getter of its column's type.
int MeasureReader(const std::string &dataPath);
// The same walk through rbr_get_row, one call a row: the same counts and checksum.
int MeasureReaderRows(const std::string &dataPath);

}  // namespace rbbench

#endif
