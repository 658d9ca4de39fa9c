// Rainflow cycle histograms: range bins by mean bins, cycle counts as
// doubles, only nonzero counts held.
//
// Shape: rangeBins range bins [k * rangeWidth, (k + 1) * rangeWidth) for
// k = 0 .. rangeBins-1, by meanBins mean bins
// [meanMin + j * meanWidth, meanMin + (j + 1) * meanWidth). rangeBins and
// meanBins are 1 to 2^31-1 with a product below 2^32; rangeWidth is finite
// and above 0, meanMin finite, meanWidth finite and above 0 (any finite
// value when meanBins is 1: the mean is then not looked at). The cell of
// (k, j) is k * meanBins + j.
//
// Serialised form, form code 3: see histogram_form.cc (RCHistForm), whose
// encoder and decoder RFHistSerialise uses.
#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "errors.h"
#include "guarded.h"
#include "korlib.h"
#include "registry.h"

namespace {

constexpr int kFormWritten = 3;
constexpr int kFormRead = 0;
constexpr int kWrite = 0;
constexpr int kRead = 1;

struct Entry {
    uint32_t cell;
    double cycles;
};

using Shape = KORHistShape;

// The shape of a new histogram: one range bin of width 1, one mean bin.
constexpr Shape kNewShape{1, 1, 1.0, 0.0, 1.0};

struct Histogram;

// Reuse on one thread, for a reader that takes a new histogram for every
// data point and releases it after: up to kSpareObjects freed histogram
// objects are kept as raw memory for the next ones, and the entry list of
// the last histogram destroyed keeps its room for the next read. Nothing
// is shared between threads; after the thread's cache is gone (at thread
// exit) memory goes back to the heap as usual.
constexpr int kSpareObjects = 4;

struct ThreadSpares {
    void* objects[kSpareObjects] = {};
    int objectCount = 0;
    std::vector<Entry> entries;  // empty, with room
    ~ThreadSpares();
};

thread_local bool tSparesGone = false;  // trivially destructible: readable during thread exit

ThreadSpares* Spares() {
    if (tSparesGone) return nullptr;
    thread_local ThreadSpares spares;
    return &spares;
}

struct Histogram : kor::Registered {
    Shape shape = kNewShape;
    std::vector<Entry> entries;  // sorted by cell, cycles never 0

    ~Histogram() override {
        if (entries.capacity() == 0) return;
        if (ThreadSpares* spares = Spares(); spares != nullptr && spares->entries.capacity() < entries.capacity()) {
            entries.clear();
            spares->entries.swap(entries);
        }
    }

    static void* operator new(size_t size, const std::nothrow_t&) noexcept {
        ThreadSpares* spares = Spares();
        if (spares != nullptr && spares->objectCount > 0 && size == sizeof(Histogram))
            return spares->objects[--spares->objectCount];
        return ::operator new(size, std::nothrow);
    }
    static void operator delete(void* p, size_t size) noexcept {
        if (p == nullptr) return;
        ThreadSpares* spares = Spares();
        if (spares != nullptr && spares->objectCount < kSpareObjects && size == sizeof(Histogram)) {
            spares->objects[spares->objectCount++] = p;
            return;
        }
        ::operator delete(p);
    }
    // Pairs with the nothrow new above should a constructor throw (it does not).
    static void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p, sizeof(Histogram)); }

    // The entry of `cell`, or where it would go. Cells are mostly filled in
    // increasing order, so a cell above the last one is answered first.
    std::vector<Entry>::iterator Find(uint32_t cell) {
        if (entries.empty() || entries.back().cell < cell) return entries.end();
        size_t low = 0, high = entries.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (entries[middle].cell < cell) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return entries.begin() + static_cast<std::ptrdiff_t>(low);
    }
};

ThreadSpares::~ThreadSpares() {
    tSparesGone = true;
    for (int i = 0; i < objectCount; ++i) ::operator delete(objects[i]);
    objectCount = 0;
}

// An empty entry list, with the room of the last one given back on this
// thread when there is one.
std::vector<Entry> SpareEntries() {
    std::vector<Entry> entries;
    if (ThreadSpares* spares = Spares()) entries.swap(spares->entries);
    return entries;
}

