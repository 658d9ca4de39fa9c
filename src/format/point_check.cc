/*
 * Judges one stored data point and words the reason when it is damaged. ReadPointAt fetches the
 * record and histogram head, sizes the rest from that head, and hands the bytes to
 * CheckPointBytes, which decides from memory alone. Damage is a result, not a failure: the reading
 * functions return 1 with the fault in the PointCheck, and 0 only when the stream fails.
 * ReportDamagedPoint turns such a result into a recorded error. Scratch memory is kept per thread,
 * so checks on different threads do not share buffers.
 */
#include "format/point_check.h"

#include <algorithm>
#include <cinttypes>
#include <new>
#include <vector>

#include "format/format_error.h"
#include "format/point_io.h"
#include "format/record_codec.h"
#include "utility/bytes.h"
#include "xrblib_format.h"

namespace xrb::format {

namespace {

// The bytes of a point being checked, and the entries it decodes into;
// reused by every check on this thread.
struct Scratch {
    // Kept apart from the decoded arrays: CheckPointBytes may grow those while it still reads the
    // point from here.
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
};

Scratch& ScratchOfThisThread() {
    thread_local Scratch scratch;
    return scratch;
}

// korlib's message for the histogram fault it just recorded, which is then
// cleared: the point's own report takes its place.
std::string TakeHistogramMessage() {
    // The text is copied into a string before the error is cleared, because the message pointer
    // may refer to the record being cleared.
    const char* message = nullptr;
    std::string text = RFErrorGetLast(nullptr, &message, nullptr, nullptr) != 0 && message != nullptr
                           ? message
                           : "histogram does not check out";
    RFErrorClear();
    return text;
}

// Takes the check by value, so the link, end and cell count found before the fault stay in the
// result.
PointCheck Fault(PointFault fault, std::string what, PointCheck check) {
    check.fault = fault;
    check.what = std::move(what);
    return check;
}

}  // namespace

// Each test makes the next read possible: room for the record, then its link, the histogram head,
// the entries, and last the link against the true end. A point of 3 cells at offset 10000 takes 62
// + 48 + 3 * 12 = 146 bytes, so its end and its link must both be 10146.
PointCheck CheckPointBytes(const uint8_t* bytes, int64_t held, int64_t offset, int64_t limit, int64_t dataEnd,
                           int code) {
    PointCheck check;
    // Negative when the offset lies behind the readable bytes, which is why the message clamps it
    // to 0.
    const int64_t room = std::min(limit, dataEnd) - offset;
    if (offset < XRB_DATA_START || room < XRB_RECORD_SIZE) {
        return Fault(PointFault::kRecordCut,
                     "the data area ends " + std::to_string(std::max<int64_t>(room, 0)) + " bytes into its record",
                     check);
    }
    check.link = RecordBytes(code).Load<int64_t>(bytes, XRB_FIELD_LINK);
    const int64_t histogramAt = offset + XRB_RECORD_SIZE;
    // The link is held against dataEnd, not limit. In a file shorter than dataEnd, a link beyond
    // the readable bytes passes here and the cut shows up in the histogram tests.
    if (check.link < histogramAt + static_cast<int64_t>(RCHistForm::Size(0)) || check.link > dataEnd)
        return LinkOutside(offset, check.link, dataEnd);
    const uint8_t* form = bytes + XRB_RECORD_SIZE;
    if (RCHistForm::CheckRoom(std::min(limit, dataEnd) - histogramAt) == 0) {
        RFErrorClear();
        return Fault(PointFault::kHistogramDamaged,
                     "histogram is cut short: the data area ends " +
                         std::to_string(std::min(limit, dataEnd) - histogramAt) + " bytes into it",
                     check);
    }
    RCHistForm::Shape shape;
    uint32_t n = 0;
    // Counted from behind the head, as ReadHistogramHead does with the stream's remaining bytes.
    const int64_t remaining = std::min(limit, dataEnd) - (histogramAt + static_cast<int64_t>(RCHistForm::kHeadBytes));
    if (RCHistForm::DecodeHead(form, remaining, &shape, &n) == 0)
        return Fault(PointFault::kHistogramDamaged, TakeHistogramMessage(), check);
    check.cells = n;
    check.end = offset + static_cast<int64_t>(PointBytes(n));
    // Keeps the decoding below from reading past the bytes the caller holds.
    if (held < check.end - offset) {
        return Fault(PointFault::kHistogramDamaged,
                     "histogram of " + std::to_string(n) + " cells runs past the bytes that can be read", check);
    }
    Scratch& scratch = ScratchOfThisThread();
    // The arrays only grow, so they may be longer than n; just the first n entries belong to this
    // point.
    if (scratch.cells.size() < n) {
        scratch.cells.resize(n);
        scratch.cycles.resize(n);
    }
    // This pass gives only yes or no, so korlib's slower route to a message is taken for damaged
    // points alone.
    if (!DecodeCheckedEntries(form, shape, n, scratch.cells.data(), scratch.cycles.data())) {
        // The same bytes again, for korlib's word on what is wrong.
        RCHistForm::DecodeEntries(form, shape, n, scratch.cells.data(), sizeof(uint32_t), scratch.cycles.data(),
                                  sizeof(double));
        return Fault(PointFault::kHistogramDamaged, TakeHistogramMessage(), check);
    }
    // A link of 10150 for a point ending at 10146 passes the bounds test above and is caught only
    // here.
    if (check.link != check.end) {
        return Fault(PointFault::kLinkMismatch,
                     "its link " + std::to_string(check.link) + " is not where its histogram ends, offset " +
                         std::to_string(check.end),
                     check);
    }
    return check;
}

int ReadPointAt(RCIo& stream, int64_t offset, int64_t limit, int64_t dataEnd, int code, std::vector<uint8_t>* bytes,
                PointCheck* check) {
    std::vector<uint8_t>& buffer = *bytes;
    // An offset behind the data gives 0: nothing is read, and CheckPointBytes reports the cut
    // record.
    const int64_t room = std::max<int64_t>(0, std::min(limit, dataEnd) - offset);
    int64_t want = std::min(room, kPointHeadBytes);
    if (buffer.size() < static_cast<size_t>(kPointHeadBytes)) buffer.resize(static_cast<size_t>(kPointHeadBytes));
    if (want > 0) {
        if (stream.seek(offset, KOR_SEEK_FROM_START) == 0) return 0;
        if (stream.GetBytes(buffer.data(), static_cast<size_t>(want)) == 0) return 0;
    }
    int64_t held = want;
    if (want == kPointHeadBytes) {
        // The rest of the histogram a sound head counts, as far as it can be
        // read; a head that does not check needs no more bytes.
        RCHistForm::Shape shape;
        uint32_t n = 0;
        const bool headChecks =
            RCHistForm::DecodeHead(buffer.data() + XRB_RECORD_SIZE, room - kPointHeadBytes, &shape, &n) != 0;
        // CheckPointBytes decodes the same head again and words the fault, so this error is
        // dropped.
        if (!headChecks) RFErrorClear();
        const int64_t whole = static_cast<int64_t>(PointBytes(n));
        // A damaged cell count cannot ask for more memory than the data area has bytes left.
        if (headChecks && whole <= room) {
            try {
                buffer.resize(static_cast<size_t>(whole));
            } catch (const std::bad_alloc&) {
                *check = PointCheck{};
                // Lack of memory is answered as a fault of this point, with link, end and cells
                // left at 0, so the caller can go on to others.
                check->fault = PointFault::kHistogramDamaged;
                check->what = "histogram of " + std::to_string(n) + " cells is too large to check in memory";
                return 1;
            }
            // The resize kept the head already read, so only the bytes behind it are fetched.
            if (stream.GetBytes(buffer.data() + kPointHeadBytes, static_cast<size_t>(whole - kPointHeadBytes)) == 0)
                return 0;
            held = whole;
        }
    }
    *check = CheckPointBytes(buffer.data(), held, offset, limit, dataEnd, code);
    return 1;
}

int CheckPointAt(RCIo& stream, int64_t offset, int64_t limit, int64_t dataEnd, int code, PointCheck* check) {
    return ReadPointAt(stream, offset, limit, dataEnd, code, &ScratchOfThisThread().bytes, check);
}

// Builds the fault without testing the link; callers have compared it already. For a record at
// 10000 the smallest end named is 10110.
PointCheck LinkOutside(int64_t offset, int64_t link, int64_t dataEnd) {
    PointCheck check;
    check.link = link;
    const int64_t smallestEnd = offset + XRB_RECORD_SIZE + static_cast<int64_t>(RCHistForm::Size(0));
    return Fault(PointFault::kLinkOutside,
                 "its link " + std::to_string(link) + " is not between the end of the smallest histogram, " +
                     std::to_string(smallestEnd) + ", and dataEnd " + std::to_string(dataEnd),
                 check);
}

int ReportDamagedPoint(const char* function, int64_t row, int64_t offset, const PointCheck& check) {
    if (row < 0)
        return FormatError(function, "data point at offset %" PRId64 " is damaged: %s", offset, check.what.c_str());
    return FormatError(function, "data point at row %" PRId64 ", offset %" PRId64 ", is damaged: %s", row, offset,
                       check.what.c_str());
}

}  // namespace xrb::format
