// The measurements that run in a process of their own, so that each one's peak memory is its
// own: the raw read of a data file and the full decode of a database through the routine table.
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

}  // namespace rbbench

#endif
