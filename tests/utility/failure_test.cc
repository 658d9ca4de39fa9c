// The one routine that records failures (failure.h) and korlib's Fail over
// it: code, function and flag as given, the message formatted and cut to the
// one limit, 0 returned.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "failure.h"
#include "korlib.h"

namespace {

// The flag starts at -1, which no test here passes, so a flag that was never filled in cannot
// match an expected 0 or 1.
struct Recorded {
    int code = 0;
    std::string message;
    std::string function;
    int flag = -1;
};

// Copies both texts into strings the caller owns. A null pointer becomes "(null)", since a
// std::string must not be built from null.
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
    // The smaller of textBytes and the limit, both counted without a terminating zero.
    size_t kept;
};

TEST(RecordFailure, CutsTheMessageToItsOneLimit) {
    constexpr size_t kLimit = kor::kMessageLimit;
    // The 4096 row holds only while kMessageLimit is at least 4096, so lowering the limit below
    // that fails here.
    const LimitCase cases[] = {
        {"short", 20, 20},
        {"a file name of PATH_MAX", 4096, 4096},
        {"one below the limit", kLimit - 1, kLimit - 1},
        {"at the limit", kLimit, kLimit},
        {"one above the limit", kLimit + 1, kLimit},
        {"far above the limit", 3 * kLimit, kLimit},
        {"empty", 0, 0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Cycling through the alphabet makes position visible: byte 27 is 'a' again, so text kept
        // from the wrong offset differs unless it is shifted by a multiple of 26.
        for (size_t i = 0; i < c.textBytes; ++i) text.push_back(static_cast<char>('a' + i % 26));
        RFErrorClear();
        EXPECT_EQ(0, kor::RecordFailure(KOR_ERR_FORMAT, "Caller", 1, "%s", text.c_str()));
        const Recorded r = Last();
        EXPECT_EQ(KOR_ERR_FORMAT, r.code);
        EXPECT_EQ("Caller", r.function);
        EXPECT_EQ(1, r.flag);
        EXPECT_EQ(text.substr(0, c.kept), r.message);
    }
}

TEST(RecordFailure, FormatsItsArguments) {
    RFErrorClear();
    EXPECT_EQ(0, kor::RecordFailure(KOR_ERR_ARGUMENT, "F", 0, "%s %d [Max value = %d]", "Index", -1, 3));
    const Recorded r = Last();
    EXPECT_EQ("Index -1 [Max value = 3]", r.message);
    EXPECT_EQ(KOR_ERR_ARGUMENT, r.code);
    EXPECT_EQ(0, r.flag);
}

TEST(Fail, KeepsTheFirstBytesOfTheOneLimitWithFlag0) {
    const std::string text(kor::kMessageLimit + 100, 'x');
    RFErrorClear();
    EXPECT_EQ(0, kor::Fail(KOR_ERR_IO, "RFSomething", "cannot open %s: gone", text.c_str()));
    const Recorded r = Last();
    EXPECT_EQ(KOR_ERR_IO, r.code);
    EXPECT_EQ("RFSomething", r.function);
    EXPECT_EQ(0, r.flag);
    // "cannot open " takes 12 bytes, so kMessageLimit - 12 of the x's remain and ": gone" falls
    // wholly beyond the cut, which is why the expected text omits it.
    EXPECT_EQ(("cannot open " + text).substr(0, kor::kMessageLimit), r.message);

    RFErrorClear();
    kor::Fail(KOR_ERR_IO, "RFSomething", "cannot open %s: gone", "a.xrb");
    EXPECT_EQ("cannot open a.xrb: gone", Last().message);
}

}  // namespace
