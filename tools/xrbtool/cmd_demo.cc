// xrbtool demo: writes a sample file that looks like the result of a real
// fatigue run: a parameter set that meets its rules, named load cases and
// materials, and data points over a mesh of shell and solid parts, one part
// (group) per material, each point with a rainflow histogram whose cycles
// crowd the low ranges and thin out to a sparse tail. The same seed gives
// the same file, apart from the times in its header record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "xrbfile.h"

namespace xrbtool {

namespace {

// A small generator of our own (splitmix64), so that a seed gives the same
// sequence with every compiler and standard library.
class Random {
public:
    // The multiplication spreads neighbouring seeds far apart, and the added constant gives seed 0
    // a state other than zero. Arithmetic on uint64_t wraps, which is defined behaviour and part
    // of the sequence.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    // The state moves by a fixed odd step and the shifts and multiplications mix a copy of it.
    // Each call uses up one step, so adding, removing or reordering a draw anywhere changes
    // everything generated after it.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    // Gives 0 to n - 1 for a positive n, as Uniform stays below 1 and the cast cuts off the
    // fraction.
    int Below(int n) { return static_cast<int>(Uniform() * n); }
    // The Box-Muller transform: two uniform draws give one value of mean 0 and deviation 1. Taking
    // 1 - Uniform() keeps u above 0, where the logarithm would be infinite.
    double Normal() {
        double u = 1.0 - Uniform();  // (0, 1]
        double v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    // A Poisson count for a small mean (Knuth's method).
    int Poisson(double mean) {
        // Multiplies uniform draws until the product is no longer above exp(-mean); the number of
        // extra factors is the count. The time grows with the mean, and a large mean would make
        // the limit vanish, so FillHistogram calls it for means below 60.
        double limit = std::exp(-mean);
        double product = Uniform();
        int count = 0;
        while (product > limit) {
            ++count;
            product *= Uniform();
        }
        return count;
    }

private:
    // The whole state of the generator. RunDemo passes one object by reference through the steps,
    // so their order is part of what a seed stands for.
    uint64_t state_;
};

// Rounds up to a width with three significant digits.
double NiceWidth(double width) {
    // Zero, negative and NaN widths all give 1, which keeps the logarithm below defined.
    if (!(width > 0.0)) return 1.0;
    // The step is the third significant digit. For 12.34 the logarithm is about 1.09, so the step
    // is 0.1, and 123.4 steps are rounded up to 124, giving 12.4.
    double scale = std::pow(10.0, std::floor(std::log10(width)) - 2);
    // The tiny factor pushes a width that already sits on a step up to the next one. The result is
    // thus larger than the input, and a span divided by it stays inside the planned number of
    // bins.
    return std::ceil(width / scale * 1.0000001) * scale;
}

// Rounds to the nearest half, since rainflow counting yields half cycles: 7.3 becomes 14.6, then
// 15, then 7.5.
double HalfCycles(double cycles) { return std::round(cycles * 2.0) / 2.0; }

const char* const kLoadCaseNames[] = {"Braking",      "Cornering left", "Cornering right", "Pothole",
                                      "Kerb strike",  "Engine start",   "Gear shift",      "Rough road",
                                      "Cobblestones", "Emergency stop", "Towing",          "Jacking",
                                      "Speed bump",   "Acceleration",   "Reverse braking", "Belgian pave"};

// Moduli and strength are in MPa, the stress unit that FillParameters sets for the file.
struct MaterialData {
    const char* name;
    const char* type;  // one of "Steel", "Aluminium", "Other"
    double uts;
    double youngs;
    double poisson;
    const char* finish;
};

// The most stress a demo part reaches, as a share of its material's UTS:
// its hottest mean stresses stay well inside Goodman's and Gerber's range.
constexpr double kStrengthShare = 0.85;

// FillMaterials starts again at the first entry when more materials are asked for than are listed
// here.
const MaterialData kMaterials[] = {
    {"SAE1045-450-QT", "Steel", 724.0, 203000.0, 0.3, "Polished"},
    {"AlMgSi1-T6", "Aluminium", 310.0, 70000.0, 0.33, "Machined"},
    {"SAE950X", "Steel", 448.0, 203000.0, 0.3, "Hot rolled"},
    {"EN-GJS-400-15", "Other", 400.0, 169000.0, 0.275, "As cast"},
    {"A356-T6", "Aluminium", 262.0, 72400.0, 0.33, "As cast"},
    {"S355J2", "Steel", 510.0, 210000.0, 0.3, "Machined"},
    {"42CrMo4-QT", "Steel", 1000.0, 210000.0, 0.29, "Ground"},
    {"AW-7075-T6", "Aluminium", 572.0, 71700.0, 0.33, "Polished"},
};

// These three setters turn a refused value into an exception that names the key, so the Fill
// functions can list their fields without checking each call.
void SetText(int set, const char* block, const char* key, const std::string& text) {
    if (!RFMultiSetDataSetString(set, block, key, text.c_str())) FailWithKorError(std::string("cannot set ") + key);
}
void SetLong(int set, const char* block, const char* key, int value) {
    if (!RFMultiSetDataSetLong(set, block, key, value)) FailWithKorError(std::string("cannot set ") + key);
}
void SetReal(int set, const char* block, const char* key, double value) {
    if (!RFMultiSetDataSetDouble(set, block, key, value)) FailWithKorError(std::string("cannot set ") + key);
}

// Draws twice, first for the calculation type and then for the design criterion. RunDemo calls it
// after PlanParts, and its draws come before those for the load cases.
void FillParameters(RCXRBBase* lib, const DemoOptions& options, Random& random) {
    xrb::DataSet set;
    if (!RFXRBLibGetParameterMSD(lib, set.out())) FailWithKorError("cannot get the parameter set");
    const char* p = "XRBParameter";
    const char* const calculation[] = {"1: Local Strain", "2: Component SN", "3: Material SN"};
    SetText(set.get(), p, "CalculationType", calculation[random.Below(3)]);
    SetText(set.get(), p, "FEResultsType", "0: Linear Static");
    SetText(set.get(), p, "ResultsType", "0: Stress");
    SetText(set.get(), p, "ResultsAt", "0: Node");
    SetText(set.get(), p, "ResultsCoords", "1: 2D Resolved to surface");
    // These totals have to agree with the loops of FillLoadCases and FillMaterials, which run over
    // the same options.
    SetLong(set.get(), p, "LoadCaseTotal", options.loadCases);
    SetLong(set.get(), p, "MaterialTotal", options.materials);
    SetReal(set.get(), p, "DesignCriterion", random.Below(2) ? 97.7 : 50.0);
    SetText(set.get(), p, "StressUnits", "0: MPa");
    SetText(set.get(), p, "StrainDamageModel", "SmithWatsonTopper");
    SetText(set.get(), p, "StressDamageModel", "Goodman");
    SetText(set.get(), p, "ElasticPlasticCor", "0: Neuber");
    SetText(set.get(), p, "BiaxialityCor", "0: None");
    SetText(set.get(), p, "S-NSmallCyc", "0: None");
    SetText(set.get(), p, "JobString1", "Durability run, seed " + std::to_string(options.seed));
    SetText(set.get(), p, "JobString2", std::to_string(options.points) + " locations");
    SetReal(set.get(), p, "NumberEquivUnits", 1000.0);
    SetText(set.get(), p, "EquivUnits", "km");
    SetText(set.get(), p, "ModelType", "1: Shell");
    SetText(set.get(), p, "TemperatureDep", "1: Yes");
    SetText(set.get(), p, "TemperatureUnits", "0: Celsius");
    SetText(set.get(), p, "ConstantAmplitude", "0: Variable");
}

void FillLoadCases(RCXRBBase* lib, const DemoOptions& options, Random& random) {
    const int names = static_cast<int>(sizeof kLoadCaseNames / sizeof kLoadCaseNames[0]);
    for (int i = 0; i < options.loadCases; ++i) {
        xrb::DataSet set;
        if (!RFXRBLibGetLoadMSD(lib, set.out(), i)) FailWithKorError("cannot get load case " + std::to_string(i));
        std::string name = kLoadCaseNames[i % names];
        // After the sixteen names the list repeats with a number: index 16 becomes "Braking 2" and
        // index 32 "Braking 3", so the names stay distinct.
        if (i >= names) name += " " + std::to_string(i / names + 1);
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '_');
        // The lambda takes unsigned char because std::tolower must not get a negative value. With
        // the step before it, "Cornering left" leads to the file name cornering_left.dac.
        std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
        const char* l = "XRBLoad";
        // The library counts load cases from 0 here, while the stored ID counts from 1.
        SetLong(set.get(), l, "LoadCaseID", i + 1);
        SetText(set.get(), l, "LoadCaseName", name);
        SetText(set.get(), l, "LoadCaseType", "Time history");
        SetText(set.get(), l, "LoadCaseUnits", "0: MPa");
        SetText(set.get(), l, "LoadCaseTH", file + ".dac");
        SetReal(set.get(), l, "LoadCaseApplied", 1.0);
        // Rounding to twentieths gives scales in steps of 0.05 from 0.5 to 2.
        SetReal(set.get(), l, "LoadCaseScale", std::round(random.Uniform(0.5, 2.0) * 20.0) / 20.0);
        SetReal(set.get(), l, "LoadCaseOffset", 0.0);
    }
}

// Takes no generator: materials depend on their index alone, so changing this table leaves the
// random sequence as it was.
void FillMaterials(RCXRBBase* lib, const DemoOptions& options) {
    const int known = static_cast<int>(sizeof kMaterials / sizeof kMaterials[0]);
    for (int i = 0; i < options.materials; ++i) {
        xrb::DataSet set;
        if (!RFXRBLibGetMaterialMSD(lib, set.out(), i)) FailWithKorError("cannot get material " + std::to_string(i));
        const MaterialData& m = kMaterials[i % known];
        const char* s = "XRBMaterial";
        SetText(set.get(), s, "MaterialSource", "0: Standard Database");
        SetText(set.get(), s, "SNType", "0: Material");
        // The identifier follows the table entry and not the index, so a repeated material also
        // repeats its identifier: indices 0 and 8 are both MAT-1001.
        SetText(set.get(), s, "DBIdentifier", "MAT-" + std::to_string(1001 + i % known));
        SetText(set.get(), s, "MaterialName", m.name);
        SetText(set.get(), s, "SubName", "");
        SetText(set.get(), s, "AnalysisCode", "");
        SetText(set.get(), s, "MaterialType", m.type);
        SetReal(set.get(), s, "UTS", m.uts);
        SetReal(set.get(), s, "E", m.youngs);
        SetReal(set.get(), s, "PoissonsRatio", m.poisson);
        SetReal(set.get(), s, "Cutoff", 1e15);
        SetReal(set.get(), s, "StdErr", 0.0);
        SetText(set.get(), s, "SurfaceFinish", m.finish);
        SetText(set.get(), s, "SurfaceTreatment", "None");
        SetReal(set.get(), s, "StressMultiplier", 1.0);
        SetReal(set.get(), s, "StressOffset", 0.0);
        SetReal(set.get(), s, "Kf", 1.0);
        SetReal(set.get(), s, "ShapeFactor", 1.5);
        // Must follow the rule of PlanParts, where group i + 1 is a shell for even i and a solid
        // for odd i. Otherwise the name would contradict the element type of the data points.
        SetText(set.get(), s, "GroupName",
                "Group " + std::to_string(i + 1) + ": " + (i % 2 == 0 ? "shell" : "solid") + " part");
        SetText(set.get(), s, "DatabaseName", "standard.mdb");
        SetText(set.get(), s, "MaterialSubtype", "0: Standard");
        SetReal(set.get(), s, "GroupTemperature", 20.0);
    }
}

// One part of the mesh: a grid of shell (4-node) or solid (8-node)
// elements with its own node and element numbers, and a stress field with
// a few hot spots.
struct Part {
    int group = 0;
    bool shell = true;
    int64_t points = 0;
    int64_t elements = 0;
    int nx = 1, ny = 1, nz = 1;  // elements along each axis
    int64_t firstId = 1;         // node and element numbers start here
    struct HotSpot {
        // Position and radius are in grid units, that is in elements, and the peak is the stress
        // added at the centre.
        double x, y, z, peak, radius;
    };
    std::vector<HotSpot> spots;
    double base = 20.0;
    // The stress approaches this, a share of the material's UTS, but never
    // reaches it: every cycle stays below the material's strength.
    double limit = 1.0;
};

// Corner c of element e: the node's grid position.
void Corner(const Part& part, int64_t e, int c, int* ix, int* iy, int* iz) {
    // Elements are numbered along x first, then y, then z. With nx 3 and ny 2, element 4 lies at
    // (1, 1, 0), and its corner 2 is the grid position (2, 2, 0).
    int ex = static_cast<int>(e % part.nx);
    int ey = static_cast<int>((e / part.nx) % part.ny);
    int ez = static_cast<int>(e / (static_cast<int64_t>(part.nx) * part.ny));
    // The first four corners go round the lower face and the last four round the upper one. Shells
    // use only the first four, so their iz stays 0.
    static const int dx[8] = {0, 1, 1, 0, 0, 1, 1, 0};
    static const int dy[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    static const int dz[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    *ix = ex + dx[c];
    *iy = ey + dy[c];
    *iz = ez + dz[c];
}

int64_t NodeNumber(const Part& part, int ix, int iy, int iz) {
    // A row has one node more than it has elements. With firstId 1, nx 3 and ny 2, position (2, 2,
    // 0) is node 1 + 2 * 4 + 2 = 11. Neighbouring elements get the same number for a shared corner
    // because it depends on position alone.
    return part.firstId + (static_cast<int64_t>(iz) * (part.ny + 1) + iy) * (part.nx + 1) + ix;
}

std::vector<Part> PlanParts(const DemoOptions& options, Random& random) {
    std::vector<Part> parts(static_cast<size_t>(options.materials));
    int64_t largest = 0;
    for (size_t g = 0; g < parts.size(); ++g) {
        Part& part = parts[g];
        part.group = static_cast<int>(g) + 1;
        part.shell = g % 2 == 0;
        part.points =
            options.points / options.materials + (static_cast<int64_t>(g) < options.points % options.materials);
        const int corners = part.shell ? 4 : 8;
        part.elements = std::max<int64_t>(1, (part.points + corners - 1) / corners);
        if (part.shell) {
            part.nx = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(part.elements))));
            part.ny = static_cast<int>((part.elements + part.nx - 1) / part.nx);
            part.nz = 1;
        } else {
            part.nx = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(part.elements))));
            part.ny = part.nx;
            part.nz = static_cast<int>((part.elements + int64_t{part.nx} * part.ny - 1) / (int64_t{part.nx} * part.ny));
        }
        int64_t nodes = int64_t{part.nx + 1} * (part.ny + 1) * (part.shell ? 1 : part.nz + 1);
        largest = std::max({largest, nodes, part.elements});
        // Part g is of material g (its GroupName names group g + 1).
        const double uts = kMaterials[g % (sizeof kMaterials / sizeof kMaterials[0])].uts;
        int spots = 2 + random.Below(3);
        for (int s = 0; s < spots; ++s) {
            part.spots.push_back({random.Uniform(0, part.nx), random.Uniform(0, part.ny),
                                  part.shell ? 0.0 : random.Uniform(0, part.nz), uts * random.Uniform(0.17, 0.58),
                                  std::max(1.0, random.Uniform(0.08, 0.3) * std::max(part.nx, part.ny))});
        }
        part.base = uts * random.Uniform(0.011, 0.055);
        part.limit = kStrengthShare * uts;
    }
    // Numbers of part g start at (g - 1) * stride + 1, stride a power of ten
    // above the largest part, so that group 1 starts at node 1, element 1.
    int64_t stride = 1000;
    while (stride <= largest) stride *= 10;
    if (stride * static_cast<int64_t>(parts.size()) > 2147483647)
        throw ToolError("too many points for 32-bit node numbers: use fewer points or materials");
    for (Part& part : parts) part.firstId = (part.group - 1) * stride + 1;
    return parts;
}

