// Reading data points, in storage order or by node and element, and listing
// them in index order.
//
// The stream position is the sequential cursor: a read leaves it behind the
// histogram it read, which is where the next record begins. Every record and
// histogram read must lie inside the data area [512, dataEnd).
#include <cstring>
#include <iterator>

#include "format/point_io.h"
#include "object/library.h"
#include "points/record.h"

namespace {

constexpr const char* kReadFunction = "RCXRBBase::GetDataPoint";

constexpr int kSeekFromStart = 0;
constexpr int kSerialiseRead = 1;
// The histogram form read back.
constexpr int kHistogramReadForm = 0;

}  // namespace

int RCXRBBase::GetDataPoint(int* mode, int* node, int* element, int* set, int* histogram, int* found) {
    if (mode == nullptr || node == nullptr || element == nullptr || set == nullptr || histogram == nullptr ||
        found == nullptr) {
        return 0;
    }
    *found = 0;
    if (*mode == XRB_READ_FIRST) {
        // A failed seek must not read on from wherever the stream stands;
        // the mode stays 1, so the next call starts again from the first.
        if (stream.seek(XRB_DATA_START, kSeekFromStart) == 0) return 0;
        *mode = XRB_READ_NEXT;
    }
    if (*mode == XRB_READ_NEXT) {
        int64_t position = 0;
        if (stream.tell(&position) == 0) return 0;
        if (static_cast<uint64_t>(position) >= static_cast<uint64_t>(dataEnd)) return 1;
        if (ReadDataPointRecord(node, element, set) == 0) return 0;
    } else {
        // The first record stored with this node and element (see
        // SetFilePointer).
        if (SetFilePointer(*node, *element) == 0) return 0;
        int foundNode = 0;
        int foundElement = 0;
        if (ReadDataPointRecord(&foundNode, &foundElement, set) == 0) return 0;
    }
    *found = 1;
    *histogram = RFHistCreate();
    int64_t length = 0;
    if (RFHistSerialise(*histogram, &stream, kSerialiseRead, &length, kHistogramReadForm) == 0) return 0;
    return xrb::format::CheckHistogramEnd(stream, dataEnd, kReadFunction);
}

int RCXRBBase::ReadDataPointRecord(int* node, int* element, int* set) {
    using xrb::record::FieldKind;
    XRBPointValues values;
    if (xrb::format::ReadRecord(stream, fileOpSys, dataEnd, kReadFunction, &values, nullptr) == 0) return 0;
    const auto* from = reinterpret_cast<const uint8_t*>(&values);
    constexpr int setAt = xrb::record::kSetPosition;
    for (size_t i = 0; i < std::size(xrb::record::kFields); ++i) {
        const xrb::record::Field& field = xrb::record::kFields[i];
        const int keyAt = xrb::record::kKeyPositions[i];
        int ok = 1;
        switch (field.kind) {
            case FieldKind::kNode:
            case FieldKind::kElement: {
                int32_t value;
                std::memcpy(&value, from + field.valueOffset, sizeof value);
                ok = RFMultiSetDataSetLongAt(dataSet, setAt, keyAt, value);
                if (ok != 0) *(field.kind == FieldKind::kNode ? node : element) = value;
                break;
            }
            case FieldKind::kShort: {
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
                ok = RFMultiSetDataSetStringAt(dataSet, setAt, keyAt, xrb::record::CodeText(field, code));
                break;
            }
            case FieldKind::kLink:
            case FieldKind::kReserved:
                break;  // not in the set
        }
        if (ok == 0) return 0;
    }
    RFMultiSetDataAddRef(dataSet);
    *set = dataSet;
    return 1;
}

int RCXRBBase::ListDataPoints(int* cursor, int* node, int* element, int* found) {
    if (cursor == nullptr || node == nullptr || element == nullptr || found == nullptr) return 0;
    *found = 0;
    if (indexBuilt == 0 && BuildPointIndex() == 0) return 0;
    if (*cursor < 0) *cursor = 0;
    if (*cursor >= indexCount) return 1;
    const PointIndexEntry& entry = pointIndex[*cursor];
    *node = entry.node;
    *element = entry.element;
    *found = 1;
    *cursor += 1;
    return 1;
}
