/*
 * Writes a table of strings into a tab-separated file, replacing an earlier one of that name;
 * cells go out unescaped, so they must hold no tab or newline.
 */
#include "report.h"

#include <cstdlib>
#include <fstream>

namespace xrbtest {

void WriteReportTable(const std::string& name, const ReportRows& rows) {
    const char* dir = std::getenv("XRB_RELIABILITY_REPORT_DIR");
    if (dir == nullptr || *dir == '\0') return;
    std::ofstream out(std::string(dir) + "/" + name + ".tsv", std::ios::trunc);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) out << (i != 0 ? "\t" : "") << row[i];
        out << "\n";
    }
}

}  // namespace xrbtest
