// The table of the record's values (RFXRBBulkFields) agrees with the record
// layout and the code texts of docs/format.md, with the data set "XRBData"
// that an open file hands out, and with the bytes the record coding writes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/record_codec.h"
#include "korlib.h"
#include "xrb_fixture.h"
#include "xrbbulk.h"
#include "xrblib.h"
#include "xrblib_format.h"

namespace {

using xrbtest::TempDir;

// Copies the table into a vector so that the tests can use size() and range loops. A null table or
// a negative count records a failure and gives an empty vector instead of reading through a bad
// pointer.
std::vector<XRBFieldInfo> Fields() {
    // Starts at a value no table can have, so a call that leaves the count unwritten fails the
    // check below.
    int count = -1;
    const XRBFieldInfo* fields = RFXRBBulkFields(&count);
    EXPECT_NE(nullptr, fields);
    EXPECT_EQ(XRB_POINT_FIELD_COUNT, count);
    return fields == nullptr || count < 0 ? std::vector<XRBFieldInfo>{}
                                          : std::vector<XRBFieldInfo>(fields, fields + count);
}

// A document that can't be opened is recorded as a failure and read as empty text, so the searches
// built on it fail too instead of passing with nothing to compare.
std::string DocText() {
    std::ifstream in(XRB_FORMAT_DOC);
    EXPECT_TRUE(in.good()) << XRB_FORMAT_DOC;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The section of the document from `heading` to the next heading of its level.
std::string Section(const std::string& doc, const std::string& heading) {
    // The newlines on both sides make the heading match as a whole line, not as part of a longer
    // heading or a mention in prose. The document's very first line can't match, having no newline
    // before it.
    const size_t start = doc.find("\n" + heading + "\n");
    EXPECT_NE(std::string::npos, start) << heading;
    if (start == std::string::npos) return "";
    // Searching from start + 1 steps over the newline before the heading itself, which would
    // otherwise match at once and give an empty section. The space after ## keeps deeper headings
    // such as ### inside the section.
    const size_t end = doc.find("\n## ", start + 1);
    return doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct DocRow {
    int offset;
    int width;
    std::string type;
    std::string key;  // the key between backticks; the name as written for link and reserved
};

// The rows of the record table: | offset | width | type | field | ...
std::vector<DocRow> DocRecordRows() {
    const std::string section = Section(DocText(), "## Data-point record");
    // Digits are required in the first two columns, so the table's title and rule lines don't
    // match. A line "| 8 | 2 | int16 | `Key` | ..." gives offset 8, width 2, type int16 and key
    // Key, with the backticks left outside the group.
    const std::regex row(R"re(^\| (\d+) \| (\d+) \| (\w+) \| `?([A-Za-z]+)`? \|)re");
    std::vector<DocRow> rows;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) rows.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3], m[4]});
    }
    return rows;
}

// The code texts table: | code | "ElementType text" | "ElementLocation text" |,
// as the texts of each column by code ("" rows left out).
std::map<std::string, std::vector<std::string>> DocCodeTexts() {
    const std::string section = Section(DocText(), "## Data-point record");
    std::istringstream lines(section);
    // Stays empty until the head line has been seen; until then no row is taken, as there is no
    // key to file its texts under.
    std::vector<std::string> columns;
    std::map<std::string, std::vector<std::string>> texts;
    const std::regex head(R"re(^\s*\| Code \| `(\w+)` \| `(\w+)` \|)re");
    const std::regex row(R"re(^\s*\| (\d+) \| "([^"]*)" \| "([^"]*)" \|)re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, head)) {
            columns = {m[1], m[2]};
        } else if (!columns.empty() && std::regex_search(line, m, row)) {
            const size_t code = std::stoul(m[1]);
            for (size_t c = 0; c < 2; ++c) {
                const std::string text = m[c + 2];
                if (text.empty()) continue;
                std::vector<std::string>& column = texts[columns[c]];
                // The size before the push is the next code expected, so the position in the
                // vector is the code. Empty texts may only end a column: if code 2 is empty and
                // code 3 has a text, the size is still 2 and the check fails.
                EXPECT_EQ(code, column.size()) << "the document's codes of " << columns[c] << " run 0, 1, ...";
                column.push_back(text);
            }
        }
    }
    return texts;
}

// A code shares int16 with the plain short integers, since the record holds its number and not its
// text.
const char* RecordTypeOf(int kind) {
    switch (kind) {
        case XRB_FIELD_KIND_INT32: return "int32";
        case XRB_FIELD_KIND_INT16:
        case XRB_FIELD_KIND_CODE: return "int16";
        case XRB_FIELD_KIND_REAL: return "float32";
    }
    // The row pattern takes only word characters as a type, so this never equals a documented one
    // and an unknown kind fails the comparison.
    return "?";
}