// The stress of a node before the element's scatter.
double StressAt(const Part& part, int ix, int iy, int iz) {
    double stress = part.base;
    for (const Part::HotSpot& spot : part.spots) {
        double dx = ix - spot.x, dy = iy - spot.y, dz = iz - spot.z;
        stress += spot.peak * std::exp(-(dx * dx + dy * dy + dz * dz) / (2.0 * spot.radius * spot.radius));
    }
    return stress;
}

// `stress` brought smoothly below the part's limit: about the same where it
// is small, never the limit or more where hot spots overlap.
double BelowLimit(const Part& part, double stress) { return part.limit * std::tanh(stress / part.limit); }

// Fills `hist` with a rainflow histogram between `minimum` and `maximum`:
// roughly exponential in range, the means spread about the middle of what
// each range allows, Poisson counts in the sparse tail, the largest cycle
// always present. Returns the number of bins used.
int FillHistogram(int hist, const DemoOptions& options, Random& random, double minimum, double maximum) {
    const double span = maximum - minimum;
    // NiceWidth rounds up, so the whole span fits into the range bins. A span of 300 over 32 bins
    // gives 9.375, rounded to 9.38, and the largest cycle falls into bin 31, the last one.
    const double rangeWidth = NiceWidth(span / options.rangeBins);
    // With a single mean bin the histogram is one of ranges alone, and the mean axis gets the
    // placeholder start 0 and width 1.
    const double meanMin = options.meanBins > 1 ? std::floor(minimum) : 0.0;
    const double meanWidth = options.meanBins > 1 ? NiceWidth((maximum - meanMin) / options.meanBins) : 1.0;
    if (!RFHistSetBins(hist, options.rangeBins, rangeWidth, options.meanBins, meanMin, meanWidth))
        FailWithKorError("cannot shape a histogram");
    // About as many cycles as the load history holds; their count falls by
    // some five decades from the smallest ranges to the largest, so the
    // largest ranges hold a cycle or none.
    const double total = std::pow(10.0, random.Uniform(4.0, 6.5));
    // With a decay near ln(total), the density at the largest range is about 1 / total of that at
    // the smallest. The random factor varies how far the tail reaches.
    const double decay = std::log(total) * random.Uniform(0.9, 1.1);
    const double middle = 0.5 * (minimum + maximum) + 0.05 * span * random.Normal();
    const int largestBin = std::min(options.rangeBins - 1, static_cast<int>(span / rangeWidth));
    std::vector<double> row(static_cast<size_t>(options.meanBins));
    int used = 0;
    for (int r = 0; r <= largestBin; ++r) {
        // x0 and x1 are the bin's edges as fractions of the used axis. The difference of the
        // exponentials is the bin's share, and the shares add up to nearly the whole total.
        const double x0 = static_cast<double>(r) / (largestBin + 1);
        const double x1 = static_cast<double>(r + 1) / (largestBin + 1);
        const double expected = total * (std::exp(-decay * x0) - std::exp(-decay * x1));
        // Small expectations are drawn as whole numbers of half cycles: twice the mean goes in and
        // half the count comes out, so the mean is kept. Larger ones get a scatter of 3 percent,
        // which is cheaper than counting.
        double cycles = expected < 30.0 ? 0.5 * random.Poisson(2.0 * expected)
                                        : HalfCycles(expected * (1.0 + 0.03 * random.Normal()));
        // The largest bin gets at least half a cycle, so the histogram reaches the extremes stored
        // with the data point.
        if (r == largestBin) cycles = std::max(cycles, 0.5);
        if (cycles <= 0.0) continue;

        std::fill(row.begin(), row.end(), 0.0);
        if (options.meanBins == 1) {
            row[0] = cycles;
        } else {
            // The mean of a cycle of range R lies within [min + R/2, max - R/2].
            const double range = (r + 0.5) * rangeWidth;
            double low = minimum + range / 2.0;
            double high = maximum - range / 2.0;
            // The centre of the top bin can lie beyond the span, which crosses the limits. From
            // -100 to 200 with a range of 310 they would be 55 and 45, so both become 50.
            // std::clamp needs low not above high.
            if (low > high) low = high = 0.5 * (minimum + maximum);
            const double centre = std::clamp(middle, low, high);
            // Half a bin is the least spread, so the weights below do not divide by zero when low
            // and high meet.
            const double spread = std::max((high - low) / 4.0, meanWidth / 2.0);
            // Clamped to the axis, so a mean on the upper edge still gets a valid index into row.
            auto binOf = [&](double mean) {
                return std::clamp(static_cast<int>(std::floor((mean - meanMin) / meanWidth)), 0, options.meanBins - 1);
            };
            // A few cycles are placed one half at a time, at most 40 draws, which gives the ragged
            // tail. Steps of 0.5 are exact in binary, so the loop places exactly the cycles
            // counted.
            if (cycles <= 20.0) {
                for (double c = 0.0; c < cycles; c += 0.5)
                    row[static_cast<size_t>(binOf(std::clamp(centre + spread * random.Normal(), low, high)))] += 0.5;
            } else {
                double weightSum = 0.0;
                std::vector<double> weights(row.size());
                for (int m = 0; m < options.meanBins; ++m) {
                    double c = meanMin + (m + 0.5) * meanWidth;
                    // Leaves out bins that lie wholly outside the permitted means, so their weight
                    // stays 0.
                    if (c < low - meanWidth / 2 || c > high + meanWidth / 2) continue;
                    weights[static_cast<size_t>(m)] = std::exp(-(c - centre) * (c - centre) / (2.0 * spread * spread));
                    weightSum += weights[static_cast<size_t>(m)];
                }
                // Without any weight the division below would fail, so the cycles go into the bin
                // of the centre.
                if (weightSum <= 0.0) {
                    row[static_cast<size_t>(binOf(centre))] = cycles;
                } else {
                    // Each bin is rounded by itself, so the row's sum may differ slightly from
                    // cycles, and bins with a very small share become 0.
                    for (size_t m = 0; m < row.size(); ++m) row[m] = HalfCycles(cycles * weights[m] / weightSum);
                }
            }
        }
        // Empty bins are neither written nor counted. The caller uses one histogram for every
        // point, so the call to RFHistSetBins above has to leave no counts of the previous point.
        for (int m = 0; m < options.meanBins; ++m) {
            double c = row[static_cast<size_t>(m)];
            if (c <= 0.0) continue;
            if (!RFHistSetCount(hist, r, m, c)) FailWithKorError("cannot fill a histogram");
            ++used;
        }
    }
    return used;
}

