// Reading batches of data points, the totals and lookups by node and
// element.
//
// A batch is decoded from memory: the window of the object (format/
// point_window.h) holds the data area's bytes, read in large pieces. Each
// run of points the window holds is first planned in storage order (record,
// histogram head, the room of the batch, the link) and then its entries
// are decoded, on several threads when the object has them (RFXRBBulkSet-
// Threads), each part of the run into its own places in the output arrays.
// On several threads the threads of the pool (points/parallel.h) decode a run
// while the calling thread reads and plans the next into the window's other
// buffer. A point that fails any check of the planning or of its
// entries is checked once more through the stream by the one check of a
// point and its link (format/point_check.h), as the read point by point
// checks it: a damaged point fails naming its row, offset and fault, and
// the batch holds the points in front of it.
//
// The rows (the offsets of the records) are collected by the reads as they
// go in storage order from row 0, with the checks of the walk of the chain;
// a read that starts behind the rows collected so far walks the chain first
// (BuildPointRows), and so does the index of the lookups. A point that the
// check finds sound but the planning refused (too many cells, or a chain
// that does not end at dataEnd) has the rest of the chain walked first, so
// that a broken chain fails with the walk's message. The stream position,
// the sequential cursor of RFXRBLibGetDataPoint, is kept.
#include <algorithm>
#include <cinttypes>
#include <functional>
#include <vector>

#include "format/format_error.h"
#include "format/point_check.h"
#include "format/point_io.h"
#include "format/record_codec.h"
#include "points/parallel.h"
#include "points/point_area.h"
#include "utility/bytes.h"
#include "utility/failure.h"
#include "xrblib_format.h"

namespace xrb::points {

namespace {

// A record and the histogram head behind it.
constexpr size_t kRecordAndHead = XRB_RECORD_SIZE + RCHistForm::kHeadBytes;
// The least bytes of a whole point.
constexpr int64_t kMinPointBytes =
    XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::kHeadBytes + RCHistForm::kCheckBytes);
// A run of fewer points than this per part is not split further.
constexpr size_t kMinPointsPerPart = 2;
// The parts a run is split into per thread, so that a thread that is done
// early (the caller's, once it has planned the next run) takes more.
constexpr size_t kPartsPerThread = 4;
// The cells a checking read (no cells handed out) takes per batch: more
// than any file holds, small enough that the bytes they span do not
// overflow.
constexpr int64_t kCheckingCellCapacity = INT64_MAX / (4 * static_cast<int64_t>(RCHistForm::kEntryBytes));

// Puts the stream back where it stood when the guard was made.
class PositionKeeper {
public:
    explicit PositionKeeper(RCIo& stream) : stream_(stream) { held_ = stream_.tell(&position_) != 0; }
    ~PositionKeeper() {
        if (held_) stream_.seek(position_, KOR_SEEK_FROM_START);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    RCIo& stream_;
    int64_t position_ = 0;
    bool held_ = false;
};

int LinkMismatch(const char* function, int64_t offset, int64_t link, int64_t end) {
    return FormatError(
        function, "data point at offset %" PRId64 " links to %" PRId64 ", but its histogram ends at offset %" PRId64,
        offset, link, end);
}

int CellsBeyondCapacity(const char* function, int64_t row, uint32_t n, int64_t cellCapacity) {
    return kor::RecordFailure(KOR_ERR_ARGUMENT, function, 0,
                              "data point %" PRId64 " needs %" PRIu32 " cells, more than cellCapacity %" PRId64, row, n,
                              cellCapacity);
}

// One point of a planned run: where its record stands in the window and
// in the file, its row's place in the batch and its cells'.
struct Planned {
    const uint8_t* record;
    int64_t offset;
    int64_t index;
    int64_t used;
    uint32_t n;
};

}  // namespace

// One call of RFXRBBulkRead from the first row on. With shapes, cellStart,
// cells and cycles all null the call checks the histograms without handing
// them out (RFXRBBulkReadChecked): each point's cells are decoded into a
// scratch buffer of the thread that checks them, reused point by point.
class PointArea::BatchRead {
public:
    BatchRead(PointArea& area, const BatchArrays& arrays, const char* function)
        : area_(area),
          pointCapacity_(arrays.pointCapacity),
          points_(arrays.points),
          shapes_(arrays.shapes),
          cellStart_(arrays.cellStart),
          cells_(arrays.cells),
          cycles_(arrays.cycles),
          cellCapacity_(arrays.cellCapacity),
          function_(function),
          record_(area.streamCode()),
          threads_(area.Threads()),
          checking_(arrays.cells == nullptr && arrays.cellStart == nullptr) {}