TEST(FieldTable, AgreesWithTheDocumentsRecordLayout) {
    const std::vector<DocRow> rows = DocRecordRows();
    // The link and reserved rows are in the document but not in the table of values, hence the two
    // extra.
    ASSERT_EQ(static_cast<size_t>(XRB_POINT_FIELD_COUNT + 2), rows.size()) << "the values, the link and reserved";
    std::vector<DocRow> values;
    for (const DocRow& row : rows) {
        if (row.key == "link") {
            EXPECT_EQ(XRB_FIELD_LINK, row.offset);
            EXPECT_EQ(8, row.width);
        } else if (row.key == "reserved") {
            EXPECT_EQ(XRB_FIELD_RESERVED, row.offset);
            EXPECT_EQ(2, row.width);
        } else {
            // The document's order is kept, so comparing by index below also checks that the table
            // lists its fields in that order.
            values.push_back(row);
        }
    }
    const std::vector<XRBFieldInfo> fields = Fields();
    ASSERT_EQ(values.size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].key);
        EXPECT_EQ(values[i].key, fields[i].key);
        EXPECT_EQ(values[i].offset, fields[i].recordOffset);
        EXPECT_EQ(values[i].width, fields[i].recordWidth);
        EXPECT_EQ(values[i].type, RecordTypeOf(fields[i].kind));
    }
}

TEST(FieldTable, CodeTextsAreTheDocumentsAndOnlyCodesHaveThem) {
    const std::map<std::string, std::vector<std::string>> doc = DocCodeTexts();
    std::set<std::string> codeKeys;
    for (const XRBFieldInfo& field : Fields()) {
        SCOPED_TRACE(field.key);
        if (field.kind != XRB_FIELD_KIND_CODE) {
            EXPECT_EQ(nullptr, field.codeTexts);
            EXPECT_EQ(0, field.codeTextCount);
            continue;
        }
        codeKeys.insert(field.key);
        // Stops the test before doc.at(), which throws for a missing key.
        ASSERT_EQ(1u, doc.count(field.key)) << "the document gives the texts of every code field";
        const std::vector<std::string> texts(field.codeTexts, field.codeTexts + field.codeTextCount);
        EXPECT_EQ(doc.at(field.key), texts);
        EXPECT_STREQ(field.codeTexts[0], field.defaultText);
    }
    // Every code field was found in the document above, so equal sizes mean that the document has
    // no column of texts without a code field.
    EXPECT_EQ(doc.size(), codeKeys.size());
}

// The data set of an open file has one key per row, in the table's order,
// of the row's type, holding the row's default.
TEST(FieldTable, AgreesWithTheDataSetOfAnOpenFile) {
    TempDir dir;
    xrbfix::Lib lib;
    // A newly created file in which no point has been stored or read, so the data set still holds
    // its defaults.
    ASSERT_KOR_OK(RFXRBLibOpen(lib, dir.File("fields.xrb").c_str(), XRB_MODE_CREATE));
    const xrbfix::SetRef set = xrbfix::DataSet(lib);
    const std::vector<XRBFieldInfo> fields = Fields();
    ASSERT_EQ(static_cast<int>(fields.size()), xrbtest::KeyCountOf(set, "XRBData"));
    for (size_t i = 0; i < fields.size(); ++i) {
        const XRBFieldInfo& field = fields[i];
        SCOPED_TRACE(field.key);
        const char* name = nullptr;
        ASSERT_KOR_OK(RFMultiSetDataGetKeyName(set, "XRBData", static_cast<int>(i), &name));
        EXPECT_STREQ(field.key, name);
        int type = 0;
        ASSERT_KOR_OK(RFMultiSetDataGetType(set, "XRBData", field.key, &type));
        EXPECT_EQ(field.keyType, type);
        switch (field.keyType) {
            case KOR_TYPE_LONG:
                // The table gives every default as text, so numeric ones are parsed before they
                // are compared with the value of the key.
                EXPECT_EQ(std::stoi(field.defaultText), xrbtest::LongOf(set, "XRBData", field.key));
                break;
            case KOR_TYPE_DOUBLE:
                EXPECT_EQ(std::stod(field.defaultText), xrbtest::DoubleOf(set, "XRBData", field.key));
                break;
            default: EXPECT_EQ(field.defaultText, xrbtest::TextOf(set, "XRBData", field.key)); break;
        }
        // Both integer kinds become LONG keys and reals become DOUBLE, wider than in the record;
        // codes appear as their texts.
        const int expectedType = field.kind == XRB_FIELD_KIND_REAL   ? KOR_TYPE_DOUBLE
                                 : field.kind == XRB_FIELD_KIND_CODE ? KOR_TYPE_TEXT
                                                                     : KOR_TYPE_LONG;
        EXPECT_EQ(expectedType, field.keyType);
    }
    ASSERT_KOR_OK(RFXRBLibClose(lib, 0));
}

