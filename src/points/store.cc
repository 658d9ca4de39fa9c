// Storing data points: each store appends one 62-byte record and its
// histogram at dataEnd, the record linked to the byte behind the histogram.
//
// A single store is a store of one point through the write path
// (PointArea::AppendPoints), encoded as a batch store encodes its points:
// it starts at dataEnd, wherever reads, lookups, an index build or a save
// left the stream. Records are written in the stream code in which the
// file's records are read (streamCode): 101 for every file the library
// creates, and the file's own code for a file opened in mode 2, so that an
// appended record reads like the ones before it. pointCount and dataEnd
// grow only once the record and the histogram are written, so a store that
// fails part-way leaves the file as it was and the next store writes over
// it.
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "file/write_path.h"
#include "format/point_io.h"
#include "format/point_writer.h"
#include "points/point_area.h"
#include "points/record.h"
#include "report/function_names.h"
#include "report/report.h"
#include "utility/failure.h"
#include "xrblib.h"

namespace xrb::points {
namespace {

constexpr const char* kStoreFunction = xrb::names::kStoreDataPoint;

constexpr int32_t kMaxPointCount = INT32_MAX;

// The values of the library's data set, as a record holds them.
int ReadValues(int dataSet, XRBPointValues* values) {
    using xrb::points::FieldKind;
    *values = XRBPointValues{};
    auto* to = reinterpret_cast<uint8_t*>(values);
    // One text holder serves both text fields.
    RCComStr text;
    constexpr int setAt = xrb::points::kSetPosition;
    for (size_t i = 0; i < std::size(xrb::points::kFields); ++i) {
        const xrb::points::Field& field = xrb::points::kFields[i];
        const int keyAt = xrb::points::kKeyPositions[i];
        switch (field.kind) {
            case FieldKind::kInt32: {
                int value = 0;
                if (RFMultiSetDataGetLongAt(dataSet, setAt, keyAt, &value) == 0) return 0;
                const auto number = static_cast<int32_t>(value);
                std::memcpy(to + field.valueOffset, &number, sizeof number);
                break;
            }
            case FieldKind::kInt16: {
                int value = 0;
                if (RFMultiSetDataGetLongAt(dataSet, setAt, keyAt, &value) == 0) return 0;
                const int16_t code = xrb::points::Low16(value);
                std::memcpy(to + field.valueOffset, &code, sizeof code);
                break;
            }
            case FieldKind::kReal: {
                double value = 0.0;
                if (RFMultiSetDataGetDoubleAt(dataSet, setAt, keyAt, &value) == 0) return 0;
                const float real = xrb::points::ToFloat32(value);
                std::memcpy(to + field.valueOffset, &real, sizeof real);
                break;
            }
            case FieldKind::kCode: {
                char** slot = text.GetPtr();
                if (RFMultiSetDataGetStringAt(dataSet, setAt, keyAt, slot, text.GetLenPtr()) == 0) return 0;
                const int16_t code = xrb::points::LeadingCode(text.Text());
                std::memcpy(to + field.valueOffset, &code, sizeof code);
                break;
            }
            case FieldKind::kLink:
            case FieldKind::kReserved: break;  // not in the set
        }
    }
    return 1;
}

// One point: the values of the data set and the cells of a histogram.
class OnePoint : public xrb::format::PointSource {
public:
    // Takes the shape and the cells of `histogram`.
    int Take(int histogram) {
        int rangeBins = 0;
        int meanBins = 0;
        if (RFHistGetBins(histogram, &rangeBins, &shape_.rangeWidth, &meanBins, &shape_.meanMin, &shape_.meanWidth) ==
            0) {
            return 0;
        }
        shape_.rangeBins = static_cast<uint32_t>(rangeBins);
        shape_.meanBins = static_cast<uint32_t>(meanBins);
        int used = 0;
        if (RFHistGetUsedCount(histogram, &used) == 0) return 0;
        std::vector<int> range(static_cast<size_t>(used));
        std::vector<int> mean(static_cast<size_t>(used));
        cycles_.resize(static_cast<size_t>(used));
        int count = 0;
        if (used > 0 && RFHistGetUsedAll(histogram, used, range.data(), mean.data(), cycles_.data(), &count) == 0) {
            return 0;
        }
        cells_.resize(static_cast<size_t>(used));
        for (size_t i = 0; i < cells_.size(); ++i) {
            cells_[i] = static_cast<uint32_t>(range[i]) * shape_.meanBins + static_cast<uint32_t>(mean[i]);
        }
        return 1;
    }
    XRBPointValues& values() { return values_; }