    // Reads from `first`; the number of points read goes to *count.
    int Run(int64_t first, int64_t* count);

private:
    enum Step { kFailed, kNext, kEnd };

    // The bytes of the file behind the histogram head of the record at
    // `offset`, as a read point by point gives them to the head's check.
    int64_t HeadRemaining(int64_t offset) const { return fileSize_ - (offset + static_cast<int64_t>(kRecordAndHead)); }
    int64_t OffsetOf(int64_t row) const { return area_.RowStart(row); }
    // The bytes a fill of the window reads: at most what the rest of the
    // batch can span.
    size_t FillBytes(int64_t row, int64_t offset) const;
    // Plans the points the window holds from row_ on into `run`; stops at a
    // point that needs a check point by point (*problem), at the end of the
    // batch, or at a point of which the window holds fewer than *need bytes.
    Step Plan(const uint8_t* bytes, size_t held, std::vector<Planned>& run, bool* problem, size_t* need);
    // Starts the decode of the entries of `run` (on the calling thread, done
    // on return, with one thread). The run's bytes and places must stay
    // until Settle.
    void StartDecode(const std::vector<Planned>& run);
    // Waits for the decode started last, if any. True when a point of its
    // run failed: the batch then holds the points before that one, which is
    // to be read again.
    bool Settle();
    // Decodes run[from, to); the index of the first point that fails, or to.
    // It reads no member that the planning writes: the threads that decode
    // a run never share a cache line with the planning of the next.
    size_t DecodePart(const Planned* run, size_t from, size_t to) const;
    // The point at row_, through the stream point by point.
    Step ReadPointByPoint();
    // A point that failed a check: the rest of the chain is walked first
    // while the rows are not complete, then the point is read point by point.
    Step Recheck();