// A value put at a row's place in XRBPointValues comes out at the row's
// place in the record and nowhere else, in both byte orders.
TEST(FieldTable, EachValueLandsAtItsPlaceInTheRecord) {
    for (int code : {KOR_STREAM_LITTLE_ENDIAN, KOR_STREAM_BIG_ENDIAN}) {
        const xrb::format::RecordBytes coding(code);
        uint8_t empty[XRB_RECORD_SIZE];
        // The baseline: a record of all-zero values, against which each field's change is measured
        // byte by byte.
        coding.Encode(XRBPointValues{}, 0, empty);
        for (const XRBFieldInfo& field : Fields()) {
            SCOPED_TRACE(std::string(field.key) + (code == KOR_STREAM_BIG_ENDIAN ? " big-endian" : ""));
            ASSERT_LE(field.valueOffset + static_cast<size_t>(field.recordWidth), sizeof(XRBPointValues));
            XRBPointValues values{};
            // Each byte differs from zero and from the others, so every byte of the field must
            // change and a wrong byte order shows in the round trip. A field of width 2 takes just
            // 0x11 0x22.
            uint8_t pattern[4] = {0x11, 0x22, 0x33, 0x44};
            std::memcpy(reinterpret_cast<uint8_t*>(&values) + field.valueOffset, pattern,
                        static_cast<size_t>(field.recordWidth));
            uint8_t record[XRB_RECORD_SIZE];
            coding.Encode(values, 0, record);
            // The whole record is compared, so a value written too short, at the wrong offset or
            // over a neighbour, the link or the reserved bytes is found.
            for (int at = 0; at < XRB_RECORD_SIZE; ++at) {
                const bool inField = at >= field.recordOffset && at < field.recordOffset + field.recordWidth;
                if (inField) {
                    EXPECT_NE(empty[at], record[at]) << "byte " << at;
                } else {
                    EXPECT_EQ(empty[at], record[at]) << "byte " << at;
                }
            }
            XRBPointValues back{};
            coding.Decode(record, &back, nullptr);
            // Comparing raw bytes works because the members fill the struct without padding and
            // both structs start zeroed. It also shows that decoding leaves the other members at
            // zero.
            EXPECT_EQ(0, std::memcmp(&values, &back, sizeof values));
        }
    }
}

// The members of XRBPointValues keep the places hosts compiled against.
TEST(FieldTable, PointValuesKeepTheirLayout) {
    struct Place {
        const char* key;
        size_t offset;
    };
    // The offsets are written out as numbers, not taken with offsetof, so that moving a member
    // fails here instead of changing both sides together.
    const Place places[] = {
        {"NodeNumber", 0},       {"ElementNumber", 4},  {"GroupNumber", 8},  {"ElementType", 10},
        {"ElementLocation", 12}, {"Stats", 14},         {"Temperature", 16}, {"BiaxialityRatio", 20},
        {"BiaxialitySD", 24},    {"MostPopAngle", 28},  {"AngleSpread", 32}, {"BiaxialityGate", 36},
        {"ActualMinimum", 40},   {"ActualMaximum", 44}, {"MaxStress", 48},
    };
    // The last member starts at 48 and takes 4 bytes, so 52 leaves no room for a further member or
    // padding at the end.
    EXPECT_EQ(52u, sizeof(XRBPointValues));
    const std::vector<XRBFieldInfo> fields = Fields();
    ASSERT_EQ(std::size(places), fields.size());
    for (const Place& place : places) {
        SCOPED_TRACE(place.key);
        // Rows are looked up by key, so this test depends on where a member lies and not on the
        // order of the table.
        const XRBFieldInfo* found = nullptr;
        for (const XRBFieldInfo& field : fields) {
            if (std::strcmp(field.key, place.key) == 0) found = &field;
        }
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(place.offset, found->valueOffset);
    }
}

TEST(FieldTable, CountMayBeLeftOut) {
    int count = 0;
    // Equal pointers also show that both calls hand out the same table, not a new copy for each
    // caller.
    EXPECT_EQ(RFXRBBulkFields(&count), RFXRBBulkFields(nullptr));
}

}  // namespace