    int64_t Count() const override { return 1; }
    uint64_t Bytes(int64_t) const override { return xrb::format::PointBytes(cells_.size()); }
    void Encode(int64_t, int code, int64_t offset, uint8_t* out) const override {
        const auto n = static_cast<uint32_t>(cells_.size());
        xrb::format::EncodePoint(values_, shape_, n, n != 0 ? cells_.data() : nullptr,
                                 n != 0 ? cycles_.data() : nullptr, code, offset, out);
    }

private:
    XRBPointValues values_{};
    RCHistForm::Shape shape_{};
    std::vector<uint32_t> cells_;
    std::vector<double> cycles_;
};

}  // namespace

int PointArea::CheckAppend(int mode, const format::PointSource& source, const char* function) const {
    if (mode == XRB_MODE_READ) {
        return kor::RecordFailure(KOR_ERR_STATE, function, 0, "%s",
                                  "the file is open for reading only (XRB_MODE_READ)");
    }
    const int64_t count = source.Count();
    if (count > kMaxPointCount - pointCount_) {
        return xrb::RefuseArgument(function,
                                   "%" PRId64 " more points would pass the file's limit of %" PRId32
                                   " data points (it holds %" PRId32 ")",
                                   count, kMaxPointCount, pointCount_);
    }
    // The bytes the points take must keep dataEnd in range.
    const uint64_t room = static_cast<uint64_t>(INT64_MAX - dataEnd_);
    uint64_t bytes = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t point = source.Bytes(i);
        if (point > room - bytes) {
            return xrb::RefuseArgument(function, "point %" PRId64 " would take the file past 2^63 bytes", i);
        }
        bytes += point;
    }
    return 1;
}

int PointArea::AppendPoints(int mode, const format::PointSource& source, const char* function) {
    if (CheckAppend(mode, source, function) == 0) return 0;
    if (source.Count() == 0) return 1;
    int64_t end = 0;
    if (writes_.AppendPoints(mode, streamCode_, dataEnd_, source, &end, function) == 0) return 0;
    pointCount_ += static_cast<int32_t>(source.Count());
    dataEnd_ = end;
    // The index and the rows no longer cover every record.
    MarkPointsChanged();
    return 1;
}

int PointArea::StorePoint(int mode, bool open, int set, int dataSet, int histogram) {
    if (!open) xrb::Report(XRB_ERR_NOT_OPEN, kStoreFunction, xrb::kReportFlagClear);
    if (RFMultiSetDataAddRef(set) == 0) return xrb::ReportDeadHandle(kStoreFunction, "data set handle", set);
    RFMultiSetDataRelease(set);
    if (RFHistAddRef(histogram) == 0) return xrb::ReportDeadHandle(kStoreFunction, "histogram handle", histogram);
    RFHistRelease(histogram);
    // Without a file that opened (none yet, closed, or an open that failed
    // part-way on a file it could not read) nothing is written.
    if (!open) return xrb::Report(XRB_ERR_NOT_OPEN, kStoreFunction, xrb::kReportFlagClear);
    OnePoint point;
    if (ReadValues(dataSet, &point.values()) == 0 || point.Take(histogram) == 0) return 0;
    if (AppendPoints(mode, point, kStoreFunction) == 0) return 0;
    lastRecordLength_ = XRB_RECORD_SIZE;
    return 1;
}

}  // namespace xrb::points
