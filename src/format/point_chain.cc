/*
 * Follows the stored links from record to record, collects one entry per data point and answers
 * lookups on the result. CheckPointArea is the cheap test of the count and end offset;
 * WalkChainFrom then fills the rows, and its link checks leave them in strictly rising offset
 * order. RowOfOffset searches rows in that order, while FindFirst needs entries that SortIndex has
 * put in index order, so one array cannot serve both at once.
 */
#include "format/point_chain.h"

#include <algorithm>
#include <cinttypes>

#include "format/format_error.h"
#include "format/point_check.h"
#include "xrblib_format.h"

namespace xrb::format {

namespace {

// Index order; equal pairs keep storage order, so the first record stored
// with a pair comes first among them.
bool IndexLess(const ChainEntry& a, const ChainEntry& b) {
    const int order = CompareIndexEntries(a, b);
    return order != 0 ? order < 0 : a.offset < b.offset;
}

}  // namespace

int CheckPointArea(int32_t pointCount, int64_t dataEnd, const char* function) {
    // The product is taken in 64 bits, so a large count cannot overflow. Only the 62 record bytes
    // are counted, not the histograms: 3 points need 186 bytes here, and the walk makes the exact
    // test.
    if (pointCount < 0 || dataEnd < XRB_DATA_START ||
        int64_t{pointCount} * XRB_RECORD_SIZE > dataEnd - XRB_DATA_START) {
        return FormatError(function, "pointCount %" PRId32 " does not fit the data area from %d to %" PRId64,
                           pointCount, XRB_DATA_START, dataEnd);
    }
    return 1;
}

int WalkChain(RCIo& stream, int code, int32_t pointCount, int64_t dataEnd, const char* function, ChainEntry* rows) {
    return WalkChainFrom(stream, code, 0, XRB_DATA_START, pointCount, dataEnd, function, rows);
}

int WalkChainFrom(RCIo& stream, int code, int32_t done, int64_t offset, int32_t pointCount, int64_t dataEnd,
                  const char* function, ChainEntry* rows) {
    if (done < pointCount && stream.seek(offset, KOR_SEEK_FROM_START) == 0) return 0;
    for (int32_t i = done; i < pointCount; ++i) {
        // The smallest point takes 62 + 48 = 110 bytes, so the last offset that passes is dataEnd
        // - 110. Subtracting from dataEnd also keeps the sum in the link check below from
        // overflowing.
        if (offset > dataEnd - XRB_RECORD_SIZE - kMinHistogramBytes) {
            return FormatError(function,
                               "data point %" PRId32 " at offset %" PRId64 " does not fit before dataEnd %" PRId64, i,
                               offset, dataEnd);
        }
        ChainEntry& entry = rows[i];
        stream.StartReadStream(code);
        if (stream.Get(&entry.node) == 0 || stream.Get(&entry.element) == 0) return 0;
        entry.offset = offset;
        int64_t link = 0;
        if (stream.Get(&link) == 0) return 0;
        stream.FinishReadStream();
        // Every accepted link lies at least 110 bytes further on, so a damaged chain cannot loop.
        if (link < offset + XRB_RECORD_SIZE + kMinHistogramBytes || link > dataEnd)
            return ReportDamagedPoint(function, i, offset, LinkOutside(offset, link, dataEnd));
        offset = link;
        if (stream.seek(offset, KOR_SEEK_FROM_START) == 0) return 0;
    }
    // With no points, this holds only if dataEnd equals the starting offset.
    if (offset != dataEnd) {
        return FormatError(function,
                           "the chain of %" PRId32 " data points ends at offset %" PRId64 ", not at dataEnd %" PRId64,
                           pointCount, offset, dataEnd);
    }
    return 1;
}

int CompareIndexEntries(const ChainEntry& a, const ChainEntry& b) {
    // Compared rather than subtracted, since the difference of two int32 values can overflow.
    if (a.element != b.element) return a.element < b.element ? -1 : 1;
    if (a.node != b.node) return a.node < b.node ? -1 : 1;
    return 0;
}

void SortIndex(ChainEntry* entries, int32_t count) {
    if (count > 0) std::sort(entries, entries + count, IndexLess);
}

const ChainEntry* FindFirst(const ChainEntry* index, int32_t count, int32_t node, int32_t element) {
    // The key's offset plays no part, as CompareIndexEntries looks at element and node only.
    const ChainEntry key{node, element, 0};
    const ChainEntry* end = index + count;
    // Lower bound: of several records with the same node and element, the
    // one stored first.
    const ChainEntry* found = std::lower_bound(index, end, key, [](const ChainEntry& entry, const ChainEntry& wanted) {
        return CompareIndexEntries(entry, wanted) < 0;
    });
    return found != end && CompareIndexEntries(*found, key) == 0 ? found : nullptr;
}

int64_t RowOfOffset(const ChainEntry* rows, int32_t count, int64_t offset) {
    const ChainEntry* end = rows + count;
    const ChainEntry* found = std::lower_bound(
        rows, end, offset, [](const ChainEntry& entry, int64_t wanted) { return entry.offset < wanted; });
    // With rows at 1000, 1200 and 1500, offset 1200 gives 1; offset 1300 lands on the row at 1500
    // and gives -1.
    return found != end && found->offset == offset ? found - rows : -1;
}

}  // namespace xrb::format
