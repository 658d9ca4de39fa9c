// xrb_probe: a small host program on the C interface of xrblib, for the
// Python tests. It checks the module against the library without Python in
// the way:
//
//   xrb_probe dump FILE          prints everything the library reads from FILE
//   xrb_probe write FILE [N]     creates FILE with N data points (default 40)
//                                and prints what it stored
//   xrb_probe set FILE INDEX KEY TEXT
//                                opens FILE for updating and sets KEY of the
//                                parameter set (INDEX -) or of material INDEX
//                                to TEXT, as any C host may, rule or no rule
//
// Both print one item per line, fields separated by tabs (texts escaped as
// \\, \t, \n):
//   attr   NAME VALUE                       header record values
//   key    BLOCK INDEX KEY TYPE VALUE       BLOCK: header, parameters, load, material;
//                                           INDEX: - or the set's index
//   point  SEQ
//   value  SEQ KEY TYPE VALUE               the point's data keys
//   hist   SEQ RANGEBINS RANGEWIDTH MEANBINS MEANMIN MEANWIDTH
//   bin    SEQ RANGEBIN MEANBIN CYCLES      the nonzero bins
//   end    POINTS
// Reals are printed with 17 significant digits. Exit status 0 on success;
// on failure korlib's last error goes to stderr and the status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korlib.h"
#include "xrblib.h"

namespace {

// Prints korlib's last error together with the name of the failed call, then ends the process with
// status 1, so callers need no error path of their own. std::exit does not unwind the stack: sets,
// histograms and the library object held by the callers are not released on this path.
[[noreturn]] void Fail(const char* what) {
    int code = 0;
    int flag = 0;
    const char* message = nullptr;
    const char* function = nullptr;
    if (RFErrorGetLast(&code, &message, &function, &flag)) {
        // Either text may be missing, and a null passed for %s is undefined behaviour, so an empty
        // string stands in.
        std::fprintf(stderr, "xrb_probe: %s failed: %s: %s (code %d)\n", what, function ? function : "",
                     message ? message : "", code);
    } else {
        std::fprintf(stderr, "xrb_probe: %s failed\n", what);
    }
    std::exit(1);
}

// Zero is the failure result of the calls checked here. Do not wrap calls whose result is itself a
// value, such as RFXRBLibGetPartial: a legitimate 0 would end the program.
void Require(int result, const char* what) {
    if (result == 0) {
        Fail(what);
    }
}

// Tabs separate fields and newlines end items, so neither may appear raw inside a text; the
// backslash is doubled so that a reader can undo the escaping without ambiguity. Other bytes,
// UTF-8 included, pass unchanged. A null text gives an empty string.
std::string Escape(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p != 0; ++p) {
        switch (*p) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            default: out += *p;
        }
    }
    return out;
}

