// The data-point index: one entry per record (node, element, offset),
// sorted by element, then node, then offset.
//
// The build walks the chain of links from 512, reading only the first 16
// bytes of each record (node, element, link). The file is outside input, so
// every link is checked before it is followed: it must point behind its own
// record and at most to dataEnd, and the chain of pointCount records must
// end exactly at dataEnd.
#include <algorithm>
#include <cinttypes>

#include "object/library.h"
#include "points/record.h"
#include "report/format_error.h"
#include "report/report.h"

namespace {

constexpr const char* kBuildFunction = "RCXRBBase::BuildPointIndex";
constexpr const char* kLookupFunction = "RCXRBBase::SetFilePointer";

// The smallest serialised histogram: korlib's fixed head and checksum with
// no bin in use. A link lies at least this far behind its record.
constexpr int64_t kMinHistogramBytes = 48;

// Index order; equal pairs keep storage order, so the first record stored
// with a pair comes first among them.
bool IndexLess(const PointIndexEntry& a, const PointIndexEntry& b) {
    const int order = RCXRBBase::ComparePointIndexEntries(a, b);
    return order != 0 ? order < 0 : a.offset < b.offset;
}

}  // namespace

int RCXRBBase::ComparePointIndexEntries(const PointIndexEntry& a, const PointIndexEntry& b) {
    if (a.element != b.element) return a.element < b.element ? -1 : 1;
    if (a.node != b.node) return a.node < b.node ? -1 : 1;
    return 0;
}

int RCXRBBase::BuildPointIndex() {
    int64_t offset = XRB_DATA_START;
    // A stream that cannot seek holds no file to walk; its error says so.
    if (stream.seek(offset, KOR_SEEK_FROM_START) == 0) return 0;
    if (pointCount < 0 || dataEnd < XRB_DATA_START ||
        int64_t{pointCount} * XRB_RECORD_SIZE > dataEnd - XRB_DATA_START) {
        return xrb::FormatError(kBuildFunction,
                                "pointCount %" PRId32 " does not fit the data area from %d to %" PRId64, pointCount,
                                XRB_DATA_START, dataEnd);
    }
    void* room = RFRealloc(pointIndex, static_cast<size_t>(pointCount) * sizeof(PointIndexEntry), 0);
    if (room == nullptr) return 0;
    pointIndex = static_cast<PointIndexEntry*>(room);

    for (int32_t i = 0; i < pointCount; ++i) {
        if (offset > dataEnd - XRB_RECORD_SIZE - kMinHistogramBytes) {
            return xrb::FormatError(kBuildFunction,
                                    "data point %" PRId32 " at offset %" PRId64 " does not fit before dataEnd %" PRId64,
                                    i, offset, dataEnd);
        }
        PointIndexEntry& entry = pointIndex[i];
        stream.StartReadStream(fileOpSys);
        if (stream.Get(&entry.node) == 0 || stream.Get(&entry.element) == 0) return 0;
        entry.offset = offset;
        int64_t link = 0;
        if (stream.Get(&link) == 0) return 0;
        stream.FinishReadStream();
        if (link < offset + XRB_RECORD_SIZE + kMinHistogramBytes || link > dataEnd) {
            return xrb::FormatError(kBuildFunction,
                                    "data point %" PRId32 " at offset %" PRId64 " links to %" PRId64
                                    ", outside its record and dataEnd %" PRId64,
                                    i, offset, link, dataEnd);
        }
        offset = link;
        if (stream.seek(offset, KOR_SEEK_FROM_START) == 0) return 0;
    }
    if (offset != dataEnd) {
        return xrb::FormatError(kBuildFunction,
                                "the chain of %" PRId32 " data points ends at offset %" PRId64
                                ", not at dataEnd %" PRId64,
                                pointCount, offset, dataEnd);
    }
    if (pointCount != 0) std::sort(pointIndex, pointIndex + pointCount, IndexLess);
    indexCount = pointCount;
    indexBuilt = 1;
    return 1;
}

int RCXRBBase::SetFilePointer(int node, int element) {
    if (indexBuilt == 0 && BuildPointIndex() == 0) return 0;
    const PointIndexEntry key{node, element, 0};
    const PointIndexEntry* begin = pointIndex;
    const PointIndexEntry* end = pointIndex + indexCount;
    // Lower bound: of several records with the same node and element, the
    // one stored first.
    const PointIndexEntry* found = std::lower_bound(
        begin, end, key,
        [](const PointIndexEntry& entry, const PointIndexEntry& wanted) {
            return ComparePointIndexEntries(entry, wanted) < 0;
        });
    if (found != end && ComparePointIndexEntries(*found, key) == 0) {
        // A failed seek must not read whatever record the stream stands at.
        if (stream.seek(found->offset, KOR_SEEK_FROM_START) == 0) return 0;
        return 1;
    }
    return xrb::ReportNodeElement(XRB_ERR_NO_DATA_POINT, kLookupFunction, node, element);
}
