// Storing data points: each store appends one 62-byte record and its
// histogram at dataEnd and links the record to the byte behind the
// histogram.
//
// A store always starts at dataEnd, wherever reads, lookups, an index build
// or a save left the stream. Records are written in the stream code in which
// the file's records are read (fileOpSys): 101 for every file the library
// creates, and the file's own code for a file opened in mode 2, so that an
// appended record reads like the ones before it. pointCount and dataEnd grow only once the
// record, the histogram and the link are all written, so a store that fails
// part-way leaves the file as it was and the next store writes over it.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "object/library.h"
#include "points/record.h"
#include "report/report.h"

namespace {

constexpr const char* kStoreFunction = "XRBBase::XRBStoreDataPoint";

// The histogram form written behind a record.
constexpr int kHistogramWriteForm = 3;
constexpr int32_t kMaxPointCount = INT32_MAX;

}  // namespace

int RCXRBBase::XRBStoreDataPoint(int set, int histogram) {
    CheckOpen(kStoreFunction);
    if (RFMultiSetDataAddRef(set) == 0) return xrb::ReportDeadHandle(kStoreFunction, "data set handle", set);
    RFMultiSetDataRelease(set);
    if (RFHistAddRef(histogram) == 0) return xrb::ReportDeadHandle(kStoreFunction, "histogram handle", histogram);
    RFHistRelease(histogram);
    // Without a file that opened (none yet, closed, or an open that failed
    // part-way on a file it could not read) nothing is written.
    if (openFlag == 0) return xrb::Report(XRB_ERR_NOT_OPEN, kStoreFunction, xrb::kReportFlagClear);
    // The header record cannot count one more point.
    if (pointCount >= kMaxPointCount) {
        return RFErrorSet(KOR_ERR_STATE, "the file holds as many data points as its header record can count",
                          kStoreFunction, xrb::kReportFlagClear);
    }
    // After a failed write: the stream's bytes first (the stores that
    // returned 1), and in mode 2 the journal before the first change.
    if (stream.Retry() == 0 || JournalBeforeChange() == 0) return 0;

    int64_t histogramLength = 0;
    if (stream.seek(dataEnd, KOR_SEEK_FROM_START) == 0 || WriteDataPointRecord() == 0 ||
        RFHistSerialise(histogram, &stream, KOR_SERIALISE_WRITE, &histogramLength, kHistogramWriteForm) == 0 ||
        PatchRecordLink(histogramLength) == 0) {
        // What the failed store buffered is not written later.
        stream.Discard(dataEnd);
        return 0;
    }

    pointCount += 1;
    dataEnd += lastRecordLength;
    dataEnd += histogramLength;
    // The index and the rows no longer cover every record.
    MarkPointsChanged();
    return 1;
}

int RCXRBBase::WriteDataPointRecord() {
    using xrb::record::FieldKind;
    if (stream.StartWriteStream(fileOpSys) == 0) return 0;
    // The values of the library's data set, then encoded in the stream's byte
    // order with a link of 0 (patched behind the histogram) and moved with
    // one PutBytes.
    XRBPointValues values{};
    auto* to = reinterpret_cast<uint8_t*>(&values);
    // One text holder serves both text fields.
    RCComStr text;
    constexpr int setAt = xrb::record::kSetPosition;
    for (size_t i = 0; i < std::size(xrb::record::kFields); ++i) {
        const xrb::record::Field& field = xrb::record::kFields[i];
        const int keyAt = xrb::record::kKeyPositions[i];
        switch (field.kind) {
            case FieldKind::kNode:
            case FieldKind::kElement: {
                int value = 0;
                if (RFMultiSetDataGetLongAt(dataSet, setAt, keyAt, &value) == 0) return 0;
                const auto number = static_cast<int32_t>(value);
                std::memcpy(to + field.valueOffset, &number, sizeof number);
                break;
            }
            case FieldKind::kShort: {
                int value = 0;
                if (RFMultiSetDataGetLongAt(dataSet, setAt, keyAt, &value) == 0) return 0;
                const int16_t code = xrb::record::Low16(value);
                std::memcpy(to + field.valueOffset, &code, sizeof code);
                break;
            }
            case FieldKind::kReal: {
                double value = 0.0;
                if (RFMultiSetDataGetDoubleAt(dataSet, setAt, keyAt, &value) == 0) return 0;
                const float real = xrb::record::ToFloat32(value);
                std::memcpy(to + field.valueOffset, &real, sizeof real);
                break;
            }
            case FieldKind::kCode: {
                char** slot = text.GetPtr();
                if (RFMultiSetDataGetStringAt(dataSet, setAt, keyAt, slot, text.GetLenPtr()) == 0) return 0;
                const int16_t code = xrb::record::LeadingCode(text.Text());
                std::memcpy(to + field.valueOffset, &code, sizeof code);
                break;
            }
            case FieldKind::kLink:
            case FieldKind::kReserved:
                break;  // not in the set
        }
    }
    uint8_t record[XRB_RECORD_SIZE];
    xrb::format::RecordBytes(fileOpSys).Encode(values, 0, record);
    if (stream.PutBytes(record, XRB_RECORD_SIZE) == 0) return 0;
    return stream.FinishWriteStream(&lastRecordLength) != 0 ? 1 : 0;
}

int RCXRBBase::PatchRecordLink(int64_t histogramLength) {
    int64_t end = 0;
    if (stream.tell(&end) == 0) return 0;
    // From behind the histogram back to the link, 8 bytes into the record.
    if (stream.seek(XRB_RECORD_LINK_OFFSET - histogramLength - lastRecordLength, KOR_SEEK_FROM_CURRENT) == 0) return 0;
    const int started = stream.StartWriteStream(fileOpSys);
    const int put = stream.Put(static_cast<uint64_t>(end));
    const int finished = stream.FinishWriteStream(nullptr);
    if (stream.seek(end, KOR_SEEK_FROM_START) == 0) return 0;
    return started != 0 && put != 0 && finished != 0 ? 1 : 0;
}