double Round(double value, double step) { return std::round(value / step) * step; }

// The codes of the element types and locations the demo model has.
constexpr int kUnknown = 0;
// These values are passed to CodeTextOf, which supplies the text that the data set takes.
constexpr int kShell = 1;
constexpr int kBottom = 1;
constexpr int kTop = 3;

}  // namespace

int RunDemo(const DemoOptions& options) {
    Random random(options.seed);
    std::vector<Part> parts = PlanParts(options, random);

    xrb::Library library = NewLibrary();
    RCXRBBase* lib = library.get();
    RFErrorClear();
    if (!RFXRBLibOpen(lib, options.file.c_str(), XRB_MODE_CREATE)) FailWithKorError("cannot create " + options.file);

    FillParameters(lib, options, random);
    FillLoadCases(lib, options, random);
    FillMaterials(lib, options);
    RFXRBLibSetUserHeadStr(lib, ("Demo model, seed " + std::to_string(options.seed)).c_str());

    xrb::DataSet data;
    if (!RFXRBLibGetDataMSD(lib, data.out())) FailWithKorError("cannot get the data set");
    xrb::Histogram hist(RFHistCreate());
    if (hist.get() == 0) FailWithKorError("cannot create a histogram");
    const char* d = "XRBData";
    const int set = data.get();

    Progress progress("writing", static_cast<uint64_t>(options.points));
    uint64_t written = 0;
    double worstStress = -1.0;
    int64_t worstNode = 0;
    for (const Part& part : parts) {
        const int corners = part.shell ? 4 : 8;
        SetLong(set, d, "GroupNumber", part.group);
        SetText(set, d, "ElementType", CodeTextOf("ElementType", part.shell ? kShell : kUnknown));
        if (!part.shell) SetText(set, d, "ElementLocation", CodeTextOf("ElementLocation", kUnknown));
        int64_t left = part.points;
        for (int64_t e = 0; left > 0; ++e) {
            SetLong(set, d, "ElementNumber", static_cast<int>(part.firstId + e));
            // A shell's results are those of its more damaged surface.
            if (part.shell)
                SetText(set, d, "ElementLocation", CodeTextOf("ElementLocation", random.Below(2) ? kTop : kBottom));
            const double elementFactor = 1.0 + 0.04 * random.Normal();
            for (int c = 0; c < corners && left > 0; ++c, --left) {
                int ix, iy, iz;
                Corner(part, e, c, &ix, &iy, &iz);
                const double stress = std::max(1.0, BelowLimit(part, StressAt(part, ix, iy, iz) * elementFactor));
                const bool compressive = random.Uniform() < 0.15;
                const double ratio = random.Uniform(0.1, 0.9);
                const double maximum = compressive ? ratio * stress : stress;
                const double minimum = compressive ? -stress : -ratio * stress;
                const int node = static_cast<int>(NodeNumber(part, ix, iy, iz));

                SetLong(set, d, "NodeNumber", node);
                SetReal(set, d, "Temperature", Round(20.0 + 60.0 * ix / (part.nx + 1) + 2.0 * random.Normal(), 0.1));
                SetReal(set, d, "BiaxialityRatio", std::clamp(0.1 + 0.35 * random.Normal(), -1.0, 1.0));
                SetReal(set, d, "BiaxialitySD", std::min(0.6, std::fabs(0.15 * random.Normal())));
                SetReal(set, d, "MostPopAngle", Round(random.Uniform(-90.0, 90.0), 0.5));
                SetReal(set, d, "AngleSpread", std::min(90.0, Round(std::fabs(20.0 * random.Normal()), 0.5)));
                SetReal(set, d, "BiaxialityGate", 0.05 * stress);
                SetReal(set, d, "ActualMinimum", minimum);
                SetReal(set, d, "ActualMaximum", maximum);
                SetReal(set, d, "MaxStress", stress);
                const int used = FillHistogram(hist.get(), options, random, minimum, maximum);
                SetLong(set, d, "Stats", std::min(used, 32767));
                if (!RFXRBLibStoreDataPoint(lib, set, hist.get())) FailWithKorError("cannot store a data point");
                if (stress > worstStress) {
                    worstStress = stress;
                    worstNode = node;
                }
                progress.Update(++written);
            }
        }
    }
    progress.Finish();
    // The worst calculation point: the node of the most stressed location.
    RFXRBLibSetWorstCalPoint(lib, static_cast<int>(worstNode));
    if (!RFXRBLibClose(lib, 0)) FailWithKorError("cannot finish " + options.file);
    if (RFXRBLibGetPartial(lib) != 0)
        std::fprintf(stderr, "xrbtool: warning: %s breaks a rule of its description (see xrbtool validate)\n",
                     options.file.c_str());

    std::error_code ec;
    auto size = std::filesystem::file_size(options.file, ec);
    Out out(stdout);
    out << "wrote " << options.file << ": " << static_cast<int64_t>(written) << " data points, " << options.loadCases
        << " load cases, " << options.materials << " materials";
    if (!ec) out << ", " << static_cast<uint64_t>(size) << " bytes";
    out << '\n';
    out.Flush();
    return kExitOk;
}

}  // namespace xrbtool