    PointArea& area_;
    const int64_t pointCapacity_;
    XRBPointValues* const points_;
    XRBHistShape* const shapes_;
    int64_t* const cellStart_;
    uint32_t* const cells_;
    double* const cycles_;
    const int64_t cellCapacity_;
    const char* const function_;
    const format::RecordBytes record_;
    const int threads_;
    const bool checking_;
    int64_t fileSize_ = 0;
    int64_t limit_ = 0;
    // The counters of the planning and the run being planned and the one
    // being decoded, on cache lines of their own.
    alignas(64) int64_t row_ = 0;
    int64_t offset_ = 0;
    int64_t read_ = 0;
    int64_t used_ = 0;
    std::vector<Planned> runs_[2];
    int current_ = 0;
    // The decode started last: its run, its part count and the first point
    // that failed in each part.
    alignas(64) const std::vector<Planned>* decoding_ = nullptr;
    size_t parts_ = 0;
    std::vector<size_t> failed_;
    std::function<void(int)> part_;
};

size_t PointArea::BatchRead::FillBytes(int64_t row, int64_t offset) const {
    const int64_t rowsLeft = std::min(pointCapacity_ - read_, int64_t{area_.pointCount()} - row);
    int64_t span = 0;
    if (area_.rowsWhole() || row + rowsLeft < area_.rowsKnown()) {
        span = area_.KnownRowStartOrEnd(row + rowsLeft) - offset;
    } else {
        span = rowsLeft * kMinPointBytes + (cellCapacity_ - used_) * static_cast<int64_t>(RCHistForm::kEntryBytes);
    }
    // The head of the point behind the batch decides where it ends.
    span += static_cast<int64_t>(kRecordAndHead);
    return static_cast<size_t>(std::clamp<int64_t>(span, 0, static_cast<int64_t>(format::PointWindow::kFillBytes)));
}

PointArea::BatchRead::Step PointArea::BatchRead::Plan(const uint8_t* bytes, size_t held, std::vector<Planned>& run,
                                                      bool* problem, size_t* need) {
    *problem = false;
    *need = 0;
    size_t at = 0;
    while (row_ < area_.pointCount() && read_ < pointCapacity_) {
        if (held - at < kRecordAndHead) {  // the window ends inside this point
            *need = kRecordAndHead;
            return kNext;
        }
        const uint8_t* point = bytes + at;
        const bool collecting = !area_.rowsWhole() && row_ == area_.rowsKnown();
        if (collecting && offset_ > area_.dataEnd() - kMinPointBytes) break;
        // The link and the entry count only; the record and the head are
        // decoded and checked with the entries (DecodeRun).
        const int64_t link = record_.Load<int64_t>(point, XRB_FIELD_LINK);
        if (collecting && (link < offset_ + kMinPointBytes || link > area_.dataEnd())) break;
        const uint32_t n = kor::LoadLittle<uint32_t>(point + XRB_RECORD_SIZE + RCHistForm::kCountOffset);
        if (n > cellCapacity_ - used_) {
            // A point read point by point has its head checked first.
            RCHistForm::Shape shape;
            uint32_t checked = 0;
            if (RCHistForm::DecodeHead(point + XRB_RECORD_SIZE, HeadRemaining(offset_), &shape, &checked) == 0) break;
            if (read_ > 0) return kEnd;  // the batch ends before this point
            break;
        }
        const uint64_t bytesOfPoint = format::PointBytes(n);
        if (bytesOfPoint > held - at) {
            *need = static_cast<size_t>(bytesOfPoint);  // hold the window again from this point
            return kNext;
        }
        const int64_t end = offset_ + static_cast<int64_t>(bytesOfPoint);
        if (link != end) break;
        if (collecting) {
            if (row_ + 1 == area_.pointCount() && end != area_.dataEnd()) break;
            area_.RecordWalkedRow(PointIndexEntry{record_.Load<int32_t>(point, XRB_FIELD_NODE),
                                                  record_.Load<int32_t>(point, XRB_FIELD_ELEMENT), offset_},
                                  end, n);
        }
        run.push_back(Planned{point, offset_, read_, used_, n});
        used_ += n;
        ++read_;
        if (!checking_) cellStart_[read_] = used_;
        at += static_cast<size_t>(bytesOfPoint);
        offset_ = end;
        ++row_;
    }
    *problem = row_ < area_.pointCount() && read_ < pointCapacity_;
    return kNext;
}

size_t PointArea::BatchRead::DecodePart(const Planned* run, size_t from, size_t to) const {
    // The cells of a checking read, reused point by point.
    thread_local std::vector<uint32_t> cellScratch;
    thread_local std::vector<double> cycleScratch;
    // Copies of what the loop needs.
    const format::RecordBytes record = record_;
    XRBPointValues* const points = points_;
    XRBHistShape* const shapes = shapes_;
    uint32_t* const allCells = cells_;
    double* const allCycles = cycles_;
    const bool checking = checking_;
    const int64_t headEnd = fileSize_ - static_cast<int64_t>(kRecordAndHead);
    for (size_t k = from; k < to; ++k) {
        const Planned& p = run[k];
        record.Decode(p.record, points + p.index, nullptr);
        const uint8_t* form = p.record + XRB_RECORD_SIZE;
        RCHistForm::Shape shape;
        uint32_t n = 0;
        uint32_t* cells = allCells + p.used;
        double* cycles = allCycles + p.used;
        if (checking) {
            // Both sizes: a resize that ran short of memory leaves the other.
            if (cellScratch.size() < p.n || cycleScratch.size() < p.n) {
                cellScratch.resize(p.n);
                cycleScratch.resize(p.n);
            }
            cells = cellScratch.data();
            cycles = cycleScratch.data();
        }
        // headEnd - offset: the bytes behind the head, as HeadRemaining.
        if (RCHistForm::DecodeHead(form, headEnd - p.offset, &shape, &n) == 0 ||
            !format::DecodeCheckedEntries(form, shape, p.n, cells, cycles)) {
            return k;
        }
        if (!checking) shapes[p.index] = shape;
    }
    return to;
}

void PointArea::BatchRead::StartDecode(const std::vector<Planned>& run) {
    const size_t count = run.size();
    decoding_ = &run;
    parts_ = std::clamp<size_t>(count / kMinPointsPerPart, 1, size_t(threads_) * kPartsPerThread);
    if (threads_ == 1) parts_ = 1;
    failed_.assign(parts_, count);
    part_ = [this, planned = run.data(), count, parts = parts_, failed = failed_.data()](int part) {
        const size_t from = count * static_cast<size_t>(part) / parts;
        const size_t to = count * static_cast<size_t>(part + 1) / parts;
        const size_t first = DecodePart(planned, from, to);
        if (first < to) failed[part] = first;
    };
    if (parts_ == 1) {
        part_(0);
    } else {
        PoolOfThisThread().Start(threads_ - 1, static_cast<int>(parts_), part_);
    }
}

bool PointArea::BatchRead::Settle() {
    if (decoding_ == nullptr) return false;
    if (parts_ > 1) PoolOfThisThread().Wait();
    const std::vector<Planned>& run = *decoding_;
    decoding_ = nullptr;
    const size_t failed = *std::min_element(failed_.begin(), failed_.end());
    if (failed == run.size()) return false;
    const Planned& p = run[failed];
    row_ += p.index - read_;
    read_ = p.index;
    used_ = p.used;
    offset_ = p.offset;
    return true;
}

PointArea::BatchRead::Step PointArea::BatchRead::ReadPointByPoint() {
    RCIo& stream = area_.stream_;
    if (stream.seek(offset_, KOR_SEEK_FROM_START) == 0) return kFailed;
    XRBPointValues values;
    int64_t link = 0;
    if (format::ReadRecord(stream, area_.streamCode(), area_.dataEnd(), function_, &values, &link) == 0) return kFailed;
    uint8_t head[RCHistForm::kHeadBytes];
    RCHistForm::Shape shape;
    uint32_t n = 0;
    if (format::ReadHistogramHead(stream, head, &shape, &n) == 0) return kFailed;
    if (n > cellCapacity_ - used_) {
        if (read_ > 0) return kEnd;  // the batch ends before this point
        // The cells the caller grows its arrays to before it reads again.
        if (!checking_) cellStart_[1] = n;
        CellsBeyondCapacity(function_, row_, n, cellCapacity_);
        return kFailed;
    }
    std::vector<uint32_t> cellScratch(checking_ ? n : 0);
    std::vector<double> cycleScratch(cellScratch.size());
    uint32_t* cells = checking_ ? cellScratch.data() : cells_ + used_;
    double* cycles = checking_ ? cycleScratch.data() : cycles_ + used_;
    if (format::ReadHistogramEntries(stream, head, shape, n, n != 0 ? cells : nullptr, n != 0 ? cycles : nullptr) ==
        0) {
        return kFailed;
    }
    if (format::CheckHistogramEnd(stream, area_.dataEnd(), function_) == 0) return kFailed;
    int64_t end = 0;
    if (stream.tell(&end) == 0) return kFailed;
    if (end != link) {
        LinkMismatch(function_, offset_, link, end);
        return kFailed;
    }
    points_[read_] = values;
    if (!checking_) shapes_[read_] = shape;
    used_ += n;
    ++read_;
    if (!checking_) cellStart_[read_] = used_;
    offset_ = end;
    ++row_;
    return kNext;
}

PointArea::BatchRead::Step PointArea::BatchRead::Recheck() {
    // A damaged point fails with its row named, as a read point by point
    // names it: the points before it are read.
    format::PointCheck check;
    if (format::CheckPointAt(area_.stream_, offset_, limit_, area_.dataEnd(), area_.streamCode(), &check) == 0)
        return kFailed;
    // A record the data area cuts short is the chain's fault (too many
    // points counted): the walk says so.
    if (!check.sound() && check.fault != format::PointFault::kRecordCut) {
        format::ReportDamagedPoint(function_, row_, offset_, check);
        return kFailed;
    }
    if (!area_.rowsWhole() && area_.FinishPointRows(function_) == 0) return kFailed;
    if (!check.sound()) {
        format::ReportDamagedPoint(function_, row_, offset_, check);
        return kFailed;
    }
    return ReadPointByPoint();
}

int PointArea::BatchRead::Run(int64_t first, int64_t* count) {
    RCIo& stream = area_.stream_;
    PositionKeeper keeper(stream);
    fileSize_ = stream.Size();
    limit_ = std::min(area_.dataEnd(), fileSize_);
    row_ = first;
    offset_ = OffsetOf(first);
    if (!checking_) cellStart_[0] = 0;
    // The bytes the window must hold from offset_ for the next plan.
    size_t need = kRecordAndHead;
    Step step = kNext;
    for (;;) {
        std::vector<Planned>& run = runs_[current_];
        run.clear();
        bool problem = false;
        bool readFailed = false;
        if (step != kEnd && row_ < area_.pointCount() && read_ < pointCapacity_) {
            // One hold while a decode runs: it reads into the buffer that
            // decode does not use.
            const uint8_t* bytes = nullptr;
            size_t held = 0;
            const format::PointWindow::Held hold =
                area_.pointWindow_.Hold(stream, offset_, need, FillBytes(row_, offset_), limit_, &bytes, &held);
            readFailed = hold == format::PointWindow::kReadFailed;
            problem = hold == format::PointWindow::kBeyondLimit;
            need = kRecordAndHead;
            if (!problem && !readFailed) step = Plan(bytes, held, run, &problem, &need);
        } else if (decoding_ == nullptr) {
            break;
        }
        if (Settle()) {
            // The batch holds the points before the one that failed; what
            // was planned behind it is read again.
            run.clear();
            problem = true;
            step = kNext;
        } else if (readFailed) {
            return 0;
        } else if (!run.empty()) {
            StartDecode(run);
            if (threads_ > 1 && !problem) {
                current_ ^= 1;
                continue;
            }
            if (Settle()) {
                problem = true;
                step = kNext;
            }
        }
        if (problem) {
            need = kRecordAndHead;
            step = Recheck();
            if (step == kFailed) {
                *count = read_;  // the whole points in front of the failure
                return 0;
            }
        }
    }
    *count = read_;
    return 1;
}

int PointArea::Threads() {
    if (bulkThreads_ < 0) bulkThreads_ = ThreadsFromEnvironment();
    return ThreadsOf(bulkThreads_);
}

int PointArea::RequireRows(const char* function) {
    if (rowsBuilt_ != 0) return 1;
    PositionKeeper keeper(stream_);
    return BuildPointRows(function);
}

int PointArea::RequireIndex(const char* function) {
    if (indexBuilt_ != 0) return 1;
    PositionKeeper keeper(stream_);
    return BuildPointIndex(function);
}

int PointArea::ReadBatch(int64_t first, const BatchArrays& arrays, int64_t* count, const char* function) {
    if (rowsBuilt_ == 0) {
        // A read from row 0, or from where the reads before it ended, collects
        // the rows as it goes; any other walks the chain first.
        PositionKeeper keeper(stream_);
        const bool collects = first < pointCount_ && first <= rowsWalked_;
        if ((collects ? StartPointRows(function) : BuildPointRows(function)) == 0) return 0;
    }
    if (first >= pointCount_) return 1;
    int64_t read = 0;
    BatchRead batch(*this, arrays, function);
    const int ok = batch.Run(first, &read);
    *count = read;
    return ok;
}

int PointArea::ReadBatchChecked(int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                                const char* function) {
    return ReadBatch(first,
                     BatchArrays{pointCapacity, points, nullptr, nullptr, nullptr, nullptr, kCheckingCellCapacity},
                     count, function);
}

int PointArea::RowsFrom(int64_t first, int64_t pointCapacity, int64_t* count, int64_t* n, const char* function) {
    *n = 0;
    if (RequireRows(function) == 0) return 0;
    const int64_t available = std::max<int64_t>(0, int64_t{pointCount_} - first);
    if (pointCapacity == 0) {
        *count = available;
        return 1;
    }
    *count = 0;
    *n = std::min(available, pointCapacity);
    return 1;
}

int PointArea::ReadRecords(int64_t first, int64_t pointCapacity, XRBPointValues* points, int64_t* count,
                           const char* function) {
    // The rows come from the walk of the links, which reads the first bytes
    // of each record and no histogram.
    int64_t n = 0;
    if (RowsFrom(first, pointCapacity, count, &n, function) == 0) return 0;
    if (n == 0) return 1;
    PositionKeeper keeper(stream_);
    const int64_t limit = std::min(dataEnd_, stream_.Size());
    const format::RecordBytes record(streamCode_);
    const int64_t last = first + n;
    for (int64_t row = first; row < last; ++row) {
        const int64_t offset = pointRows_[row].offset;
        // A fill reaches at most the last record of the batch.
        const int64_t span = KnownRowStartOrEnd(last) - offset;
        const size_t fill = static_cast<size_t>(
            std::clamp<int64_t>(span, XRB_RECORD_SIZE, static_cast<int64_t>(format::PointWindow::kFillBytes)));
        const uint8_t* bytes = nullptr;
        size_t held = 0;
        const format::PointWindow::Held hold =
            pointWindow_.Hold(stream_, offset, XRB_RECORD_SIZE, fill, limit, &bytes, &held);
        if (hold == format::PointWindow::kReadFailed) return 0;
        if (hold == format::PointWindow::kBeyondLimit) {
            return FormatError(function, "data point at offset %" PRId64 " does not fit the file of %" PRId64 " bytes",
                               offset, limit);
        }
        record.Decode(bytes, points + (row - first), nullptr);
    }
    *count = n;
    return 1;
}

int PointArea::CountCells(int64_t* points, int64_t* cells, const char* function) {
    if (RequireRows(function) == 0) return 0;
    if (cellTotal_ < 0) {
        PositionKeeper keeper(stream_);
        int64_t total = 0;
        for (int64_t row = 0; row < pointCount_; ++row) {
            const int64_t offset = pointRows_[row].offset;
            if (stream_.seek(offset + XRB_RECORD_SIZE, KOR_SEEK_FROM_START) == 0) return 0;
            uint8_t head[RCHistForm::kHeadBytes];
            RCHistForm::Shape shape;
            uint32_t n = 0;
            const int64_t next = KnownRowStartOrEnd(row + 1);
            if (format::ReadHistogramHead(stream_, head, &shape, &n) == 0 ||
                offset + static_cast<int64_t>(format::PointBytes(n)) != next) {
                // The one check of a point names what is wrong with it.
                format::PointCheck check;
                const int64_t limit = std::min(dataEnd_, stream_.Size());
                if (format::CheckPointAt(stream_, offset, limit, dataEnd_, streamCode_, &check) == 0) return 0;
                if (!check.sound()) return format::ReportDamagedPoint(function, row, offset, check);
                return LinkMismatch(function, offset, next, check.end);
            }
            total += n;
        }
        cellTotal_ = total;
    }
    if (points != nullptr) *points = pointCount_;
    if (cells != nullptr) *cells = cellTotal_;
    return 1;
}

int PointArea::CellCounts(int64_t first, int64_t pointCapacity, int64_t* cellCounts, int64_t* count,
                          const char* function) {
    // The rows come from the walk of the links, which reads the first bytes
    // of each record and no histogram: a point spans its record, the
    // histogram's fixed bytes and its cells up to the next record.
    int64_t n = 0;
    if (RowsFrom(first, pointCapacity, count, &n, function) == 0) return 0;
    if (n == 0) return 1;
    const int64_t fixed = static_cast<int64_t>(format::PointBytes(0));
    const int64_t entry = static_cast<int64_t>(RCHistForm::kEntryBytes);
    for (int64_t row = first; row < first + n; ++row) {
        const int64_t offset = pointRows_[row].offset;
        const int64_t span = KnownRowStartOrEnd(row + 1) - offset;
        if (span < fixed || (span - fixed) % entry != 0) {
            return FormatError(function,
                               "data point at row %" PRId64 ", offset %" PRId64 ", is damaged: it spans %" PRId64
                               " bytes up to its link, which no histogram fills",
                               row, offset, span);
        }
        cellCounts[row - first] = (span - fixed) / entry;
    }
    *count = n;
    return 1;
}

int PointArea::Lookup(int64_t count, const int32_t* nodes, const int32_t* elements, int64_t* rows,
                      const char* function) {
    if (RequireIndex(function) == 0) return 0;
    for (int64_t i = 0; i < count; ++i) {
        const PointIndexEntry* found = format::FindFirst(pointIndex_, indexCount_, nodes[i], elements[i]);
        rows[i] = found != nullptr ? format::RowOfOffset(pointRows_, indexCount_, found->offset) : -1;
    }
    return 1;
}

}  // namespace xrb::points
