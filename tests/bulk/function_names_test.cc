// The table of the names under which failures are recorded
// (report/function_names.h) is held to docs/api.md, as the table of the
// record's values is held to docs/format.md, and the bulk calls report a
// handle that is not a library object under their names of the table.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report/function_names.h"
#include "test_support.h"
#include "xrbbulk.h"

namespace {

// The names in the last column of the rows of the section "## Reporting
// functions", in order.
std::vector<std::string> DocumentedNames() {
    std::ifstream in(XRB_API_DOC);
    EXPECT_TRUE(in.good()) << XRB_API_DOC;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    // The newline on both sides matches only the heading itself, not a mention in running text or
    // a longer heading that begins alike.
    const size_t start = doc.find("\n## Reporting functions\n");
    EXPECT_NE(std::string::npos, start);
    // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a
    // value. Without this return, substr would throw on npos.
    if (start == std::string::npos) return {};
    // Searching from start + 1 steps past the newline of the section's own heading, which would
    // otherwise match again and give an empty section.
    const size_t end = doc.find("\n## ", start + 1);
    std::istringstream lines(doc.substr(start, end == std::string::npos ? std::string::npos : end - start));
    const std::regex name("`([^`]+)`");
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0 || line.find("---") != std::string::npos) continue;
        // The prefix "| " guarantees two characters, so the subtraction cannot wrap. In "| a | `b`
        // |" the match is at 3 and the cell becomes "`b` |"; the closing bar does no harm, as only
        // backquoted text is taken.
        const size_t last = line.rfind(" | ", line.size() - 2);
        if (last == std::string::npos) continue;
        const std::string cell = line.substr(last + 3);
        // A cell may hold several names. The iterator refers to cell and name, so both must
        // outlive the loop.
        for (std::sregex_iterator m(cell.begin(), cell.end(), name), done; m != done; ++m) names.push_back((*m)[1]);
    }
    return names;
}

TEST(FunctionNames, TheTableIsTheDocumentsAndHasEachNameOnce) {
    const std::vector<std::string> table(std::begin(xrb::names::kAll), std::end(xrb::names::kAll));
    const std::set<std::string> distinct(table.begin(), table.end());
    EXPECT_EQ(table.size(), distinct.size()) << "a name stands twice in the table";
    // Vectors compare element by element, so a new name must stand at the same place in the table
    // and in the document.
    EXPECT_EQ(table, DocumentedNames());
}

TEST(FunctionNames, TheBulkCallsRefuseAForeignHandleUnderTheirNames) {
    int64_t count = 0;
    XRBPointValues values;
    XRBHistShape shape;
    int64_t cellStart[2];
    int32_t node = 1, element = 1;
    // Each lambda fixes the other arguments, so that one loop can drive calls of different
    // signatures with just the handle.
    const std::pair<const char*, std::function<int(RCXRBBase*)>> calls[] = {
        {xrb::names::kBulkStore,
         [](RCXRBBase* l) { return RFXRBBulkStore(l, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {xrb::names::kBulkRead,
         [&](RCXRBBase* l) { return RFXRBBulkRead(l, 0, 1, &values, &shape, cellStart, nullptr, nullptr, 0, &count); }},
        {xrb::names::kBulkReadChecked, [&](RCXRBBase* l) { return RFXRBBulkReadChecked(l, 0, 1, &values, &count); }},
        {xrb::names::kBulkReadRecords, [&](RCXRBBase* l) { return RFXRBBulkReadRecords(l, 0, 1, &values, &count); }},
        {xrb::names::kBulkCount, [&](RCXRBBase* l) { return RFXRBBulkCount(l, &count, nullptr); }},
        {xrb::names::kBulkLookup, [&](RCXRBBase* l) { return RFXRBBulkLookup(l, 1, &node, &element, &count); }},
        {xrb::names::kBulkSetThreads, [](RCXRBBase* l) { return RFXRBBulkSetThreads(l, 1); }},
    };
    int notALibrary = 0;
    for (const auto& [function, call] : calls) {
        for (RCXRBBase* lib : {static_cast<RCXRBBase*>(nullptr), reinterpret_cast<RCXRBBase*>(&notALibrary)}) {
            SCOPED_TRACE(function);
            // Each call should leave the same code, so a record kept from the one before could
            // hide a call that fails without recording anything.
            RFErrorClear();
            EXPECT_EQ(0, call(lib));
            EXPECT_EQ(XRB_ERR_INVALID_HANDLE, xrbtest::LastErrorCode());
            EXPECT_EQ(function, xrbtest::LastErrorFunction());
        }
    }
}

}  // namespace