// Seventeen significant digits are enough to get the identical double back: 0.1 prints as
// 0.10000000000000001, while 90.5 stays 90.5. The longest result is about 24 characters, well
// inside the buffer.
std::string Real(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// The value of a key as text, by its type.
std::string Value(int set, const char* setName, const char* key, int* type) {
    // The type is left with the caller too, which prints it as a field of the same line.
    Require(RFMultiSetDataGetType(set, setName, key, type), "RFMultiSetDataGetType");
    if (*type == KOR_TYPE_LONG) {
        int v = 0;
        Require(RFMultiSetDataGetLong(set, setName, key, &v), "RFMultiSetDataGetLong");
        return std::to_string(v);
    }
    if (*type == KOR_TYPE_DOUBLE) {
        double v = 0.0;
        Require(RFMultiSetDataGetDouble(set, setName, key, &v), "RFMultiSetDataGetDouble");
        return Real(v);
    }
    // Any type other than long or double is read as a string. The text belongs to this function
    // once returned, so it goes back through RFFree after Escape has made its own copy.
    char* text = nullptr;
    int length = 0;
    Require(RFMultiSetDataGetString(set, setName, key, &text, &length), "RFMultiSetDataGetString");
    std::string out = Escape(text);
    RFFree(text);
    return out;
}

// Walks the keys by position and prints one line each. The index is passed as text because it is
// either a number or "-" for a set that exists once.
void DumpSet(int set, const char* setName, const char* block, const std::string& index) {
    int count = 0;
    Require(RFMultiSetDataGetKeyCount(set, setName, &count), "RFMultiSetDataGetKeyCount");
    for (int i = 0; i < count; ++i) {
        const char* key = nullptr;
        Require(RFMultiSetDataGetKeyName(set, setName, i, &key), "RFMultiSetDataGetKeyName");
        int type = 0;
        // Value must run before the print statement: it also fills type, and the order in which
        // arguments of one call are evaluated is not specified.
        std::string value = Value(set, setName, key, &type);
        std::printf("key\t%s\t%s\t%s\t%d\t%s\n", block, index.c_str(), key, type, value.c_str());
    }
}

// Prints the bin layout first, then asks the library for its used bins by position. A histogram
// without used bins gives the hist line alone. The sequence number only labels the lines.
void DumpHistogram(int seq, int hist) {
    int rangeBins = 0, meanBins = 0;
    double rangeWidth = 0, meanMin = 0, meanWidth = 0;
    Require(RFHistGetBins(hist, &rangeBins, &rangeWidth, &meanBins, &meanMin, &meanWidth), "RFHistGetBins");
    std::printf("hist\t%d\t%d\t%s\t%d\t%s\t%s\n", seq, rangeBins, Real(rangeWidth).c_str(), meanBins,
                Real(meanMin).c_str(), Real(meanWidth).c_str());
    int used = 0;
    Require(RFHistGetUsedCount(hist, &used), "RFHistGetUsedCount");
    for (int i = 0; i < used; ++i) {
        int r = 0, m = 0;
        double c = 0;
        Require(RFHistGetUsed(hist, i, &r, &m, &c), "RFHistGetUsed");
        std::printf("bin\t%d\t%d\t%d\t%s\n", seq, r, m, Real(c).c_str());
    }
}

int Dump(const char* path) {
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) {
        Fail("RFXRBLibCreate");
    }
    Require(RFXRBLibOpen(lib, path, XRB_MODE_READ), "RFXRBLibOpen");

    // These getters return the value itself, so the result is printed unchecked and 0 counts as a
    // value.
    std::printf("attr\tpartial\t%u\n", static_cast<unsigned>(RFXRBLibGetPartial(lib)));
    std::printf("attr\tdata_source\t%u\n", static_cast<unsigned>(RFXRBLibGetDataSource(lib)));
    char* heading = nullptr;
    int headingLength = 0;
    Require(RFXRBLibGetUserHeadStr(lib, &heading, &headingLength), "RFXRBLibGetUserHeadStr");
    std::printf("attr\tuser_heading\t%s\n", Escape(heading).c_str());
    RFFree(heading);
    std::printf("attr\tworst_point\t%d\n", RFXRBLibGetWorstCalPoint(lib));

    int set = 0;
    Require(RFXRBLibGetHeaderMSD(lib, &set), "RFXRBLibGetHeaderMSD");
    DumpSet(set, "XRBHeader", "header", "-");
    RFMultiSetDataRelease(set);

    Require(RFXRBLibGetParameterMSD(lib, &set), "RFXRBLibGetParameterMSD");
    DumpSet(set, "XRBParameter", "parameters", "-");
    int loads = 0, materials = 0;
    // The two totals bound the loops below, so they are read while the parameter set is still
    // held. A total of 0 prints no sets of that kind.
    Require(RFMultiSetDataGetLong(set, "XRBParameter", "LoadCaseTotal", &loads), "LoadCaseTotal");
    Require(RFMultiSetDataGetLong(set, "XRBParameter", "MaterialTotal", &materials), "MaterialTotal");
    RFMultiSetDataRelease(set);
    for (int i = 0; i < loads; ++i) {
        Require(RFXRBLibGetLoadMSD(lib, &set, i), "RFXRBLibGetLoadMSD");
        DumpSet(set, "XRBLoad", "load", std::to_string(i));
        RFMultiSetDataRelease(set);
    }
    for (int i = 0; i < materials; ++i) {
        Require(RFXRBLibGetMaterialMSD(lib, &set, i), "RFXRBLibGetMaterialMSD");
        DumpSet(set, "XRBMaterial", "material", std::to_string(i));
        RFMultiSetDataRelease(set);
    }

    // Set once, before the loop: every later call receives what the previous call left in mode.
    // Declaring it inside the loop would ask for the first point again each time.
    int mode = XRB_READ_FIRST;
    int seq = 0;
    for (;; ++seq) {
        int node = 0, element = 0, data = 0, hist = 0, found = 0;
        Require(RFXRBLibGetDataPoint(lib, &mode, &node, &element, &data, &hist, &found), "RFXRBLibGetDataPoint");
        // No further point is a normal end, not a failure. Leaving here skips the increment, so
        // seq equals the number of points read: after points 0 to 39 the end line says 40.
        if (!found) {
            break;
        }
        std::printf("point\t%d\n", seq);
        int count = 0;
        Require(RFMultiSetDataGetKeyCount(data, "XRBData", &count), "RFMultiSetDataGetKeyCount");
        for (int k = 0; k < count; ++k) {
            const char* key = nullptr;
            Require(RFMultiSetDataGetKeyName(data, "XRBData", k, &key), "RFMultiSetDataGetKeyName");
            int type = 0;
            std::string value = Value(data, "XRBData", key, &type);
            std::printf("value\t%d\t%s\t%d\t%s\n", seq, key, type, value.c_str());
        }
        DumpHistogram(seq, hist);
        // Each pass receives a set and a histogram handle and gives both back before the next call
        // overwrites nothing but fresh variables; without this, two handles per point would stay
        // held.
        RFMultiSetDataRelease(data);
        RFHistRelease(hist);
    }
    std::printf("end\t%d\n", seq);
    Require(RFXRBLibClose(lib, 0), "RFXRBLibClose");
    RFXRBLibRelease(lib);
    return 0;
}

