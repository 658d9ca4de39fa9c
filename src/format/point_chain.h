// The chain of data points and the index over it.
//
// Each data point is a 62-byte record and its histogram; the record's link
// holds the offset behind the histogram, where the next record begins. The
// chain starts at XRB_DATA_START and its pointCount records end exactly at
// dataEnd. A walk reads only the first 16 bytes of each record (node,
// element, link) and checks every link before it is followed: the file is
// outside input.
//
// The walk gives the rows, one entry per record in storage order (row r is
// the r-th record stored). The index holds the same entries sorted by
// element, then node, then offset, so that of several records with the same
// node and element the one stored first comes first.
#ifndef XRB_FORMAT_POINT_CHAIN_H
#define XRB_FORMAT_POINT_CHAIN_H

#include <cstdint>

#include "korlib.h"

namespace xrb::format {

// The record at `offset` holds `node` and `element`.
struct ChainEntry {
    int32_t node;
    int32_t element;
    int64_t offset;
};

// The smallest serialised histogram: korlib's fixed head and checksum with
// no bin in use. A link lies at least this far behind its record.
constexpr int64_t kMinHistogramBytes = 48;

// 0 with a format error under `function` when pointCount records cannot fit
// the data area from XRB_DATA_START to dataEnd.
int CheckPointArea(int32_t pointCount, int64_t dataEnd, const char* function);

// Walks the chain from the stream position (XRB_DATA_START) in the stream
// code `code`, storing the pointCount entries in storage order at `rows`.
// 0 with a format error under `function` for a link that leaves its record
// or the data area, or a chain that does not end at dataEnd.
int WalkChain(RCIo& stream, int code, int32_t pointCount, int64_t dataEnd, const char* function, ChainEntry* rows);

// Goes on with a walk whose first `done` entries are at `rows` already: the
// record of entry `done` starts at `offset` (XRB_DATA_START for done 0).
// The checks and the messages are those of WalkChain, which is this walk
// from entry 0. When it walked an entry, the stream stands at dataEnd after
// a success.
int WalkChainFrom(RCIo& stream, int code, int32_t done, int64_t offset, int32_t pointCount, int64_t dataEnd,
                  const char* function, ChainEntry* rows);

// Index order of two entries by element, then node: -1, 0 or 1.
int CompareIndexEntries(const ChainEntry& a, const ChainEntry& b);

// Sorts `count` entries into index order (equal pairs by offset).
void SortIndex(ChainEntry* entries, int32_t count);

// The first entry of the index with `node` and `element`, or null.
const ChainEntry* FindFirst(const ChainEntry* index, int32_t count, int32_t node, int32_t element);

// The row of the record at `offset` among the rows (sorted by offset), or -1.
int64_t RowOfOffset(const ChainEntry* rows, int32_t count, int64_t offset);

}  // namespace xrb::format

#endif  // XRB_FORMAT_POINT_CHAIN_H
