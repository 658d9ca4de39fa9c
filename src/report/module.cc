// The module-wide text object: the message text table "xrblib", opened with
// the version registration when the module is loaded and released when it is
// unloaded. It is the only state that library objects share, and nothing
// changes it between load and unload.
#include "report/module.h"

#include "korlib.h"
#include "report/build_stamp.h"

namespace {

constexpr char kTextTableName[] = "xrblib";
constexpr int kTextTableArgA = 1;
constexpr int kTextTableArgB = 0;

constexpr char kVersionName[] = "XRBLIB";
constexpr int kVersionMajor = 100;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 1000;

constexpr xrb::DateText kBuildDate = xrb::NormaliseDate(__DATE__);
constexpr char kBuildTime[] = __TIME__;

class TextObject {
public:
    TextObject() : handle_(RFTextCreate(kTextTableName, kTextTableArgA, kTextTableArgB)) {
        RFVersionLoad(kVersionName, kVersionMajor, kVersionMinor, kVersionBuild, kBuildDate.data(), kBuildTime);
    }
    ~TextObject() { RFTextRelease(handle_); }
    TextObject(const TextObject&) = delete;
    TextObject& operator=(const TextObject&) = delete;

    unsigned int handle() const { return handle_; }

private:
    const unsigned int handle_;
};

// Constructed during the module's static initialisation, destroyed at unload.
const TextObject textObject;

}  // namespace

unsigned int xrb::ModuleTextTable() { return textObject.handle(); }