// ---- shape checks -------------------------------------------------------------

const char* ShapeProblem(uint64_t rangeBins, double rangeWidth, uint64_t meanBins, double meanMin, double meanWidth) {
    return RCHistForm::ShapeProblem(rangeBins, rangeWidth, meanBins, meanMin, meanWidth);
}

// The bin of `value` among `bins` bins [low + k * width, low + (k+1) * width),
// or -1 when outside (or NaN). The edges are those expressions evaluated in
// doubles, so a value equal to an edge always lands in the bin above it.
int64_t BinOf(double value, double low, double width, uint32_t bins) {
    const auto edge = [&](int64_t k) { return low + static_cast<double>(k) * width; };
    if (!(value >= low) || !(value < edge(bins))) return -1;
    // The quotient is right or off by one; far off only when value - low
    // overflows, and then a bisection over the monotone edges settles it.
    double guess = std::floor((value - low) / width);
    if (!(guess >= 0)) guess = 0;
    if (guess > static_cast<double>(bins - 1)) guess = static_cast<double>(bins - 1);
    int64_t bin = static_cast<int64_t>(guess);
    constexpr int kSteps = 2;
    for (int step = 0; step < kSteps && bin > 0 && value < edge(bin); ++step) --bin;
    for (int step = 0; step < kSteps && bin + 1 < static_cast<int64_t>(bins) && value >= edge(bin + 1); ++step) ++bin;
    if (edge(bin) <= value && (bin + 1 == static_cast<int64_t>(bins) || value < edge(bin + 1))) return bin;
    int64_t lowBin = 0, highBin = static_cast<int64_t>(bins) - 1;  // edge(lowBin) <= value holds
    while (lowBin < highBin) {
        const int64_t middle = lowBin + (highBin - lowBin + 1) / 2;
        if (edge(middle) <= value) {
            lowBin = middle;
        } else {
            highBin = middle - 1;
        }
    }
    return lowBin;
}

// The form is built here and written with one PutBytes; reused by every
// write on this thread, so a steady stream of histograms allocates nothing.
std::vector<uint8_t>& Scratch() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

// ---- handles ------------------------------------------------------------------

Histogram* Live(int h, const char* function) {
    Histogram* histogram = kor::Registry::Get<Histogram>(h, kor::HandleKind::kHistogram);
    if (histogram == nullptr) kor::Fail(KOR_ERR_HANDLE, function, "histogram handle %d is not live", h);
    return histogram;
}

int BadBin(const char* function, int rangeBin, int meanBin, const Shape& shape) {
    return kor::Fail(KOR_ERR_ARGUMENT, function, "bin (%d, %d) is outside the %" PRIu32 " x %" PRIu32 " bins", rangeBin,
                     meanBin, shape.rangeBins, shape.meanBins);
}

bool InShape(int rangeBin, int meanBin, const Shape& shape) {
    return rangeBin >= 0 && meanBin >= 0 && static_cast<uint32_t>(rangeBin) < shape.rangeBins &&
           static_cast<uint32_t>(meanBin) < shape.meanBins;
}

// Sets the count of `cell`; 0 removes it.
int Assign(Histogram* histogram, uint32_t cell, double cycles, const char* function) {
    auto at = histogram->Find(cell);
    const bool present = at != histogram->entries.end() && at->cell == cell;
    if (cycles == 0) {
        if (present) histogram->entries.erase(at);
        return 1;
    }
    if (present) {
        at->cycles = cycles;
        return 1;
    }
    const int added = kor::Guarded(function, [&] {
        if (at == histogram->entries.end()) {
            histogram->entries.push_back(Entry{cell, cycles});
        } else {
            histogram->entries.insert(at, Entry{cell, cycles});
        }
        return 1;
    });
    if (added == 0) return 0;
    return 1;
}

// ---- serialising --------------------------------------------------------------

