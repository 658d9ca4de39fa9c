// The header block: the header values of a file as a keyed data set. The
// set is never written to the file; the header record carries these values.
#include "korlib.h"
#include "schema/block_schema.h"

namespace {

const SchemaKey kHeaderKeys[kHeaderKeyCount] = {
    {"CreationDate", "Creation date", KOR_TYPE_DATE, "", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"UpdateDate", "Update date", KOR_TYPE_DATE, "", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"OperatingSystem", "Operating system", KOR_TYPE_TEXT, "3: Win32 System", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"FileID", "File ID", KOR_TYPE_LONG, "88", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"MajorRevision", "Major revision", KOR_TYPE_LONG, "4", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"MinorRevision", "Minor revision", KOR_TYPE_LONG, "1", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"ProgramName", "Last author program", KOR_TYPE_TEXT, "", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
    {"NumberOfNodes", "Number of nodes", KOR_TYPE_LONG, "0", kCheckNone, kNoList, 0.0, 0.0, 0, 0},
};

}  // namespace

const BlockSchema kHeaderSchema = {
    "XRB File Header Block", kHeaderSetName, "XRB Header", nullptr, kHeaderKeyCount, kHeaderKeyCount, kHeaderKeys,
};
