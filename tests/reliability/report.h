// Figures of the reliability report (docs/reliability.md): a test that
// measures something hands its table over here; it is written only when
// XRB_RELIABILITY_REPORT_DIR names a directory (tests/reliability/report.sh
// sets it).
#ifndef XRB_RELIABILITY_REPORT_H
#define XRB_RELIABILITY_REPORT_H

#include <string>
#include <vector>

namespace xrbtest {

using ReportRows = std::vector<std::vector<std::string>>;

// Writes `rows` (the first one names the columns) as tab-separated lines to
// $XRB_RELIABILITY_REPORT_DIR/<name>.tsv. Does nothing when the variable is
// not set.
void WriteReportTable(const std::string& name, const ReportRows& rows);

}  // namespace xrbtest

#endif  // XRB_RELIABILITY_REPORT_H
