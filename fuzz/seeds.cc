/*
 * Writes small sample files through the library, keeps each one whole as a reader seed, and cuts
 * its header, histogram and block extents out as seeds for the narrower harnesses. Two further
 * groups cover what those samples lack: files whose header, and for one also its records, are
 * altered after writing, and histogram forms serialised on their own. Each step works on closed
 * files in the scratch directory and reads them back as bytes. A step that fails drops its own
 * seeds and the rest carry on, so the result can be shorter than the tables suggest.
 */
#include "seeds.h"

#include <utility>

#include "korlib.h"
#include "sample.h"
#include "xrblib_format.h"

namespace xrbfuzz {

namespace {

// The range is half-open. One that reaches past the bytes gives an empty result, not a shortened
// part: [90, 110) of 100 bytes yields nothing.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t begin, int64_t end) {
    if (begin < 0 || end > static_cast<int64_t>(bytes.size()) || begin >= end) return {};
    return std::vector<uint8_t>(bytes.begin() + begin, bytes.begin() + end);
}

// A histogram form written directly, for shapes the samples do not use.
std::vector<uint8_t> HistogramForm(const std::string& path, int rangeBins, int meanBins, int used) {
    const int h = RFHistCreate();
    if (h == 0) return {};
    // With one mean bin the mean is not looked at, but its width must still be finite and above 0,
    // hence 1.0.
    RFHistSetBins(h, rangeBins, 5.0, meanBins, meanBins == 1 ? 0.0 : -10.0, meanBins == 1 ? 1.0 : 5.0);
    // Fills range bins first, then moves to the next mean bin. With 8 by 8 bins, i = 19 lands in
    // range bin 3, mean bin 2, with 20.5 cycles. Cells stay distinct while `used` is at most
    // rangeBins * meanBins, and no count is 0, so each one is stored.
    for (int i = 0; i < used; ++i) RFHistSetCount(h, i % rangeBins, (i / rangeBins) % meanBins, 1.5 + i);
    RCIo io;
    io.SetFilename(path.c_str());
    bool ok = io.open(3) != 0;
    int64_t length = 0;
    ok = ok && RFHistSerialise(h, &io, 0, &length, 3) != 0;
    // The close stands first so that it runs even after a failure, and it must come before
    // FileBytes because buffered bytes reach the file only then.
    ok = (io.close() != 0) && ok;
    RFHistRelease(h);
    return ok ? FileBytes(path) : std::vector<uint8_t>();
}

// Rewrites the header record of `path` with another sub-version and
// operating-system code, keeping the library's variables.
bool RewriteHeader(const std::string& path, int subVersion, int opSys) {
    RCIo io;
    io.SetFilename(path.c_str());
    if (io.open(2) == 0) return false;
    int32_t pointCount = 0, worst = 0;
    int64_t dataEnd = 0;
    uint16_t partial = 0, dataSource = 0;
    RCString heading;
    RCHeader header(XRB_FILE_ID, -1, XRB_HEADER_SIZE);
    // The read fills the locals from the old record and the write puts them back, so the order
    // read, Create, write carries them over. Create sets both dates to now, so the old creation
    // date is lost.
    bool ok = header.AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) != 0 &&
              header.AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0) != 0 &&
              header.AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) != 0 &&
              header.AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) != 0 &&
              header.AddVar(&heading, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) != 0 &&
              header.AddVar(&worst, XRB_POS_WORST_POINT, RT_INT32, 0) != 0 && header.ReadFromFile(&io) != 0 &&
              header.Create(XRB_MAJOR_REVISION, subVersion, opSys) != 0 && header.WriteToFile(&io, 0) != 0;
    return (io.close() != 0) && ok;
}

