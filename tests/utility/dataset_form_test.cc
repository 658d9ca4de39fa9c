// The serialised form of a data set: layout, round trip, merging into the
// reader's data set, and damaged or crafted bytes.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bytes.h"
#include "crc32c.h"
#include "dataset_helpers.h"

namespace {

using xrbtest::AddKey;
using xrbtest::Dump;
using xrbtest::LastErrorCode;
using xrbtest::LastErrorMessage;
using xrbtest::ScopedDataSet;
using xrbtest::TextOf;

// Four bytes of magic, two of version, two of flags and four of body length. The body starts at
// this offset.
constexpr size_t kHeadBytes = 12;
constexpr size_t kFrameBytes = 16;  // head and checksum
constexpr int kWrite = 0;
constexpr int kRead = 1;

// Every form goes through a real file in the fixture's temporary directory. All helpers use the
// same path, so each write replaces the file before it; tests keep forms as byte vectors and not
// as files.
class DataSetForm : public ::testing::Test {
protected:
    std::string Path() const { return dir_.File("form.bin"); }

    // The form of `h` as written to a new file.
    std::vector<uint8_t> Write(int h) {
        RCIo io;
        io.SetFilename(Path().c_str());
        EXPECT_KOR_OK(io.open(3));
        // Starts at -1 so that a call that never sets the count cannot pass the size check below,
        // not even for an empty file.
        int64_t count = -1;
        EXPECT_KOR_OK(RFMultiSetDataSerialise(h, &io, kWrite, &count));
        EXPECT_KOR_OK(io.close());
        std::vector<uint8_t> bytes = xrbtest::ReadBytes(Path());
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), count) << "the count is the bytes written";
        return bytes;
    }

    // Reads `bytes` into `h` from a file that holds just them.
    int Read(int h, const std::vector<uint8_t>& bytes, int64_t* count = nullptr) {
        xrbtest::WriteBytes(Path(), bytes);
        RCIo io;
        io.SetFilename(Path().c_str());
        EXPECT_KOR_OK(io.open(1));
        // Clears what earlier calls left behind, so that the code picked up below can only come
        // from this read.
        RFErrorClear();
        const int done = RFMultiSetDataSerialise(h, &io, kRead, count);
        // Taken before the stream is closed, so that closing cannot replace the error the caller
        // wants to look at.
        const int code = LastErrorCode();
        const std::string message = LastErrorMessage();
        io.close();
        if (code != 0) RFErrorSet(code, message.c_str(), "", 0);  // keep the read's error for the caller
        return done;
    }

    // Reads `bytes` into `h` as RFMultiSetDataReadRequiring does with `set`.
    int ReadRequiring(int h, const std::vector<uint8_t>& bytes, const char* set) {
        xrbtest::WriteBytes(Path(), bytes);
        RCIo io;
        io.SetFilename(Path().c_str());
        EXPECT_KOR_OK(io.open(1));
        RFErrorClear();
        int64_t count = -1;
        const int done = RFMultiSetDataReadRequiring(h, &io, set, &count);
        const int code = LastErrorCode();
        const std::string message = LastErrorMessage();
        // The position has to be asked for while the stream is still open. It is compared only
        // after a successful read; where a refused read leaves the stream is not pinned down here.
        int64_t at = -1;
        EXPECT_KOR_OK(io.tell(&at));
        io.close();
        if (done != 0) {
            EXPECT_EQ(static_cast<int64_t>(bytes.size()), count);
            EXPECT_EQ(count, at) << "the stream stands behind the form";
        }
        if (code != 0) RFErrorSet(code, message.c_str(), "", 0);  // keep the read's error for the caller
        return done;
    }

    xrbtest::TempDir dir_;
};

// A writer's data set with a value of every type, edge values included.
void FillWriter(int h) {
    // The ASSERT macros return from this function only, so a failure in here is recorded but does
    // not stop the test that called it. "Empty" is created and never given a value, which puts an
    // unset text into the form.
    ASSERT_TRUE(AddKey(h, "First", "Text", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(h, "First", "Empty", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(h, "First", "Long", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(h, "First", "Double", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(h, "First", "Tiny", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(h, "First", "Date", KOR_TYPE_DATE));
    ASSERT_TRUE(AddKey(h, "Second", "Name", KOR_TYPE_TEXT));
    // The literal is split after \x9f because a hex escape takes in every hex digit that follows,
    // and the next letter, e, is one. Without the split the escape would be read as \x9fe.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, "First", "Text",
                                          "Gr\xc3\xbc\xc3\x9f"
                                          "e, \"quoted\"; 5: Tab\t"));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(h, "First", "Long", std::numeric_limits<int>::min()));
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, "First", "Double", 0.1));
    // Converts to the smallest positive double, a subnormal with a single bit set. Any rounding or
    // flushing to zero on the way through the form would lose it.
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(h, "First", "Tiny", 4.9e-324));
    // A date is set through its text form, and the day is one that exists only in leap years.
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, "First", "Date", "2024-02-29 12:00:00"));
    ASSERT_KOR_OK(RFMultiSetDataSetString(h, "Second", "Name", "second"));
}

