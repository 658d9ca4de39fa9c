// What users read of a file that cannot be read as an XRB file, in one
// table for every face that shows it (xrbtool and the Python package), so
// that the same state reads the same everywhere. Each face puts the file's
// name and "is" in front in its own way: "<name> is not an XRB file: the
// file is empty; ...".
#ifndef XRB_REPORT_USER_TEXTS_H
#define XRB_REPORT_USER_TEXTS_H

#include <cstring>

namespace xrb::texts {

// "<name> is not an XRB file: <why>; <what to do>", and info's verdict.
constexpr char kNotXrbFile[] = "not an XRB file";
constexpr char kEmptyFile[] = "the file is empty";
constexpr char kEmptyRemedy[] = "it holds nothing to read or salvage; write it again";
constexpr char kNoSignature[] = "it does not begin with an XRB header record";
constexpr char kOtherKind[] = "its header record is of another kind of file";
constexpr char kForeignRemedy[] = "give the path of an XRB file";

// "<name> is damaged or cut short: <why>; <remedy>", also for a file whose
// header area is blank: one created and never closed.
constexpr char kNeverClosed[] = "no header record: the file was never closed after writing";

// "<name> is damaged or cut short: <the library's account>; <remedy>",
// the remedy with the file's name where "%s" stands.
constexpr char kDamaged[] = "damaged or cut short";
constexpr char kDamagedRemedy[] = "run 'xrbtool recover %s SALVAGED.xrb' to keep the data points it still holds";

// What korlib says of a file that begins with something else than a header
// record of this format, and the words above for each.
constexpr char kNoSignatureMark[] = "bad signature";
constexpr char kOtherKindMark[] = "file identifier";

// The words for korlib's `account` of a header record that is not one of
// this format (kNoSignature, kOtherKind); null for any other account.
inline const char* ForeignHeaderWords(const char* account) {
    if (std::strstr(account, kNoSignatureMark) != nullptr) return kNoSignature;
    if (std::strstr(account, kOtherKindMark) != nullptr) return kOtherKind;
    return nullptr;
}

// The significant digits of a histogram's widths and mean minimum as users
// read them: enough for every decimal of up to 15 digits to read back as
// the number it names, few enough that the rounding a shape's arithmetic
// left does not show ("15.2", not "15.200000000000001").
constexpr int kShapeDigits = 15;

}  // namespace xrb::texts

#endif  // XRB_REPORT_USER_TEXTS_H
