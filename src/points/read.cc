// Reading data points, in storage order or by node and element, and listing
// them in index order.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "format/point_check.h"
#include "format/point_io.h"
#include "points/point_area.h"
#include "points/record.h"
#include "report/function_names.h"
#include "report/report.h"
#include "xrblib.h"

namespace xrb::points {
namespace {

constexpr const char* kReadFunction = xrb::names::kGetDataPoint;
constexpr const char* kListFunction = xrb::names::kListDataPoints;

// The histogram form read back.
constexpr int kHistogramReadForm = 0;

// An output address of a call and its name in the report.
struct Output {
    const char* name;
    const void* address;
};

// The name of the first null address, or null when there is none.
const char* FirstNull(std::initializer_list<Output> outputs) {
    for (const Output& output : outputs) {
        if (output.address == nullptr) return output.name;
    }
    return nullptr;
}

// The data-set reference and the histogram of a point being read. What is
// still held when the read ends (a failure) is given back.
struct HeldPoint {
    int set = 0;
    int histogram = 0;

    HeldPoint() = default;
    HeldPoint(const HeldPoint&) = delete;
    HeldPoint& operator=(const HeldPoint&) = delete;
    ~HeldPoint() {
        if (set != 0) RFMultiSetDataRelease(set);
        if (histogram != 0) RFHistRelease(histogram);
    }
    // Passes both to the caller.
    void HandOut(int* setOut, int* histogramOut) {
        *setOut = set;
        *histogramOut = histogram;
        set = 0;
        histogram = 0;
    }
};

}  // namespace

int PointArea::GetDataPoint(int dataSet, int* mode, int* node, int* element, int* set, int* histogram, int* found) {
    if (const char* missing = FirstNull({{"mode", mode},
                                         {"node", node},
                                         {"element", element},
                                         {"set", set},
                                         {"histogram", histogram},
                                         {"found", found}})) {
        return xrb::ReportNullAddress(kReadFunction, missing);
    }
    // Only a point read whole is handed out: until then the reference and
    // the histogram stay with `point`, which gives them back on a failure,
    // and *set and *histogram keep what they held.
    *found = 0;
    HeldPoint point;
    int64_t start = 0;
    if (*mode == XRB_READ_FIRST) {
        // A failed seek must not read on from wherever the stream stands;
        // the mode stays 1, so the next call starts again from the first.
        if (stream_.seek(XRB_DATA_START, KOR_SEEK_FROM_START) == 0) return 0;
        *mode = XRB_READ_NEXT;
    }
    if (*mode == XRB_READ_NEXT) {
        if (stream_.tell(&start) == 0) return 0;
        if (static_cast<uint64_t>(start) >= static_cast<uint64_t>(dataEnd_)) return 1;
        if (ReadDataPointRecord(dataSet, node, element, &point.set) == 0) return Damaged(start);
    } else {
        // The first record stored with this node and element (see
        // SetFilePointer).
        if (SetFilePointer(*node, *element, kReadFunction) == 0) return 0;
        if (stream_.tell(&start) == 0) return 0;
        int foundNode = 0;
        int foundElement = 0;
        if (ReadDataPointRecord(dataSet, &foundNode, &foundElement, &point.set) == 0) return Damaged(start);
    }
    point.histogram = RFHistCreate();
    if (point.histogram == 0) return 0;
    int64_t length = 0;
    if (RFHistSerialise(point.histogram, &stream_, KOR_SERIALISE_READ, &length, kHistogramReadForm) == 0)
        return Damaged(start);
    // The point ends where its link says, inside the data area.
    int64_t end = 0;
    if (stream_.tell(&end) == 0) return 0;
    if (end != lastLink_ || end > dataEnd_) return Damaged(start);
    const int64_t row = RowAt(start);
    sequentialRow_ = row >= 0 ? row + 1 : -1;
    sequentialAt_ = end;
    point.HandOut(set, histogram);
    *found = 1;
    return 1;
}

int PointArea::Damaged(int64_t start) {
    // The read failed, or its point does not end at its link: the one check
    // of a point says what is wrong with it. A point it finds sound failed
    // for another cause (a set, memory), whose record stands.
    xrb::format::PointCheck check;
    const int64_t limit = std::min(dataEnd_, stream_.Size());
    if (xrb::format::CheckPointAt(stream_, start, limit, dataEnd_, streamCode_, &check) == 0 || check.sound()) return 0;
    return xrb::format::ReportDamagedPoint(kReadFunction, RowAt(start), start, check);
}

int PointArea::ReadDataPointRecord(int dataSet, int* node, int* element, int* set) {
    using xrb::points::FieldKind;
    XRBPointValues values;
    if (xrb::format::ReadRecord(stream_, streamCode_, dataEnd_, kReadFunction, &values, &lastLink_) == 0) return 0;
    const auto* from = reinterpret_cast<const uint8_t*>(&values);
    constexpr int setAt = xrb::points::kSetPosition;
    for (size_t i = 0; i < std::size(xrb::points::kFields); ++i) {
        const xrb::points::Field& field = xrb::points::kFields[i];
        const int keyAt = xrb::points::kKeyPositions[i];
        int ok = 1;
        switch (field.kind) {
            case FieldKind::kInt32: {
                int32_t value;
                std::memcpy(&value, from + field.valueOffset, sizeof value);
                ok = RFMultiSetDataSetLongAt(dataSet, setAt, keyAt, value);
                if (ok != 0) *(field.offset == XRB_FIELD_NODE ? node : element) = value;
                break;
            }
            case FieldKind::kInt16: {
                int16_t value;
                std::memcpy(&value, from + field.valueOffset, sizeof value);
                ok = RFMultiSetDataSetLongAt(dataSet, setAt, keyAt, value);
                break;
            }
            case FieldKind::kReal: {
                float value;
                std::memcpy(&value, from + field.valueOffset, sizeof value);
                ok = RFMultiSetDataSetDoubleAt(dataSet, setAt, keyAt, static_cast<double>(value));
                break;
            }
            case FieldKind::kCode: {
                int16_t code;
                std::memcpy(&code, from + field.valueOffset, sizeof code);
                ok = RFMultiSetDataSetStringAt(dataSet, setAt, keyAt, xrb::points::CodeText(field, code));
                break;
            }
            case FieldKind::kLink:
            case FieldKind::kReserved: break;  // not in the set
        }
        if (ok == 0) return 0;
    }
    RFMultiSetDataAddRef(dataSet);
    *set = dataSet;
    return 1;
}

int PointArea::ListDataPoints(int* cursor, int* node, int* element, int* found) {
    if (const char* missing = FirstNull({{"cursor", cursor}, {"node", node}, {"element", element}, {"found", found}})) {
        return xrb::ReportNullAddress(kListFunction, missing);
    }
    *found = 0;
    if (indexBuilt_ == 0 && BuildPointIndex(kListFunction) == 0) return 0;
    if (*cursor < 0) *cursor = 0;
    if (*cursor >= indexCount_) return 1;
    const PointIndexEntry& entry = pointIndex_[*cursor];
    *node = entry.node;
    *element = entry.element;
    *found = 1;
    *cursor += 1;
    return 1;
}

}  // namespace xrb::points
