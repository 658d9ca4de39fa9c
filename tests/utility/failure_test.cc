// The one routine that records failures (failure.h) and korlib's Fail over
// it: code, function and flag as given, the message formatted and cut to its
// limit, long messages kept whole when there is no limit, 0 returned.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "failure.h"
#include "korlib.h"

namespace {

// A failure as read back through RFErrorGetLast, with the texts copied into strings so later calls
// cannot change what is compared. The flag starts at -1, a value no test expects, so a flag that
// was not delivered shows up.
struct Recorded {
    int code = 0;
    std::string message;
    std::string function;
    int flag = -1;
};

// Null texts become "(null)" because building a std::string from a null pointer is undefined.
// EXPECT is used since ASSERT returns without a value and so cannot stand in a function that
// returns one.
Recorded Last() {
    Recorded r;
    const char* message = nullptr;
    const char* function = nullptr;
    EXPECT_EQ(1, RFErrorGetLast(&r.code, &message, &function, &r.flag));
    r.message = message != nullptr ? message : "(null)";
    r.function = function != nullptr ? function : "(null)";
    return r;
}

struct LimitCase {
    const char* name;
    size_t textBytes;  // of the formatted message
    size_t limit;
    // The smaller of textBytes and limit.
    size_t kept;
};

TEST(RecordFailure, CutsTheMessageToItsLimit) {
    // With its terminator, a text of 511 bytes takes 512 and one of 512 takes 513, so these two
    // sizes fall on either side of a 512-byte buffer.
    const LimitCase cases[] = {
        {"short, no limit", 20, kor::kNoMessageLimit, 20},
        {"longer than the stack buffer, no limit", 3000, kor::kNoMessageLimit, 3000},
        {"exactly the stack buffer, no limit", 512, kor::kNoMessageLimit, 512},
        {"one below the stack buffer, no limit", 511, kor::kNoMessageLimit, 511},
        {"cut to 255", 300, 255, 255},
        {"at 255 already", 255, 255, 255},
        {"below 255", 254, 255, 254},
        {"cut to 511", 2000, 511, 511},
        {"cut above the stack buffer", 2000, 1000, 1000},
        {"cut to nothing", 10, 0, 0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (size_t i = 0; i < c.textBytes; ++i) text.push_back(static_cast<char>('a' + i % 26));
        // Without this, a record left by the previous case could satisfy the checks.
        RFErrorClear();
        EXPECT_EQ(0, kor::RecordFailure(KOR_ERR_FORMAT, "Caller", 1, c.limit, "%s", text.c_str()));
        const Recorded r = Last();
        EXPECT_EQ(KOR_ERR_FORMAT, r.code);
        EXPECT_EQ("Caller", r.function);
        EXPECT_EQ(1, r.flag);
        EXPECT_EQ(text.substr(0, c.kept), r.message);
    }
}

TEST(RecordFailure, FormatsItsArguments) {
    RFErrorClear();
    EXPECT_EQ(0, kor::RecordFailure(KOR_ERR_ARGUMENT, "F", 0, kor::kNoMessageLimit, "%s %d [Max value = %d]", "Index",
                                    -1, 3));
    const Recorded r = Last();
    EXPECT_EQ("Index -1 [Max value = 3]", r.message);
    EXPECT_EQ(KOR_ERR_ARGUMENT, r.code);
    EXPECT_EQ(0, r.flag);
}

TEST(Fail, KeepsTheFirst511BytesWithFlag0) {
    const std::string text(700, 'x');
    RFErrorClear();
    EXPECT_EQ(0, kor::Fail(KOR_ERR_IO, "RFSomething", "cannot open %s: gone", text.c_str()));
    const Recorded r = Last();
    EXPECT_EQ(KOR_ERR_IO, r.code);
    EXPECT_EQ("RFSomething", r.function);
    EXPECT_EQ(0, r.flag);
    // "cannot open " takes 12 bytes, so 499 of the 700 x's fit into the 511 and ": gone" is lost.
    EXPECT_EQ(("cannot open " + text).substr(0, 511), r.message);

    RFErrorClear();
    kor::Fail(KOR_ERR_IO, "RFSomething", "cannot open %s: gone", "a.xrb");
    EXPECT_EQ("cannot open a.xrb: gone", Last().message);
}

}  // namespace