// ---- write ---------------------------------------------------------------

void PutLong(int set, const char* setName, const char* block, const char* index, const char* key, int v) {
    // The line is printed only after the library accepted the value, in the format DumpSet uses,
    // so that both outputs can be compared. The key doubles as the name shown on failure.
    Require(RFMultiSetDataSetLong(set, setName, key, v), key);
    std::printf("key\t%s\t%s\t%s\t%d\t%d\n", block, index, key, KOR_TYPE_LONG, v);
}

// The real goes through the same formatting as in Dump, so equal doubles give equal text.
void PutReal(int set, const char* setName, const char* block, const char* index, const char* key, double v) {
    Require(RFMultiSetDataSetDouble(set, setName, key, v), key);
    std::printf("key\t%s\t%s\t%s\t%d\t%s\n", block, index, key, KOR_TYPE_DOUBLE, Real(v).c_str());
}

void PutText(int set, const char* setName, const char* block, const char* index, const char* key,
             const std::string& v) {
    Require(RFMultiSetDataSetString(set, setName, key, v.c_str()), key);
    std::printf("key\t%s\t%s\t%s\t%d\t%s\n", block, index, key, KOR_TYPE_TEXT, Escape(v.c_str()).c_str());
}

// Fills a new file in a fixed pattern computed from the indexes, printing each value as it was
// passed in rather than reading it back. The same point count therefore gives the same expected
// output on every run.
int Write(const char* path, int points) {
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) {
        Fail("RFXRBLibCreate");
    }
    Require(RFXRBLibOpen(lib, path, XRB_MODE_CREATE), "RFXRBLibOpen");

    const int loads = 2;
    const int materials = 3;
    int set = 0;
    Require(RFXRBLibGetParameterMSD(lib, &set), "RFXRBLibGetParameterMSD");
    // Dump takes its loop bounds from these two keys, so they must agree with the number of load
    // and material sets filled below.
    PutLong(set, "XRBParameter", "parameters", "-", "LoadCaseTotal", loads);
    PutLong(set, "XRBParameter", "parameters", "-", "MaterialTotal", materials);
    PutText(set, "XRBParameter", "parameters", "-", "CalculationType", "2: Component SN");
    PutText(set, "XRBParameter", "parameters", "-", "StressUnits", "2: KSI");
    PutReal(set, "XRBParameter", "parameters", "-", "DesignCriterion", 90.5);
    // The last two bytes form one UTF-8 character outside ASCII, which tests that text bytes
    // survive storing and reading.
    PutText(set, "XRBParameter", "parameters", "-", "JobString1", "probe job \xc3\xa9");
    RFMultiSetDataRelease(set);
    for (int i = 0; i < loads; ++i) {
        std::string index = std::to_string(i);
        Require(RFXRBLibGetLoadMSD(lib, &set, i), "RFXRBLibGetLoadMSD");
        PutText(set, "XRBLoad", "load", index.c_str(), "LoadCaseName", "Probe load " + index);
        PutReal(set, "XRBLoad", "load", index.c_str(), "LoadCaseScale", 1.5 + i);
        PutLong(set, "XRBLoad", "load", index.c_str(), "LoadCaseID", 10 + i);
        RFMultiSetDataRelease(set);
    }
    for (int i = 0; i < materials; ++i) {
        std::string index = std::to_string(i);
        Require(RFXRBLibGetMaterialMSD(lib, &set, i), "RFXRBLibGetMaterialMSD");
        PutText(set, "XRBMaterial", "material", index.c_str(), "MaterialName", "Probe steel " + index);
        PutText(set, "XRBMaterial", "material", index.c_str(), "MaterialType", "Aluminium");
        // Gives 400, 410.25 and 420.5, all exact in binary.
        PutReal(set, "XRBMaterial", "material", index.c_str(), "UTS", 400.0 + 10.25 * i);
        RFMultiSetDataRelease(set);
    }

    Require(RFXRBLibSetDataSource(lib, 7), "RFXRBLibSetDataSource");
    Require(RFXRBLibSetUserHeadStr(lib, "written by xrb_probe"), "RFXRBLibSetUserHeadStr");
    Require(RFXRBLibSetWorstCalPoint(lib, 3), "RFXRBLibSetWorstCalPoint");
    // The literals repeat the three values set just above; change them together.
    std::printf("attr\tdata_source\t7\nattr\tuser_heading\twritten by xrb_probe\nattr\tworst_point\t3\n");

    // The list lengths 3 and 5 are the divisors used for indexing below and must change with them.
    // As they share no factor, the first 15 points cover every pairing.
    static const char* const kTypes[] = {"0: Unknown", "1: Shell", "2: Beyond the table"};
    static const char* const kPlaces[] = {"0: Unknown", "1: Bottom", "2: Mid", "3: Top", "7: Beyond"};
    int data = 0;
    // One data set and one histogram serve all points: each pass sets the same keys and a new bin
    // layout before storing, and both handles are released after the loop.
    Require(RFXRBLibGetDataMSD(lib, &data), "RFXRBLibGetDataMSD");
    int hist = RFHistCreate();
    if (hist == 0) {
        Fail("RFHistCreate");
    }
    for (int i = 0; i < points; ++i) {
        std::printf("point\t%d\n", i);
        auto putLong = [&](const char* key, int v) {
            Require(RFMultiSetDataSetLong(data, "XRBData", key, v), key);
            std::printf("value\t%d\t%s\t%d\t%d\n", i, key, KOR_TYPE_LONG, v);
        };
        auto putReal = [&](const char* key, double v) {
            Require(RFMultiSetDataSetDouble(data, "XRBData", key, v), key);
            std::printf("value\t%d\t%s\t%d\t%s\n", i, key, KOR_TYPE_DOUBLE, Real(v).c_str());
        };
        auto putText = [&](const char* key, const char* v) {
            Require(RFMultiSetDataSetString(data, "XRBData", key, v), key);
            std::printf("value\t%d\t%s\t%d\t%s\n", i, key, KOR_TYPE_TEXT, Escape(v).c_str());
        };
        // Integer division gives neighbouring points the same node: points 0 and 1 get 1000,
        // points 2 and 3 get 1003. The element number falls by one each time, so the pair stays
        // distinct.
        putLong("NodeNumber", 1000 + 3 * (i / 2));
        putLong("ElementNumber", 500 - i);
        // Runs from -2 to 2 to cover negative numbers and zero; point 5 instead gets a value too
        // large for 16 bits.
        putLong("GroupNumber", i == 5 ? 70000 : i % 5 - 2);
        putReal("Temperature", 20.0 + 0.1 * i);
        // Dividing by 7.0 keeps the fraction, and most results have no short decimal form, which
        // puts all printed digits to use. Point 7 gives 0, and points after 14 go above 1.
        putReal("BiaxialityRatio", -1.0 + i / 7.0);
        putReal("BiaxialitySD", 0.3 * i);
        putReal("MostPopAngle", 1.0 / 3.0 + i);
        putReal("AngleSpread", 1e-3 * i);
        putReal("BiaxialityGate", 0.05);
        putText("ElementType", kTypes[i % 3]);
        putText("ElementLocation", kPlaces[i % 5]);
        putReal("ActualMinimum", -100.0 - 2.5 * i);
        putReal("ActualMaximum", 250.0 + 1.1 * i);
        putReal("MaxStress", 300.0 + 0.7 * i);
        // Point 6 gets 40000 instead of 18: above the signed 16-bit maximum of 32767, yet within
        // the unsigned one.
        putLong("Stats", i == 6 ? 40000 : 3 * i);

        // The layout varies from 1 to 4 range bins and 1 to 3 mean bins, passing through all 12
        // shapes in 12 points.
        const int rangeBins = 1 + i % 4;
        const int meanBins = 1 + i % 3;
        const double rangeWidth = 10.0, meanMin = -50.0, meanWidth = 25.0;
        Require(RFHistSetBins(hist, rangeBins, rangeWidth, meanBins, meanMin, meanWidth), "RFHistSetBins");
        std::printf("hist\t%d\t%d\t%s\t%d\t%s\t%s\n", i, rangeBins, Real(rangeWidth).c_str(), meanBins,
                    Real(meanMin).c_str(), Real(meanWidth).c_str());
        for (int r = 0; r < rangeBins; ++r) {
            for (int m = 0; m < meanBins; ++m) {
                // Fills a checkerboard that shifts with the point, leaving the other bins unset.
                // Point 5 has 2 by 3 bins and fills (0,1), (1,0) and (1,2) with 7.25, 12.25 and
                // 14.25 cycles. The added 0.25 makes every count fractional and nonzero.
                if ((r + m + i) % 2 == 0) {
                    double cycles = (i + 1) * (r + 1) + m + 0.25;
                    Require(RFHistSetCount(hist, r, m, cycles), "RFHistSetCount");
                    std::printf("bin\t%d\t%d\t%d\t%s\n", i, r, m, Real(cycles).c_str());
                }
            }
        }
        Require(RFXRBLibStoreDataPoint(lib, data, hist), "RFXRBLibStoreDataPoint");
    }
    std::printf("end\t%d\n", points);
    RFHistRelease(hist);
    RFMultiSetDataRelease(data);
    Require(RFXRBLibClose(lib, 0), "RFXRBLibClose");
    RFXRBLibRelease(lib);
    return 0;
}

}  // namespace