// ---- Layout and round trip -----------------------------------------------------------

TEST_F(DataSetForm, LayoutIsHeadBodyAndChecksum) {
    ScopedDataSet h("Layout");
    FillWriter(h);
    const std::vector<uint8_t> bytes = Write(h);
    ASSERT_GE(bytes.size(), kFrameBytes);
    EXPECT_EQ(0, std::memcmp(bytes.data(), "KMSD", 4));
    EXPECT_EQ(1, xrbtest::I16At(bytes, 4)) << "version";
    EXPECT_EQ(0, xrbtest::I16At(bytes, 6)) << "flags";
    // The length field counts the body alone: the file's size less 12 bytes of head and 4 of
    // checksum.
    EXPECT_EQ(static_cast<int32_t>(bytes.size() - kFrameBytes), xrbtest::I32At(bytes, 8)) << "body length";
    // The checksum covers the head as well as the body, that is, everything in front of its own
    // four bytes.
    const uint32_t crc = kor::Crc32c(0, bytes.data(), bytes.size() - 4);
    EXPECT_EQ(static_cast<int32_t>(crc), xrbtest::I32At(bytes, bytes.size() - 4));
    // The body starts with the data set name as a counted text.
    EXPECT_EQ(6, xrbtest::I32At(bytes, kHeadBytes));
    // The name's length stands at 12 to 15 and its six letters at 16 to 21, so the set count
    // begins at 22, which is kHeadBytes + 10.
    EXPECT_EQ("Layout", std::string(bytes.begin() + kHeadBytes + 4, bytes.begin() + kHeadBytes + 10));
    EXPECT_EQ(2, xrbtest::I32At(bytes, kHeadBytes + 10)) << "set count";
}

TEST_F(DataSetForm, RoundTripIntoAnEmptyDataSetGivesEverySetAndKeyBack) {
    ScopedDataSet writer("Same");
    FillWriter(writer);
    const std::vector<uint8_t> bytes = Write(writer);
    // Named like the writer because a read leaves the reader's name alone, and Dump prints the
    // name in its first line.
    ScopedDataSet reader("Same");
    int64_t count = -1;
    ASSERT_KOR_OK(Read(reader, bytes, &count));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), count);
    EXPECT_EQ(Dump(writer), Dump(reader));
    double tiny = 0;
    ASSERT_KOR_OK(RFMultiSetDataGetDouble(reader, "First", "Tiny", &tiny));
    EXPECT_EQ(4.9e-324, tiny);
    // The read's result is a form of its own that is byte for byte the same.
    EXPECT_EQ(bytes, Write(reader));
}

TEST_F(DataSetForm, AnEmptyDataSetRoundTrips) {
    ScopedDataSet writer("");
    const std::vector<uint8_t> bytes = Write(writer);
    // The 16 bytes of frame, a zero length for the empty name and a zero set count make 24 bytes.
    EXPECT_EQ(kFrameBytes + 4 + 4, bytes.size());
    ScopedDataSet reader("Kept name");
    ASSERT_KOR_OK(Read(reader, bytes));
    int sets = -1;
    ASSERT_KOR_OK(RFMultiSetDataGetSetCount(reader, &sets));
    EXPECT_EQ(0, sets);
    const char* name = nullptr;
    ASSERT_KOR_OK(RFMultiSetDataGetName(reader, &name));
    // The name in the form is not taken over, even when the read succeeds.
    EXPECT_STREQ("Kept name", name);
}

