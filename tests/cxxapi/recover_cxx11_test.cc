// The salvage and rollback wrappers of xrblib.hpp (xrb::salvage,
// xrb::roll_back), compiled as C++11: a salvage of a file cut inside its
// last point keeps the others and notes the row it lost; failures arrive as
// xrb::Error with the code of the call. Exits 0 when every check holds.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "xrblib.hpp"

namespace {

int failures = 0;

void Check(bool holds, const std::string& what) {
    if (!holds) {
        std::cerr << "recover_cxx11_test: failed: " << what << "\n";
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "recover_cxx11.xrb";
    const std::string cut = path + ".cut";
    const std::string out = path + ".out";
    std::remove(out.c_str());
    {
        xrb::Library lib;
        lib.open(path, XRB_MODE_CREATE);
        xrb::Bulk bulk(lib);
        xrb::PointBatch batch;
        for (int i = 0; i < 3; ++i) {
            XRBPointValues values = XRBPointValues();
            values.node = 100 + i;
            const XRBHistShape shape = {4, 1, 10.0, 0.0, 1.0};
            const uint32_t cell = static_cast<uint32_t>(i);
            const double cycles = 2.5;
            batch.add(values, shape, &cell, &cycles, 1);
        }
        bulk.store(batch);
        lib.close();
    }
    // Cut 10 bytes into the last point's histogram.
    std::ifstream in(path.c_str(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t point = 62 + 60;  // a record and a histogram of one cell
    const size_t last = 512 + 2 * point;
    std::ofstream(cut.c_str(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(last + 72));

    const xrb::SalvageResult result = xrb::salvage(cut, out);
    Check(result.report.kept == 2, "the two whole points are kept");
    Check(result.notes.size() == 1 && result.notes[0].kind == XRB_SALVAGE_LOST && result.notes[0].row == 2 &&
              result.notes[0].offset == static_cast<int64_t>(last),
          "the cut point is noted at its row and offset");
    Check(!xrb::roll_back(out), "a salvaged file has no update to roll back");
    try {
        xrb::salvage(cut, out);
        Check(false, "an existing output is refused");
    } catch (const xrb::Error& e) {
        Check(e.code() == KOR_ERR_EXISTS, "... with KOR_ERR_EXISTS");
    }
    try {
        xrb::salvage(path + ".missing", out, std::string(), true);
        Check(false, "a missing file is refused");
    } catch (const xrb::Error& e) {
        Check(e.code() == KOR_ERR_IO, "... with KOR_ERR_IO");
    }
    std::remove(out.c_str());
    std::remove(cut.c_str());
    std::remove(path.c_str());
    return failures == 0 ? 0 : 1;
}