// Changes one key of an existing file through the same sequence as a host would: open for
// updating, fetch the set, store, release the set, close. Any failed step ends the program through
// Require.
int SetText(const char* path, const char* index, const char* key, const char* text) {
    RCXRBBase* lib = RFXRBLibCreate();
    if (lib == nullptr) {
        Fail("RFXRBLibCreate");
    }
    Require(RFXRBLibOpen(lib, path, XRB_MODE_UPDATE), "RFXRBLibOpen");
    int set = 0;
    const bool parameters = std::strcmp(index, "-") == 0;
    if (parameters) {
        Require(RFXRBLibGetParameterMSD(lib, &set), "RFXRBLibGetParameterMSD");
    } else {
        Require(RFXRBLibGetMaterialMSD(lib, &set, std::atoi(index)), "RFXRBLibGetMaterialMSD");
    }
    // The value is handed over as text whatever the key's type; accepting, converting or refusing
    // it is left to the library.
    Require(RFMultiSetDataSetString(set, parameters ? "XRBParameter" : "XRBMaterial", key, text), key);
    RFMultiSetDataRelease(set);
    Require(RFXRBLibClose(lib, 0), "RFXRBLibClose");
    // Read after the close but before the release, while the object still exists, so it shows the
    // state the close left. Dump reads the same value with the file open.
    std::printf("partial\t%d\n", static_cast<int>(RFXRBLibGetPartial(lib)));
    RFXRBLibRelease(lib);
    return 0;
}

// Each branch checks the argument count before touching its arguments, and extra arguments are
// ignored. An unknown command or too few arguments gives status 2, which callers can tell from the
// 1 of a failed library call.
int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "dump") == 0) {
        return Dump(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "write") == 0) {
        int points = argc >= 4 ? std::atoi(argv[3]) : 40;
        return Write(argv[2], points);
    }
    if (argc >= 6 && std::strcmp(argv[1], "set") == 0) {
        return SetText(argv[2], argv[3], argv[4], argv[5]);
    }
    std::fprintf(stderr, "usage: xrb_probe dump FILE | write FILE [POINTS] | set FILE INDEX KEY TEXT\n");
    return 2;
}