TEST_F(DataSetForm, ReadingMergesIntoTheReadersShape) {
    ScopedDataSet writer("Writer");
    // The three shared keys have another type in the reader, so each value must convert: Count
    // from long to double, Ratio from text to double, Label from double to text. NewerKey and
    // NewerSet have no counterpart there and must be added.
    ASSERT_TRUE(AddKey(writer, "P", "Count", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(writer, "P", "Ratio", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(writer, "P", "Label", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(writer, "P", "NewerKey", KOR_TYPE_DOUBLE));
    ASSERT_TRUE(AddKey(writer, "NewerSet", "Extra", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "P", "Count", 12));
    ASSERT_KOR_OK(RFMultiSetDataSetString(writer, "P", "Ratio", "0.75"));
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(writer, "P", "Label", 2.5));
    ASSERT_KOR_OK(RFMultiSetDataSetDouble(writer, "P", "NewerKey", -1.25));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "NewerSet", "Extra", 99));
    const std::vector<uint8_t> bytes = Write(writer);

    const int rules = RFValidateDataCreate("Reader rules");
    ASSERT_NE(0, rules);
    ScopedDataSet reader("Reader");
    ASSERT_KOR_OK(RFMultiSetDataCreateSet(reader, "P", "reader's description"));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(reader, "P", "Count", "reader's key"));
    ASSERT_KOR_OK(RFMultiSetDataSetType(reader, "P", "Count", KOR_TYPE_DOUBLE));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(reader, "P", "Ratio", "d"));
    ASSERT_KOR_OK(RFMultiSetDataSetType(reader, "P", "Ratio", KOR_TYPE_DOUBLE));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(reader, "P", "Label", "d"));  // text
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(reader, "P", "ReaderOnly", "d"));
    ASSERT_KOR_OK(RFMultiSetDataSetString(reader, "P", "ReaderOnly", "untouched"));
    ASSERT_KOR_OK(RFMultiSetDataSetValidateHandle(reader, "P", rules));
    ASSERT_TRUE(AddKey(reader, "ReaderSet", "Own", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(reader, "ReaderSet", "Own", 5));
    int state = -1;
    ASSERT_KOR_OK(RFMultiSetDataModified(reader, &state));

    ASSERT_KOR_OK(Read(reader, bytes));

    // What the reader already has keeps its place, description, type and validation handle and
    // takes over just the value; 3, 1 and 2 are the type codes of double, text and long. A key
    // that is missing from the form keeps its value. Added keys go behind the set's own, and added
    // sets behind the reader's sets, with the writer's type and description.
    EXPECT_EQ(
        "Reader changed\n"
        "[P|reader's description|" +
            std::to_string(rules) +
            "]\n"
            "  Count|reader's key|3|12\n"
            "  Ratio|d|3|0.75\n"
            "  Label|d|1|2.5\n"
            "  ReaderOnly|d|1|untouched\n"
            "  NewerKey|a key|3|-1.25\n"
            "[ReaderSet|a set|0]\n"
            "  Own|a key|2|5\n"
            "[NewerSet|a set|0]\n"
            "  Extra|a key|2|99\n",
        Dump(reader));
    // What a newer writer added survives the reader's rewrite.
    ScopedDataSet again("Again");
    // The reader's own form is written and read into an empty data set, so the added key and set
    // must have become full members of the reader and not just been passed through.
    ASSERT_KOR_OK(Read(again, Write(reader)));
    EXPECT_EQ("-1.25", TextOf(again, "P", "NewerKey"));
    EXPECT_EQ("99", TextOf(again, "NewerSet", "Extra"));
    EXPECT_EQ(1, RFValidateDataRelease(rules));
}

// Keys of a form in another order than the reader's, one of them at a
// position where the reader holds another key: each value reaches the key
// of its name.
TEST_F(DataSetForm, KeysInAnotherOrderReachTheKeysOfTheirNames) {
    // The form's order is C, A, D against the reader's A, B, C, so no position holds the same name
    // in both. Matching by position would put 30 into A and 10 into B. By name, A gets 10 and C
    // gets 30, B keeps its 2, and D, which the reader lacks, is added at the end.
    ScopedDataSet writer("Writer");
    ASSERT_TRUE(AddKey(writer, "S", "C", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(writer, "S", "A", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(writer, "S", "D", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "S", "C", 30));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "S", "A", 10));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "S", "D", 40));
    ScopedDataSet reader("Reader");
    for (const char* key : {"A", "B", "C"}) ASSERT_TRUE(AddKey(reader, "S", key, KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(reader, "S", "B", 2));
    ASSERT_KOR_OK(Read(reader, Write(writer)));
    EXPECT_EQ(
        "Reader changed\n"
        "[S|a set|0]\n"
        "  A|a key|2|10\n"
        "  B|a key|2|2\n"
        "  C|a key|2|30\n"
        "  D|a key|2|40\n",
        Dump(reader));
}