// Turns the data-point records of a file written little-endian into
// big-endian ones, field by field.
bool SwapRecords(const std::string& path) {
    // Field widths in record order; a wrong width would shift every field after it.
    static const int kWidths[] = {4, 4, 8, 2, 4, 4, 4, 4, 4, 4, 2, 2, 4, 4, 4, 2, 2};  // 62 bytes
    std::vector<uint8_t> bytes = FileBytes(path);
    // The layout is taken once, before any byte changes, because it follows links inside the
    // records being swapped. Histogram forms are little-endian on every host and stay as they are.
    for (const Extent& e : FileLayout(path)) {
        if (e.part != "data-point record") continue;
        size_t at = static_cast<size_t>(e.begin);
        for (int w : kWidths) {
            for (int i = 0; i < w / 2; ++i)
                std::swap(bytes[at + static_cast<size_t>(i)], bytes[at + static_cast<size_t>(w - 1 - i)]);
            at += static_cast<size_t>(w);
        }
    }
    return PutFileBytes(path, bytes);
}

}  // namespace

std::vector<Seed> MakeSeeds(const std::string& scratch) {
    std::vector<Seed> seeds;
    struct Variant {
        const char* name;
        SamplePlan plan;
    };
    std::vector<Variant> variants;
    {
        SamplePlan empty;
        empty.points = 0;
        empty.loadCases = 0;
        empty.materials = 0;
        empty.heading = "";
        variants.push_back({"empty", empty});
    }
    variants.push_back({"small", SamplePlan{}});
    {
        SamplePlan wide;
        wide.points = 6;
        wide.loadCases = 3;
        wide.materials = 2;
        wide.seed = 5;
        wide.rangeBins = 16;
        wide.meanBins = 1;
        wide.usedBins = 9;
        wide.heading = "range-only histograms, 40 characters ..";
        variants.push_back({"range-only", wide});
    }
    {
        SamplePlan sparse;
        sparse.points = 2;
        sparse.loadCases = 1;
        sparse.materials = 3;
        sparse.seed = 9;
        sparse.usedBins = 0;
        variants.push_back({"no-cycles", sparse});
    }

    for (const Variant& v : variants) {
        const std::string path = scratch + "/" + v.name + ".xrb";
        if (!WriteSample(path, v.plan)) continue;
        const std::vector<uint8_t> bytes = FileBytes(path);
        seeds.push_back({"reader", v.name, bytes});
        for (const Extent& part : FileLayout(path)) {
            std::vector<uint8_t> slice = Slice(bytes, part.begin, part.end);
            if (slice.empty()) continue;
            const std::string name =
                std::string(v.name) + "-" + part.part + (part.index >= 0 ? "-" + std::to_string(part.index) : "");
            if (part.part == "header record") seeds.push_back({"header", name, slice});
            if (part.part == "histogram" && part.index < 2) seeds.push_back({"histogram", name, slice});
            // Blocks without a number have index -1 and pass too, so this keeps those and the
            // first of each numbered kind.
            if (part.part.find("block") != std::string::npos && part.index < 1)
                seeds.push_back({"dataset", name, slice});
        }
    }
    // Files of other sub-versions and of the big-endian code, which the
    // library reads but never writes.
    const struct {
        const char* name;
        int subVersion, opSys;
    } headers[] = {{"subversion-0", 0, XRB_STREAM_CODE}, {"subversion-2", 2, XRB_STREAM_CODE}, {"big-endian", 1, 102}};
    for (const auto& h : headers) {
        const std::string path = scratch + "/" + h.name + ".xrb";
        if (!WriteSample(path, SamplePlan{})) continue;
        // Records are swapped while the header still carries the code they were written with; the
        // header changes last.
        if (h.opSys != XRB_STREAM_CODE && !SwapRecords(path)) continue;
        if (RewriteHeader(path, h.subVersion, h.opSys)) seeds.push_back({"reader", h.name, FileBytes(path)});
    }
    const std::string form = scratch + "/form.bin";
    const struct {
        const char* name;
        int rangeBins, meanBins, used;
    } shapes[] = {{"hist-empty", 1, 1, 0}, {"hist-one", 1, 1, 1}, {"hist-2d", 8, 8, 20}, {"hist-range", 64, 1, 64}};
    // All shapes share one scratch file, which mode 3 truncates, so a short form after a longer
    // one has no leftover tail.
    for (const auto& s : shapes) {
        std::vector<uint8_t> bytes = HistogramForm(form, s.rangeBins, s.meanBins, s.used);
        if (!bytes.empty()) seeds.push_back({"histogram", s.name, bytes});
    }
    return seeds;
}

}  // namespace xrbfuzz