int Write(Histogram* histogram, RCIo* stream, int64_t* length) {
    static const char* const kFunction = "RFHistSerialise";
    const size_t n = histogram->entries.size();
    if (n > UINT32_MAX) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "histogram has too many bins to write");
    const size_t size = static_cast<size_t>(RCHistForm::Size(n));
    std::vector<uint8_t>& buffer = Scratch();
    if (kor::Guarded(kFunction, [&] {
            if (buffer.size() < size) buffer.resize(size);
            return 1;
        }) == 0) {
        return 0;
    }
    const Shape& shape = histogram->shape;
    const Entry* entries = histogram->entries.data();
    RCHistForm::Encode(shape, static_cast<uint32_t>(n), n != 0 ? &entries->cell : nullptr, sizeof(Entry),
                       n != 0 ? &entries->cycles : nullptr, sizeof(Entry), buffer.data());
    if (!stream->PutBytes(buffer.data(), size)) return 0;
    if (length != nullptr) *length = static_cast<int64_t>(size);
    return 1;
}

int Read(Histogram* histogram, RCIo* stream, int64_t* length) {
    static const char* const kFunction = "RFHistSerialise";
    constexpr size_t kHeadBytes = RCHistForm::kHeadBytes;
    uint8_t head[kHeadBytes];
    if (!RCHistForm::CheckRoom(stream->Remaining())) return 0;
    if (!stream->GetBytes(head, kHeadBytes)) return 0;
    RCHistForm::Shape form;
    uint32_t n = 0;
    if (!RCHistForm::DecodeHead(head, stream->Remaining(), &form, &n)) return 0;
    const size_t size = static_cast<size_t>(RCHistForm::Size(n));
    std::vector<uint8_t>& buffer = Scratch();
    std::vector<Entry> entries = SpareEntries();
    if (kor::Guarded(kFunction, [&] {
            if (buffer.size() < size) buffer.resize(size);
            entries.resize(n);
            return 1;
        }) == 0) {
        return 0;
    }
    uint8_t* p = buffer.data();
    std::memcpy(p, head, kHeadBytes);
    if (!stream->GetBytes(p + kHeadBytes, size - kHeadBytes)) return 0;
    Entry* at = entries.data();
    if (!RCHistForm::DecodeEntries(p, form, n, n != 0 ? &at->cell : nullptr, sizeof(Entry),
                                   n != 0 ? &at->cycles : nullptr, sizeof(Entry)))
        return 0;
    histogram->shape = form;
    histogram->entries.swap(entries);
    if (length != nullptr) *length = static_cast<int64_t>(size);
    return 1;
}

}  // namespace

extern "C" int RFHistCreate(void) {
    Histogram* histogram = new (std::nothrow) Histogram;
    if (histogram == nullptr) return kor::Fail(KOR_ERR_MEMORY, "RFHistCreate", "no memory for a histogram");
    const int h = kor::Registry::Add(histogram, kor::HandleKind::kHistogram);
    if (h == 0) {
        delete histogram;
        return kor::Fail(KOR_ERR_MEMORY, "RFHistCreate", "no handle is free for a histogram");
    }
    return h;
}

extern "C" int RFHistAddRef(int h) {
    const int count = kor::Registry::AddRef(h, kor::HandleKind::kHistogram);
    if (count == 0) return kor::Fail(KOR_ERR_HANDLE, "RFHistAddRef", "histogram handle %d is not live", h);
    return count;
}

extern "C" int RFHistRelease(int h) {
    if (kor::Registry::Release(h, kor::HandleKind::kHistogram) == 0)
        return kor::Fail(KOR_ERR_HANDLE, "RFHistRelease", "histogram handle %d is not live", h);
    return 1;
}

extern "C" int RFHistSerialise(int h, RCIo* stream, int direction, int64_t* length, int form) {
    static const char* const kFunction = "RFHistSerialise";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (stream == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "stream is null");
    if (direction == kWrite) {
        if (form != kFormWritten)
            return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "histogram form %d cannot be written (only %d)", form,
                             kFormWritten);
        return Write(histogram, stream, length);
    }
    if (direction == kRead) {
        if (form != kFormRead)
            return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "histogram read form %d is not %d", form, kFormRead);
        return Read(histogram, stream, length);
    }
    return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "direction %d is not 0 (write) or 1 (read)", direction);
}

