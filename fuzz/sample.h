// Small XRB files with known content, and whole-file snapshots to compare
// what a file reads back against what was written.
//
// Shared by the seed corpus generator, the fuzz harnesses' regression
// replay and the reliability tests (damage, faults, threads, kills).
#ifndef XRB_FUZZ_SAMPLE_H
#define XRB_FUZZ_SAMPLE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RCXRBBase;

namespace xrbfuzz {

// What a sample file holds. Every value follows from the fields below, so
// two writes of the same plan give the same bytes apart from the header's
// dates and its checksum.
struct SamplePlan {
    int points = 3;
    int loadCases = 2;
    int materials = 1;
    uint32_t seed = 1;
    unsigned short dataSource = 7;
    std::string heading = "sample heading";
    int worstCalPoint = 2;
    int rangeBins = 4;  // histogram shape of every point
    int meanBins = 3;
    int usedBins = 5;  // nonzero counts per histogram (at most rangeBins * meanBins)
    int mode = 3;      // open mode of the create: 3 or 4
};

// The values the writer put into a data point's data set, by key.
using Values = std::map<std::string, std::string>;

struct HistogramSnapshot {
    int rangeBins = 0;
    int meanBins = 0;
    double rangeWidth = 0;
    double meanMin = 0;
    double meanWidth = 0;
    std::vector<std::pair<std::pair<int, int>, double>> used;  // ((range, mean), cycles)
    bool operator==(const HistogramSnapshot& other) const = default;
};

struct PointSnapshot {
    Values values;  // every "XRBData" key as text
    HistogramSnapshot histogram;
    bool operator==(const PointSnapshot& other) const = default;
};

// A failed call: korlib's error record of the calling thread right after it.
struct Failure {
    std::string step;  // which call failed
    int code = 0;      // 0: no error was recorded
    std::string function;
    std::string message;
    std::string Describe() const;
};

// Everything a host can read back from a file, phase by phase; each phase
// ends at its first failed call, which is kept.
struct FileSnapshot {
    bool opened = false;
    std::vector<Failure> failures;  // in the order they happened; empty when every call succeeded

    // Header record values and the description (only when opened).
    unsigned short partial = 0;
    unsigned short dataSource = 0;
    std::string heading;  // empty when it could not be read (a failure says so)
    bool headingRead = false;
    int worstCalPoint = 0;
    int numberOfNodes = 0;
    Values parameter;
    std::vector<Values> loads;
    std::vector<Values> materials;
    bool descriptionComplete = false;

    // Data points in storage order, as far as they could be read.
    std::vector<PointSnapshot> points;
    bool pointsComplete = false;  // the end of the data was reached

    // The listing, and the point each listed pair looks up (or its failure).
    std::vector<std::pair<int, int>> listing;
    bool listingComplete = false;
    std::vector<PointSnapshot> lookups;  // one per listed pair that looked up
    bool lookupsComplete = false;

    bool Complete() const {
        return opened && descriptionComplete && pointsComplete && listingComplete && lookupsComplete;
    }
};

// Whether two snapshots read the same values (their failures aside).
bool SameContent(const FileSnapshot& a, const FileSnapshot& b);

// Values of data point i of a plan, as the writer stores them (the keys the
// writer sets; the record holds them rounded to float32 where it says so).
Values PointValues(const SamplePlan& plan, int i);
// The histogram of data point i of a plan.
HistogramSnapshot PointHistogram(const SamplePlan& plan, int i);

// Writes a sample file through the library: create, description, points,
// close. Stops at the first call that fails and reports it in `failure`.
// `storedPoints` (may be null) receives how many stores returned 1, and
// `closed` whether the close returned 1.
bool WriteSample(const std::string& path, const SamplePlan& plan, Failure* failure = nullptr,
                 int* storedPoints = nullptr, bool* closed = nullptr);

// Stores points [from, to) of `plan` into the open `lib`, stopping at the
// first call that fails; `storedPoints` (may be null) counts each store that
// returned 1.
bool StorePoints(RCXRBBase* lib, const SamplePlan& plan, int from, int to, Failure* failure = nullptr,
                 int* storedPoints = nullptr);
// Sets the header values and the description of `plan` (totals, job, load
// cases, materials) in the open `lib`.
bool SetDescription(RCXRBBase* lib, const SamplePlan& plan, Failure* failure = nullptr);

// Reads everything a host can from `path` in mode 1: the accessors, the
// description, every data point in storage order, the listing and a lookup
// of every listed pair; then closes. `maxPoints` bounds the loops.
FileSnapshot ReadSnapshot(const std::string& path, int maxPoints = 1 << 20);

// Opens `path` in mode 2, changes the description (every block, so that a
// half-written description is told from the old and the new one), and
// closes. `generation` chooses the new values.
bool UpdateSample(const std::string& path, int generation, Failure* failure = nullptr);

// Opens `path` (a file of `plan`) in mode 2, appends points plan.points ..
// plan.points + appended - 1 of the plan, changes the description as
// UpdateSample does, and closes. `storedPoints` (may be null) receives how
// many stores returned 1.
bool AppendSample(const std::string& path, const SamplePlan& plan, int appended, int generation,
                  Failure* failure = nullptr, int* storedPoints = nullptr);

// Whole-file bytes and writing them.
std::vector<uint8_t> FileBytes(const std::string& path);
bool PutFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Extents of a well-formed file's parts, taken from its header record, the
// record links and the block forms.
struct Extent {
    std::string part;  // "header record", "data-point record", "histogram", "parameter block", ...
    int64_t begin = 0;
    int64_t end = 0;
    int index = -1;  // point, load case or material number; -1 for the others
};
std::vector<Extent> FileLayout(const std::string& path);

}  // namespace xrbfuzz

#endif  // XRB_FUZZ_SAMPLE_H
