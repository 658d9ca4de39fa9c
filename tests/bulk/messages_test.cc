// Every reporter's failure messages keep the first bytes of the one limit,
// with the code and the reporting function: whole file names, and no more
// of a longer text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bulk/batch.h"
#include "format/format_error.h"
#include "korlib.h"
#include "report/report.h"
#include "utility/failure.h"
#include "xrblib.h"

namespace {

struct MessageCase {
    const char* name;
    std::function<int(const std::string& text)> record;
    int code;
    std::string prefix;  // the message before the text
    size_t limit;        // bytes of the message kept
};

TEST(FailureMessages, AreCutAtTheOneLimitByEveryReporter) {
    const size_t limit = kor::kMessageLimit;
    for (const size_t length : {size_t{600}, limit + 50}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'n');
        const MessageCase cases[] = {
            {"FormatError", [](const std::string& t) { return xrb::FormatError("RFReader", "bad %s", t.c_str()); },
             KOR_ERR_FORMAT, "bad ", limit},
            {"ArgumentError",
             [](const std::string& t) { return xrb::bulk::ArgumentError("RFReader", "bad %s", t.c_str()); },
             KOR_ERR_ARGUMENT, "bad ", limit},
            {"RefuseArgument",
             [](const std::string& t) { return xrb::RefuseArgument("RFReader", "bad %s", t.c_str()); },
             KOR_ERR_ARGUMENT, "bad ", limit},
            {"ReportWithName",
             [](const std::string& t) { return xrb::ReportWithName(KOR_ERR_IO, "RFReader", 0, t.c_str()); }, KOR_ERR_IO,
             std::string(xrb::MessageText(KOR_ERR_IO)) + " ", limit},
        };
        for (const MessageCase& c : cases) {
            SCOPED_TRACE(c.name);
            RFErrorClear();
            EXPECT_EQ(0, c.record(text));
            int code = 0;
            const char* message = nullptr;
            const char* function = nullptr;
            int flag = -1;
            ASSERT_EQ(1, RFErrorGetLast(&code, &message, &function, &flag));
            EXPECT_EQ(c.code, code);
            EXPECT_STREQ("RFReader", function);
            EXPECT_EQ(0, flag);
            EXPECT_EQ((c.prefix + text).substr(0, c.limit), message);
        }
    }
}

}  // namespace