extern "C" int RFHistSetBins(int h, int rangeBins, double rangeWidth, int meanBins, double meanMin, double meanWidth) {
    static const char* const kFunction = "RFHistSetBins";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (rangeBins < 1 || meanBins < 1)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "%d x %d bins: both must be at least 1", rangeBins, meanBins);
    if (const char* problem = ShapeProblem(static_cast<uint64_t>(rangeBins), rangeWidth,
                                           static_cast<uint64_t>(meanBins), meanMin, meanWidth))
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "histogram shape is not valid: %s", problem);
    histogram->shape =
        Shape{static_cast<uint32_t>(rangeBins), static_cast<uint32_t>(meanBins), rangeWidth, meanMin, meanWidth};
    histogram->entries.clear();
    return 1;
}

extern "C" int RFHistGetBins(int h, int* rangeBins, double* rangeWidth, int* meanBins, double* meanMin,
                             double* meanWidth) {
    Histogram* histogram = Live(h, "RFHistGetBins");
    if (histogram == nullptr) return 0;
    const Shape& shape = histogram->shape;
    if (rangeBins != nullptr) *rangeBins = static_cast<int>(shape.rangeBins);
    if (rangeWidth != nullptr) *rangeWidth = shape.rangeWidth;
    if (meanBins != nullptr) *meanBins = static_cast<int>(shape.meanBins);
    if (meanMin != nullptr) *meanMin = shape.meanMin;
    if (meanWidth != nullptr) *meanWidth = shape.meanWidth;
    return 1;
}

extern "C" int RFHistSetCount(int h, int rangeBin, int meanBin, double cycles) {
    static const char* const kFunction = "RFHistSetCount";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (!InShape(rangeBin, meanBin, histogram->shape)) return BadBin(kFunction, rangeBin, meanBin, histogram->shape);
    if (!std::isfinite(cycles)) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "cycle count %g is not finite", cycles);
    const uint32_t cell = static_cast<uint32_t>(rangeBin) * histogram->shape.meanBins + static_cast<uint32_t>(meanBin);
    return Assign(histogram, cell, cycles, kFunction);
}

extern "C" int RFHistGetCount(int h, int rangeBin, int meanBin, double* cycles) {
    static const char* const kFunction = "RFHistGetCount";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (cycles == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "cycles address is null");
    if (!InShape(rangeBin, meanBin, histogram->shape)) return BadBin(kFunction, rangeBin, meanBin, histogram->shape);
    const uint32_t cell = static_cast<uint32_t>(rangeBin) * histogram->shape.meanBins + static_cast<uint32_t>(meanBin);
    auto at = histogram->Find(cell);
    *cycles = at != histogram->entries.end() && at->cell == cell ? at->cycles : 0.0;
    return 1;
}

extern "C" int RFHistAddCycles(int h, double range, double mean, double cycles) {
    static const char* const kFunction = "RFHistAddCycles";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    const Shape& shape = histogram->shape;
    if (!std::isfinite(cycles)) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "cycle count %g is not finite", cycles);
    const int64_t rangeBin = BinOf(range, 0.0, shape.rangeWidth, shape.rangeBins);
    if (rangeBin < 0)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "range %g lies outside 0 to %g", range,
                         static_cast<double>(shape.rangeBins) * shape.rangeWidth);
    int64_t meanBin = 0;
    if (shape.meanBins > 1) {
        meanBin = BinOf(mean, shape.meanMin, shape.meanWidth, shape.meanBins);
        if (meanBin < 0)
            return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "mean %g lies outside %g to %g", mean, shape.meanMin,
                             shape.meanMin + static_cast<double>(shape.meanBins) * shape.meanWidth);
    }
    const uint32_t cell = static_cast<uint32_t>(rangeBin) * shape.meanBins + static_cast<uint32_t>(meanBin);
    auto at = histogram->Find(cell);
    const bool present = at != histogram->entries.end() && at->cell == cell;
    const double total = (present ? at->cycles : 0.0) + cycles;
    if (!std::isfinite(total))
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "cycle count of bin (%" PRId64 ", %" PRId64 ") overflows",
                         rangeBin, meanBin);
    return Assign(histogram, cell, total, kFunction);
}

