// The subcommands of xrbtool. Each returns the process's exit status:
// kExitOk, kExitFinding (the file is partial, the files differ, a rule is
// broken, a point is missing), kExitError, kExitBusy (another process is
// writing the file) or kExitInterrupted (an update was interrupted and a
// rollback restores the file); failures throw ToolError, which main turns
// into a message and its status.
#ifndef XRBTOOL_COMMANDS_H
#define XRBTOOL_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xrbtool {

constexpr int kExitOk = 0;
constexpr int kExitFinding = 1;
constexpr int kExitError = 2;
constexpr int kExitBusy = 3;
constexpr int kExitInterrupted = 4;

enum class Format { Text, Json, Csv };

// A set of integers written as "5", "1..100", "3-7" (non-negative ends), or
// a comma-separated list of these.
class RangeList {
public:
    // Throws ToolError for text that is not such a list.
    static RangeList Parse(const std::string& text);
    bool Contains(int64_t value) const;
    bool empty() const { return ranges_.empty(); }

private:
    std::vector<std::pair<int64_t, int64_t>> ranges_;
};

struct InfoOptions {
    std::string file;
    Format format = Format::Text;
    bool quick = false;  // skip reading the data points
};
int RunInfo(const InfoOptions& options);

enum class Section { Header, Parameter, Loads, Materials, Points };

struct DumpOptions {
    std::string file;
    Format format = Format::Text;
    std::vector<Section> sections;  // empty: all
    bool histograms = false;
    std::string nodes;                // RangeList text, empty: all
    std::string elements;             // RangeList text, empty: all
    std::vector<std::string> fields;  // data keys to show, in this order; empty: all
    std::string rows;                 // "A..B" (0-based, inclusive) or "A.."; empty: all
    int64_t head = -1;                // at most this many points after the filters; -1: all
};
int RunDump(const DumpOptions& options);

struct GetOptions {
    std::string file;
    int32_t node = 0;
    int32_t element = 0;
    Format format = Format::Text;
};
int RunGet(const GetOptions& options);

struct ValidateOptions {
    std::string file;
    Format format = Format::Text;
    bool all = false;  // also list the keys that pass
};
int RunValidate(const ValidateOptions& options);

struct DiffOptions {
    std::string fileA;
    std::string fileB;
    double absTolerance = 0.0;
    double relTolerance = 0.0;
    int64_t maxReported = 50;  // 0: every difference
    bool descriptionOnly = false;
    Format format = Format::Text;  // Text or Json
};
int RunDiff(const DiffOptions& options);

struct DemoOptions {
    std::string file;
    int64_t points = 1000;
    int loadCases = 3;
    int materials = 2;
    uint64_t seed = 1;
    int rangeBins = 32;
    int meanBins = 8;
};
int RunDemo(const DemoOptions& options);

struct DamageOptions {
    std::string file;
    std::vector<std::string> curves;  // "SRI1,b1[,Nc1,b2]", the i-th for material i
    std::vector<std::string> groups;  // "GROUP=MATERIAL"
    double scale = 1.0;
    // none, goodman, gerber, interpolate, swt, walker:G, morrow:SF,
    // fkm:M[,M2] in any case; empty: the file's StressDamageModel
    std::string correction;
    std::vector<std::string> tableCurves;   // "[MATERIAL=]FILE" of N S lines
    std::vector<std::string> meanCurves;    // "MATERIAL,MEAN,SRI1,b1[,Nc1,b2]"
    std::optional<double> designCriterion;  // percent; unset: the file's
    std::string miner;                      // as-given, elementary, original, haibach; empty: as given
    std::optional<int> threads;             // of the bulk reads; unset: XRB_BULK_THREADS or 1
    std::string equivalent;                 // "M[,NREF]": also the damage-equivalent range
    std::optional<double> targetLife;
    double tolerance = 1e-6;  // relative, of the scale for the target life
    int64_t worst = 0;        // 0: every point in storage order
    Format format = Format::Text;
};
int RunDamage(const DamageOptions& options);

struct RainflowOptions {
    std::string series;            // a text or CSV file of numbers; "-": standard input
    std::string column;            // a name or a 0-based index; empty: the first
    std::string method = "astm";   // astm, four-point (any case)
    std::string residue = "half";  // half, discard, full, repeated (any case)
    double gate = 0.0;
    std::string shape;  // "RB,RW,MB,MIN,MW": the histogram instead of the cycles
    bool clip = false;  // cycles outside the shape into its edge bins
    Format format = Format::Text;
};
int RunRainflow(const RainflowOptions& options);

struct RecoverOptions {
    std::string file;             // BROKEN, or the FILE to roll back
    std::string out;              // empty: roll `file` back
    std::string descriptionFrom;  // empty: BROKEN's own, when it can be read
    bool force = false;           // replace an existing OUT
};
int RunRecover(const RecoverOptions& options);

// "xrbtool 1.0.0, xrblib 1.0.0 built Dec 22 2026 18:00:00 (registered as XRBLIB 100.0.1000)".
std::string VersionText();

}  // namespace xrbtool

#endif  // XRBTOOL_COMMANDS_H
