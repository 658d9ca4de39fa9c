// A C++11 host of xrbbulk through xrblib.hpp: writes an XRB file of 5,000
// data points as PointBatch batches, reads them back with xrb::Bulk in
// batches and in one, looks some up, and checks what it reads.
//
//   bulk_cc [FILE]      (default: bulk_cc.xrb)
//
// Exit status 0 when every check holds, 1 otherwise.
#include <xrblib.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int kPoints = 5000;

// Point i: node 1 + i, element 1 + i / 10; i % 5 cells in a 16 x 2 histogram.
void add_point(xrb::PointBatch& batch, int i) {
    XRBPointValues values;
    std::memset(&values, 0, sizeof values);
    values.node = 1 + i;
    values.element = 1 + i / 10;
    values.stats = static_cast<int16_t>(i % 100);
    values.maxStress = 50.0f + static_cast<float>(i % 1000);
    XRBHistShape shape = {16, 2, 25.0, -100.0, 100.0};
    std::vector<uint32_t> cells;
    std::vector<double> cycles;
    for (int k = 0; k < i % 5; ++k) {
        cells.push_back(static_cast<uint32_t>(3 * k + i % 3));
        cycles.push_back(0.5 * (i + k + 1));
    }
    batch.add(values, shape, cells, cycles);
}

bool same(const xrb::PointBatch& a, size_t i, const xrb::PointBatch& b, size_t j) {
    if (std::memcmp(&a.points[i], &b.points[j], sizeof a.points[i]) != 0) return false;
    if (a.cell_count(i) != b.cell_count(j)) return false;
    for (size_t k = 0; k < a.cell_count(i); ++k) {
        const size_t x = static_cast<size_t>(a.cell_start[i]) + k, y = static_cast<size_t>(b.cell_start[j]) + k;
        if (a.cells[x] != b.cells[y] || a.cycles[x] != b.cycles[y]) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "bulk_cc.xrb";
    try {
        xrb::PointBatch all;
        for (int i = 0; i < kPoints; ++i) add_point(all, i);
        {
            xrb::Library lib;
            lib.open(path, XRB_MODE_CREATE);
            lib.parameters().set_long("XRBParameter", "LoadCaseTotal", 1);
            lib.parameters().set_long("XRBParameter", "MaterialTotal", 1);
            xrb::Bulk bulk(lib);
            xrb::PointBatch batch;
            for (int i = 0; i < kPoints; ++i) {
                add_point(batch, i);
                if (batch.size() == 1024 || i + 1 == kPoints) {
                    bulk.store(batch);
                    batch.clear();
                }
            }
            lib.close();
        }
        xrb::Library lib;
        lib.open(path, XRB_MODE_READ);
        xrb::Bulk bulk(lib);
        int failures = 0;
        if (bulk.point_count() != kPoints) ++failures;
        // In batches of at most 700 points and 2,000 cells.
        xrb::PointBatch batch;
        int64_t row = 0;
        while (size_t n = bulk.read(row, batch, 700, 2000)) {
            for (size_t k = 0; k < n; ++k) {
                if (!same(all, static_cast<size_t>(row) + k, batch, k)) ++failures;
            }
            row += static_cast<int64_t>(n);
        }
        if (row != kPoints) ++failures;
        // All at once.
        const xrb::PointBatch whole = bulk.read_all();
        if (whole.size() != all.size() || whole.cells != all.cells || whole.cycles != all.cycles) ++failures;
        // Lookups.
        std::vector<int32_t> nodes = {1, 4321, 77777}, elements = {1, 1 + 4320 / 10, 1};
        const std::vector<int64_t> rows = bulk.lookup(nodes, elements);
        if (rows.size() != 3 || rows[0] != 0 || rows[1] != 4320 || rows[2] != -1) ++failures;
        // A bad batch throws with korlib's record, and stores nothing. The
        // reader closes first: a file open for reading is not written.
        lib.close();
        try {
            xrb::PointBatch bad;
            add_point(bad, 4);  // 4 cells
            bad.cycles[2] = 0.0;
            xrb::Library writer;
            writer.open(path, XRB_MODE_UPDATE);
            xrb::Bulk(writer).store(bad);
            ++failures;
        } catch (const xrb::Error& e) {
            if (e.code() != KOR_ERR_ARGUMENT || e.function() != "RFXRBBulkStore") ++failures;
        }
        if (failures != 0) {
            std::fprintf(stderr, "bulk_cc: %d checks failed\n", failures);
            return 1;
        }
    } catch (const xrb::Error& e) {
        std::fprintf(stderr, "bulk_cc: %s\n", e.what());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
