// RCXRBHeader: the 512-byte header record of an XRB file.
//
// The record's encoding belongs to the header base RCHeader. This class adds
// the library's six variables, registered with the base in this order:
//
//   variable       type     position  byte offset  type code  length
//   pointCount     int32    114       228          9          -
//   dataEnd        int64    120       240          11         -
//   partial        uint16   128       256          5          -
//   dataSource     uint16   129       258          5          -
//   userHeadStr    RCString 131       262          14         40
//   worstCalPoint  int32    184       368          9          -
#ifndef XRB_FILE_XRB_HEADER_H
#define XRB_FILE_XRB_HEADER_H

#include <cstdint>

#include "korlib.h"

class RCXRBHeader : public RCHeader {
public:
    RCXRBHeader();
    ~RCXRBHeader() override;
    RCXRBHeader(const RCXRBHeader&) = delete;
    RCXRBHeader& operator=(const RCXRBHeader&) = delete;

    // True when every variable found its place in the record.
    bool IsComplete() const { return registered_; }

    int SetPointCount(int32_t value);
    int32_t GetPointCount() const { return pointCount; }
    int SetDataEnd(int64_t value);
    int64_t GetDataEnd() const { return dataEnd; }
    int SetPartial(unsigned short value);
    unsigned short GetPartial() const { return partial; }
    int SetDataSource(unsigned short value);
    unsigned short GetDataSource() const { return dataSource; }
    int SetUserHeadStr(const char* text);
    RCString GetUserHeadStr() const { return userHeadStr; }
    int SetWorstCalPoint(int32_t value);
    int32_t GetWorstCalPoint() const { return worstCalPoint; }

private:
    int32_t pointCount = 0;
    int64_t dataEnd = 0;
    unsigned short partial = 0;
    unsigned short dataSource = 0;
    RCString userHeadStr;
    int32_t worstCalPoint = 0;

    bool registered_ = false;
};

#endif  // XRB_FILE_XRB_HEADER_H
