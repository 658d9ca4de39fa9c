// The build date as the version registration carries it.
#include <gtest/gtest.h>

#include <string>

#include "report/build_stamp.h"

namespace {

TEST(BuildStamp, DateHasSingleBlanks) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Dec  2 2026", "Dec 2 2026"},
        {"Jan 31 2025", "Jan 31 2025"},
        {"Feb  9 1999", "Feb 9 1999"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.out), xrb::NormaliseDate(c.in).data()) << c.in;
    // NormaliseDate drops the padding blank of a one-digit day, so index 4, the place after "Mar
    // ", holds '1' where the input has its second blank; two-digit days come out unchanged.
    static_assert(xrb::NormaliseDate("Mar  1 2030")[4] == '1', "the date is normalised at compile time");
}

}  // namespace
