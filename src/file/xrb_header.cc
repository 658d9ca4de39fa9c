// RCXRBHeader: the header record's variables, registered with the base.
#include "file/xrb_header.h"

#include "xrblib_format.h"

namespace {

// Major revision argument of the header base: -1 accepts any revision.
constexpr int kAnyMajorRevision = -1;

}  // namespace

RCXRBHeader::RCXRBHeader() : RCHeader(XRB_FILE_ID, kAnyMajorRevision, XRB_HEADER_SIZE) {
    // Every registration is attempted, in record order, whatever the
    // outcome of the one before.
    bool ok = AddVar(&pointCount, XRB_POS_POINT_COUNT, RT_INT32, 0) != 0;
    ok = AddVar(&dataEnd, XRB_POS_DATA_END, RT_INT64, 0) != 0 && ok;
    ok = AddVar(&partial, XRB_POS_PARTIAL, RT_INT16, 0) != 0 && ok;
    ok = AddVar(&dataSource, XRB_POS_DATA_SOURCE, RT_INT16, 0) != 0 && ok;
    ok = AddVar(&userHeadStr, XRB_POS_USER_HEADING, RT_STRING, XRB_USER_HEADING_MAX) != 0 && ok;
    ok = AddVar(&worstCalPoint, XRB_POS_WORST_POINT, RT_INT32, 0) != 0 && ok;
    registered_ = ok;
}

RCXRBHeader::~RCXRBHeader() = default;

int RCXRBHeader::SetPointCount(int32_t value) {
    pointCount = value;
    return 1;
}

int RCXRBHeader::SetDataEnd(int64_t value) {
    dataEnd = value;
    return 1;
}

int RCXRBHeader::SetPartial(unsigned short value) {
    partial = value;
    return 1;
}

int RCXRBHeader::SetDataSource(unsigned short value) {
    dataSource = value;
    return 1;
}

int RCXRBHeader::SetUserHeadStr(const char* text) {
    userHeadStr = text != nullptr ? text : "";
    return 1;
}

int RCXRBHeader::SetWorstCalPoint(int32_t value) {
    worstCalPoint = value;
    return 1;
}