TEST_F(DataSetForm, AValueThatDoesNotConvertFailsTheWholeReadAndChangesNothing) {
    ScopedDataSet writer("Writer");
    // A converts without trouble and stands before B, whose text cannot become a long. The read
    // must therefore not apply values as it goes: A has to stay 1 although 8 was already decoded,
    // and neither "Added" nor the set "Q" may appear.
    ASSERT_TRUE(AddKey(writer, "P", "A", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(writer, "P", "B", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(writer, "P", "Added", KOR_TYPE_TEXT));
    ASSERT_TRUE(AddKey(writer, "Q", "New", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "P", "A", 8));
    ASSERT_KOR_OK(RFMultiSetDataSetString(writer, "P", "B", "not a number"));
    const std::vector<uint8_t> bytes = Write(writer);

    ScopedDataSet reader("Reader");
    ASSERT_TRUE(AddKey(reader, "P", "A", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(reader, "P", "B", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(reader, "P", "A", 1));
    int state = -1;
    ASSERT_KOR_OK(RFMultiSetDataModified(reader, &state));
    const std::string before = Dump(reader);
    EXPECT_EQ(0, Read(reader, bytes));
    EXPECT_EQ(KOR_ERR_CONVERSION, LastErrorCode());
    // The message names both the key and the text that did not convert, so a user can find the
    // value in the form.
    EXPECT_NE(std::string::npos, LastErrorMessage().find("'B'")) << LastErrorMessage();
    EXPECT_NE(std::string::npos, LastErrorMessage().find("not a number")) << LastErrorMessage();
    // Dump covers the changed state as well as sets, keys and values, so a failed read must not
    // mark the data set as changed either.
    EXPECT_EQ(before, Dump(reader));
}

// A read that requires a set merges a form that holds it, as any read
// does, and refuses one without it, changing nothing.
TEST_F(DataSetForm, AReadThatRequiresASetRefusesAFormWithoutIt) {
    ScopedDataSet writer("Writer");
    ASSERT_TRUE(AddKey(writer, "P", "Count", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(writer, "Q", "Other", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "P", "Count", 12));
    const std::vector<uint8_t> bytes = Write(writer);
    ScopedDataSet empty("Empty");
    const std::vector<uint8_t> noSets = Write(empty);

    // "Q" is in the form but not in the reader, and requiring it still succeeds: the requirement
    // is about what the form holds, not about what the reader had before.
    for (const char* required : {"P", "Q"}) {
        ScopedDataSet reader("Reader");
        ASSERT_TRUE(AddKey(reader, "P", "Count", KOR_TYPE_DOUBLE));
        ASSERT_KOR_OK(ReadRequiring(reader, bytes, required)) << required;
        EXPECT_EQ("12", TextOf(reader, "P", "Count"));
        EXPECT_EQ("", TextOf(reader, "Q", "Other"));
    }
    ScopedDataSet reader("Reader");
    ASSERT_TRUE(AddKey(reader, "P", "Count", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(reader, "P", "Count", 3));
    int state = -1;
    ASSERT_KOR_OK(RFMultiSetDataModified(reader, &state));
    const std::string before = Dump(reader);
    // The form holds "P", not "p": the required name is compared with regard to case.
    EXPECT_EQ(0, ReadRequiring(reader, bytes, "p"));
    EXPECT_EQ(KOR_ERR_NOT_FOUND, LastErrorCode());
    EXPECT_EQ("data set form holds no set 'p'", LastErrorMessage());
    // A form without sets is sound and an ordinary read accepts it, so it is the requirement alone
    // that refuses it here.
    EXPECT_EQ(0, ReadRequiring(reader, noSets, "P"));
    EXPECT_EQ("data set form holds no set 'P'", LastErrorMessage());
    EXPECT_EQ(before, Dump(reader));
    // Damage is refused as by any read.
    std::vector<uint8_t> damaged = bytes;
    // Offset 14 is the third byte of the name's length, so the flip turns 6 into 65542. This must
    // be reported as a format error and not as a missing set, although the form does hold "P".
    damaged[kHeadBytes + 2] ^= 1;
    EXPECT_EQ(0, ReadRequiring(reader, damaged, "P"));
    EXPECT_EQ(KOR_ERR_FORMAT, LastErrorCode());
    // No set name at all is an argument error, kept apart from a name that is not found.
    EXPECT_EQ(0, ReadRequiring(reader, bytes, nullptr));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(before, Dump(reader));
}

// A read into a copy that shares its source's sets changes the copy alone;
// a read that changes no value keeps the sharing.
TEST_F(DataSetForm, AReadIntoACopyChangesTheCopyAlone) {
    ScopedDataSet source("Source");
    ASSERT_TRUE(AddKey(source, "P", "Count", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(source, "P", "Name", KOR_TYPE_TEXT));
    ASSERT_KOR_OK(RFMultiSetDataSetString(source, "P", "Name", "default"));
    const std::vector<uint8_t> same = Write(source);
    const std::string before = Dump(source);
    // Looks past the handle into the library's own object, because the dumps are equal whether or
    // not the sets are shared.
    const auto shared = [](int h) {
        return kor::Registry::Get<kor::DataSet>(h, kor::HandleKind::kDataSet)->sets.Shared();
    };
    ScopedDataSet writer("Writer");
    ASSERT_TRUE(AddKey(writer, "P", "Count", KOR_TYPE_LONG));
    ASSERT_TRUE(AddKey(writer, "P", "Extra", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(writer, "P", "Count", 7));
    const std::vector<uint8_t> changing = Write(writer);
    ScopedDataSet newSet("New set");
    ASSERT_TRUE(AddKey(newSet, "Q", "Other", KOR_TYPE_LONG));
    const std::vector<uint8_t> adding = Write(newSet);

    // This copy lives through the whole loop below, so that it too shows any change that leaks out
    // of a read into another copy.
    const int unchanged = RFMultiSetDataCopy(source, "Unchanged");
    ASSERT_KOR_OK(Read(unchanged, same));
    EXPECT_TRUE(shared(unchanged)) << "a read of the same values changes nothing";
    // The first form changes a value and adds a key in a set the copy already has; the second only
    // brings a new set. Each must give the copy sets of its own before anything is altered, or the
    // source would change with it.
    for (const std::vector<uint8_t>* bytes : {&changing, &adding}) {
        const int copy = RFMultiSetDataCopy(source, "Copy");
        ASSERT_KOR_OK(Read(copy, *bytes));
        EXPECT_FALSE(shared(copy));
        // Everything up to the first line break is cut off on both sides, because that line holds
        // the name and the state, which may differ between a copy and its source. What is compared
        // is the sets and keys alone.
        EXPECT_NE(Dump(copy).substr(Dump(copy).find('\n')), before.substr(before.find('\n')));
        EXPECT_EQ(before, Dump(source)) << "the source does not see the read";
        EXPECT_EQ(before.substr(before.find('\n')), Dump(unchanged).substr(Dump(unchanged).find('\n')));
        // The copies are plain handles without a ScopedDataSet around them, so they are released
        // by hand.
        RFMultiSetDataRelease(copy);
    }
    RFMultiSetDataRelease(unchanged);
}

TEST_F(DataSetForm, FormsFollowEachOtherAndTheStreamEndsRightBehindEach) {
    ScopedDataSet first("First");
    ScopedDataSet second("Second");
    FillWriter(first);
    ASSERT_TRUE(AddKey(second, "Only", "K", KOR_TYPE_LONG));
    ASSERT_KOR_OK(RFMultiSetDataSetLong(second, "Only", "K", 42));
    {
        // The inner scope ends the writing stream before the same file is opened for reading
        // below.
        RCIo io;
        io.SetFilename(Path().c_str());
        ASSERT_KOR_OK(io.open(3));
        int64_t a = 0, b = 0, at = 0;
        ASSERT_KOR_OK(RFMultiSetDataSerialise(first, &io, kWrite, &a));
        ASSERT_KOR_OK(io.tell(&at));
        EXPECT_EQ(a, at);
        ASSERT_KOR_OK(RFMultiSetDataSerialise(second, &io, kWrite, &b));
        ASSERT_KOR_OK(io.tell(&at));
        // Both forms go to one open stream, and each count covers its own form only, so the
        // position is the sum of the two.
        EXPECT_EQ(a + b, at);
        ASSERT_KOR_OK(io.close());
    }
    ScopedDataSet one("First");
    ScopedDataSet two("Second");
    RCIo io;
    io.SetFilename(Path().c_str());
    ASSERT_KOR_OK(io.open(1));
    int64_t a = 0, b = 0, at = 0;
    ASSERT_KOR_OK(RFMultiSetDataSerialise(one, &io, kRead, &a));
    // A read must stop exactly behind the checksum. If it took a byte more, for instance by
    // reading ahead, the second form would not start at its magic.
    ASSERT_KOR_OK(io.tell(&at));
    EXPECT_EQ(a, at);
    ASSERT_KOR_OK(RFMultiSetDataSerialise(two, &io, kRead, &b));
    ASSERT_KOR_OK(io.tell(&at));
    EXPECT_EQ(a + b, at);
    EXPECT_EQ(0, io.Remaining());
    EXPECT_EQ(Dump(first), Dump(one));
    EXPECT_EQ(Dump(second), Dump(two));
}

TEST_F(DataSetForm, RefusesBadArguments) {
    ScopedDataSet h;
    int64_t count = 0;
    EXPECT_EQ(0, RFMultiSetDataSerialise(h, nullptr, kWrite, &count));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    RCIo io;
    // The stream is not open here either, yet the error is the one for the argument: a mode that
    // is neither write nor read is refused before the stream's state matters.
    EXPECT_EQ(0, RFMultiSetDataSerialise(h, &io, 2, &count));
    EXPECT_EQ(KOR_ERR_ARGUMENT, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataSerialise(h, &io, kRead, &count));
    EXPECT_EQ(KOR_ERR_STATE, LastErrorCode());
    EXPECT_EQ(0, RFMultiSetDataSerialise(h, &io, kWrite, &count)) << "writing to a stream that is not open";
    // The handle is reported although the stream is still closed, so a bad handle takes precedence
    // over the state of the stream.
    EXPECT_EQ(0, RFMultiSetDataSerialise(0, &io, kWrite, &count));
    EXPECT_EQ(KOR_ERR_HANDLE, LastErrorCode());
}

// ---- Damage -----------------------------------------------------------------------

class DamagedForm : public DataSetForm {
protected:
    void SetUp() override {
        FillWriter(writer_);
        // The sound form is kept in memory, and each test damages a copy of it. The file itself is
        // overwritten by every Read.
        form_ = Write(writer_);
        // The reader holds the writer's shape with other values, so that a
        // read that went through would show.
        ASSERT_TRUE(AddKey(reader_, "First", "Long", KOR_TYPE_LONG));
        ASSERT_TRUE(AddKey(reader_, "First", "Text", KOR_TYPE_TEXT));
        ASSERT_KOR_OK(RFMultiSetDataSetString(reader_, "First", "Text", "before"));
        int state = -1;
        ASSERT_KOR_OK(RFMultiSetDataModified(reader_, &state));
        // Taken last, after the calls above have settled the reader's contents and state. Every
        // refused read is measured against this text, so nothing in a test may change the reader
        // before its last ExpectRefused.
        before_ = Dump(reader_);
    }

    // Reading `bytes` fails with KOR_ERR_FORMAT and leaves the reader as it was.
    void ExpectRefused(const std::vector<uint8_t>& bytes, const std::string& what, const char* fragment = "") {
        EXPECT_EQ(0, Read(reader_, bytes)) << what;
        EXPECT_EQ(KOR_ERR_FORMAT, LastErrorCode()) << what << ": " << xrbtest::LastError();
        // The default fragment is empty and is found in any message, so a caller that passes none
        // checks the error code and the unchanged reader but not the wording.
        EXPECT_NE(std::string::npos, LastErrorMessage().find(fragment)) << what << ": " << LastErrorMessage();
        EXPECT_EQ(before_, Dump(reader_)) << what;
    }

    ScopedDataSet writer_{"Writer"};
    ScopedDataSet reader_{"Reader"};
    std::vector<uint8_t> form_;
    std::string before_;
};

TEST_F(DamagedForm, EveryTruncationIsRefused) {
    // Runs from the empty file to the form less its last byte. Cuts inside the head, the body and
    // the checksum must all be reported as truncated.
    for (size_t length = 0; length < form_.size(); ++length) {
        ExpectRefused(std::vector<uint8_t>(form_.begin(), form_.begin() + static_cast<long>(length)),
                      "truncated to " + std::to_string(length) + " bytes", "truncated");
    }
}

TEST_F(DamagedForm, EveryChangedByteIsRefused) {
    for (size_t at = 0; at < form_.size(); ++at) {
        // Flips the lowest or the highest bit of one byte. No fragment is asked for, because the
        // reason depends on the place: a hit in the magic, the version or the length may be
        // reported before the checksum is compared.
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> damaged = form_;
            damaged[at] ^= flip;
            ExpectRefused(damaged, "byte " + std::to_string(at) + " xor " + std::to_string(flip));
        }
    }
}

TEST_F(DamagedForm, AHugeClaimedLengthIsRefusedBeforeAnythingIsTaken) {
    std::vector<uint8_t> damaged = form_;
    // Bytes 8 to 11 are the body length. The message counts the checksum too, 4294967295 + 4 =
    // 4294967299, which does not fit in 32 bits: a sum formed in 32 bits would wrap round to 3 and
    // look like a short form.
    for (int i = 0; i < 4; ++i) damaged[8 + i] = 0xFF;
    ExpectRefused(damaged, "length 0xFFFFFFFF", "4294967299 bytes claimed");
}

// A form around `body` with a valid checksum, and a head as given.
std::vector<uint8_t> Frame(const kor::ByteWriter& body, const char* magic = "KMSD", uint16_t version = 1,
                           uint16_t flags = 0) {
    // Length and checksum are computed from what is really there, so a fault in the body or in the
    // head arguments gets past the checksum and has to be caught by the check meant for it.
    kor::ByteWriter out;
    out.Bytes(magic, 4);
    out.U16(version);
    out.U16(flags);
    out.U32(static_cast<uint32_t>(body.Size()));
    out.Bytes(body.Data(), body.Size());
    // The checksum is worked out before its own bytes are appended, so it covers exactly the head
    // and the body.
    out.U32(kor::Crc32c(0, out.Data(), out.Size()));
    return out.Buffer();
}

// A body of one set "First" with one key of `type` and the value bytes given.
kor::ByteWriter OneKey(uint8_t type, const std::vector<uint8_t>& value, const char* key = "Long") {
    // The value goes in as raw bytes with no check against `type`, which lets a caller pair a type
    // with too few bytes or use a code that does not exist.
    kor::ByteWriter body;
    body.Text("Writer");
    body.U32(1);
    body.Text("First");
    body.Text("d");
    body.U32(1);
    body.Text(key);
    body.Text("d");
    body.U8(type);
    body.Bytes(value.data(), value.size());
    return body;
}

TEST_F(DamagedForm, CraftedFormsWithAValidChecksumAreRefused) {
    const std::vector<uint8_t> long7 = {7, 0, 0, 0};
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<uint8_t> nanBytes(8);
    std::memcpy(nanBytes.data(), &nan, 8);

    // `fragment` is a part of the expected message. It shows that a form was refused for the fault
    // it was built with and not for some other one.
    struct Crafted {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* fragment;
    };
    // Valid type codes are 1 to 3, so 0 and 4 lie just outside on either side and 255 is the
    // largest a byte can hold. The value cut short is a double, which needs eight bytes, given
    // only the four of long7 at the end of the body.
    std::vector<Crafted> cases = {
        {"wrong magic", Frame(OneKey(KOR_TYPE_LONG, long7), "KMSX"), "not a data set (bad magic)"},
        {"version 0", Frame(OneKey(KOR_TYPE_LONG, long7), "KMSD", 0), "data set form version 0 is not supported"},
        {"version 2", Frame(OneKey(KOR_TYPE_LONG, long7), "KMSD", 2), "data set form version 2 is not supported"},
        {"unknown flags", Frame(OneKey(KOR_TYPE_LONG, long7), "KMSD", 1, 1), "flags"},
        {"type code 0", Frame(OneKey(0, long7)), "type code 0"},
        {"type code 4", Frame(OneKey(4, long7)), "type code 4"},
        {"type code 255", Frame(OneKey(255, long7)), "type code 255"},
        {"a double that is not finite", Frame(OneKey(KOR_TYPE_DOUBLE, nanBytes, "Double")), "not finite"},
        {"a value cut short", Frame(OneKey(KOR_TYPE_DOUBLE, long7, "Double")), "runs past the body"},
    };
    {
        kor::ByteWriter body = OneKey(KOR_TYPE_LONG, long7);
        body.U8(0);
        cases.push_back({"a byte behind the last set", Frame(body), "1 bytes follow the last set"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        // Nothing follows the count, so it has to be refused against the bytes that are left,
        // before room for that many sets is taken. The message must also print it unsigned, not as
        // -1.
        body.U32(0xFFFFFFFF);
        cases.push_back({"a huge set count", Frame(body), "4294967295 sets claimed"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        body.U32(1);
        body.Text("First");
        body.Text("d");
        body.U32(100000000);
        cases.push_back({"a huge key count", Frame(body), "100000000 keys"});
    }
    {
        kor::ByteWriter body;
        // The length is written by hand and the letters without a count of their own, so 1000
        // bytes are claimed where six remain.
        body.U32(1000);  // a name longer than the body
        body.Bytes("Writer", 6);
        cases.push_back({"a text longer than the body", Frame(body), "runs past the body"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        body.U32(2);
        // Neither set has any keys, so the repeated name is the only fault in the body.
        for (int i = 0; i < 2; ++i) {
            body.Text("First");
            body.Text("d");
            body.U32(0);
        }
        cases.push_back({"a set twice", Frame(body), "set 'First' appears twice"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        body.U32(1);
        body.Text("First");
        body.Text("d");
        body.U32(2);
        for (int i = 0; i < 2; ++i) {
            body.Text("Long");
            body.Text("d");
            body.U8(KOR_TYPE_LONG);
            // The two entries carry different values, 0 and 1, so accepting both would leave it
            // open which one the key should have.
            body.I32(i);
        }
        cases.push_back({"a key twice", Frame(body), "key 'Long' of set 'First' appears twice"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        body.U32(1);
        body.Text("First");
        body.Text("d");
        body.U32(1);
        // The length is passed explicitly because a view made from the bare literal would end at
        // the zero byte. The text is L, o, zero, n, g: five bytes.
        body.Text(std::string_view("Lo\0ng", 5));
        body.Text("d");
        body.U8(KOR_TYPE_LONG);
        body.I32(1);
        cases.push_back({"a zero byte inside a key name", Frame(body), "holds a zero byte"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        body.U32(1);
        body.Text("First");
        body.Text("d");
        body.U32(1);
        body.Text("Long");
        // Five characters, the zero byte and eleven more make 17. The key exists in the reader,
        // whose description would be kept, so this shows that a description is checked even where
        // the read has no use for it.
        body.Text(std::string_view("a key\0description", 17));
        body.U8(KOR_TYPE_LONG);
        body.I32(1);
        cases.push_back({"a zero byte inside a key description", Frame(body), "a key description holds a zero byte"});
    }
    {
        kor::ByteWriter body;
        body.Text("Writer");
        body.U32(1);
        body.Text("First");
        // The body ends right behind this length, so the description is missing altogether.
        body.U32(1000);  // a set description longer than the body
        cases.push_back({"a set description past the body", Frame(body), "a set description runs past the body"});
    }
    // All cases run against the same reader, and each one compares it with the state from SetUp,
    // so no refusal may leave a trace for the next.
    for (const Crafted& c : cases) ExpectRefused(c.bytes, c.what, c.fragment);

    // The same frame with a sound body reads, so the refusals above are the
    // crafted faults and not the framing.
    EXPECT_KOR_OK(Read(reader_, Frame(OneKey(KOR_TYPE_LONG, long7))));
    EXPECT_EQ("7", TextOf(reader_, "First", "Long"));
}

// Descriptions are taken from the form's bytes only for what the read adds:
// long ones come whole into a data set that had none of the sets, and after
// the writer is gone; a read over existing keys keeps their own.
TEST_F(DataSetForm, LongDescriptionsOfAddedSetsAndKeysComeWhole) {
    const std::string setText = "the writer's set, described at length " + std::string(60, 's');
    const std::string keyText = "the writer's key, described at length " + std::string(60, 'k');
    std::vector<uint8_t> bytes;
    std::string written;
    {
        ScopedDataSet writer("Same");
        ASSERT_KOR_OK(RFMultiSetDataCreateSet(writer, "S", setText.c_str()));
        ASSERT_KOR_OK(RFMultiSetDataCreateKey(writer, "S", "A", keyText.c_str()));
        // The added "2" makes the two key descriptions differ, so one that ended up at the wrong
        // key would show in the dump.
        ASSERT_KOR_OK(RFMultiSetDataCreateKey(writer, "S", "B", (keyText + "2").c_str()));
        ASSERT_KOR_OK(RFMultiSetDataSetString(writer, "S", "A", "one"));
        bytes = Write(writer);
        written = Dump(writer);
    }
    ScopedDataSet empty("Same");
    // The writer was released at the end of the block above, so the descriptions can only come
    // from the form's bytes.
    ASSERT_KOR_OK(Read(empty, bytes));
    EXPECT_EQ(written, Dump(empty));

    ScopedDataSet own("Same");
    ASSERT_KOR_OK(RFMultiSetDataCreateSet(own, "S", "own set"));
    ASSERT_KOR_OK(RFMultiSetDataCreateKey(own, "S", "A", "own key"));
    ASSERT_KOR_OK(Read(own, bytes));
    const std::string dump = Dump(own);
    // The pattern stops before the validation handle, which does not matter here.
    EXPECT_NE(std::string::npos, dump.find("[S|own set|"));
    EXPECT_NE(std::string::npos, dump.find("  A|own key|1|one\n"));
    // The reader has no B, so B is added with the writer's description, as text (type 1) and with
    // the empty value it had in the writer.
    EXPECT_NE(std::string::npos, dump.find("  B|" + keyText + "2|1|\n"));
}

}  // namespace