extern "C" int RFHistGetUsedCount(int h, int* count) {
    static const char* const kFunction = "RFHistGetUsedCount";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (count == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "count address is null");
    if (histogram->entries.size() > static_cast<size_t>(INT_MAX))
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "histogram has more bins in use than an int counts");
    *count = static_cast<int>(histogram->entries.size());
    return 1;
}

extern "C" int RFHistGetUsed(int h, int index, int* rangeBin, int* meanBin, double* cycles) {
    static const char* const kFunction = "RFHistGetUsed";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (index < 0 || static_cast<size_t>(index) >= histogram->entries.size())
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "index %d is not below the %zu bins in use", index,
                         histogram->entries.size());
    const Entry& e = histogram->entries[static_cast<size_t>(index)];
    if (rangeBin != nullptr) *rangeBin = static_cast<int>(e.cell / histogram->shape.meanBins);
    if (meanBin != nullptr) *meanBin = static_cast<int>(e.cell % histogram->shape.meanBins);
    if (cycles != nullptr) *cycles = e.cycles;
    return 1;
}

extern "C" int RFHistSetCounts(int h, int count, const int* rangeBins, const int* meanBins, const double* cycles) {
    static const char* const kFunction = "RFHistSetCounts";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (count < 0) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "count %d is negative", count);
    if (count == 0) return 1;
    if (rangeBins == nullptr || meanBins == nullptr || cycles == nullptr)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "an array address is null");
    // Every bin is checked, and room made for every new entry, before the
    // first count changes: the call changes all or nothing.
    for (int i = 0; i < count; ++i) {
        if (!InShape(rangeBins[i], meanBins[i], histogram->shape))
            return BadBin(kFunction, rangeBins[i], meanBins[i], histogram->shape);
        if (!std::isfinite(cycles[i]))
            return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "cycle count %g of element %d is not finite", cycles[i], i);
    }
    if (kor::Guarded(kFunction, [&] {
            histogram->entries.reserve(histogram->entries.size() + static_cast<size_t>(count));
            return 1;
        }) == 0) {
        return 0;
    }
    const uint32_t meanCount = histogram->shape.meanBins;
    std::vector<Entry>& entries = histogram->entries;
    for (int i = 0; i < count; ++i) {
        const uint32_t cell = static_cast<uint32_t>(rangeBins[i]) * meanCount + static_cast<uint32_t>(meanBins[i]);
        if (cycles[i] != 0 && (entries.empty() || entries.back().cell < cell)) {
            entries.push_back(Entry{cell, cycles[i]});  // cells in increasing order: appended
        } else {
            Assign(histogram, cell, cycles[i], kFunction);  // cannot fail: the room is reserved
        }
    }
    return 1;
}

extern "C" int RFHistGetUsedAll(int h, int capacity, int* rangeBins, int* meanBins, double* cycles, int* count) {
    static const char* const kFunction = "RFHistGetUsedAll";
    Histogram* histogram = Live(h, kFunction);
    if (histogram == nullptr) return 0;
    if (count == nullptr) return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "count address is null");
    const size_t used = histogram->entries.size();
    if (used > static_cast<size_t>(INT_MAX))
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "histogram has more bins in use than an int counts");
    *count = static_cast<int>(used);
    if (capacity < 0 || static_cast<size_t>(capacity) < used)
        return kor::Fail(KOR_ERR_ARGUMENT, kFunction, "capacity %d is below the %zu bins in use", capacity, used);
    const uint32_t meanCount = histogram->shape.meanBins;
    for (size_t i = 0; i < used; ++i) {
        const Entry& e = histogram->entries[i];
        if (rangeBins != nullptr) rangeBins[i] = static_cast<int>(e.cell / meanCount);
        if (meanBins != nullptr) meanBins[i] = static_cast<int>(e.cell % meanCount);
        if (cycles != nullptr) cycles[i] = e.cycles;
    }
    return 1;
}
