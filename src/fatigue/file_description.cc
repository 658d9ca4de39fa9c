#include "fatigue/file_description.h"

#include <cmath>
#include <cstdio>

#include "fatigue/refusal.h"
#include "korlib.h"

namespace xrb::fatigue {

namespace {

constexpr const char* kParameterSet = "XRBParameter";
constexpr const char* kMaterialSet = "XRBMaterial";

// A data-set handle given back at the end of scope.
class SetHandle {
public:
    SetHandle() = default;
    ~SetHandle() {
        if (handle_ != 0) RFMultiSetDataRelease(handle_);
    }
    SetHandle(const SetHandle&) = delete;
    SetHandle& operator=(const SetHandle&) = delete;
    int* out() { return &handle_; }
    int get() const { return handle_; }

private:
    int handle_ = 0;
};

bool ReadText(int set, const char* setName, const char* key, std::string* value) {
    char* text = nullptr;
    int length = 0;
    if (RFMultiSetDataGetString(set, setName, key, &text, &length) == 0) return false;
    value->assign(text, static_cast<size_t>(length));
    RFFree(text);
    return true;
}

}  // namespace

int ReadFileDescription(RCXRBBase* lib, const char* function, FileDescription* description) {
    SetHandle parameters;
    if (RFXRBLibGetParameterMSD(lib, parameters.out()) == 0) return 0;
    std::string model;
    int materialTotal = 0;
    if (!ReadText(parameters.get(), kParameterSet, "StressDamageModel", &model) ||
        RFMultiSetDataGetDouble(parameters.get(), kParameterSet, "DesignCriterion", &description->designCriterion) == 0 ||
        RFMultiSetDataGetDouble(parameters.get(), kParameterSet, "NumberEquivUnits",
                                &description->numberEquivUnits) == 0 ||
        !ReadText(parameters.get(), kParameterSet, "EquivUnits", &description->equivUnits) ||
        RFMultiSetDataGetLong(parameters.get(), kParameterSet, "MaterialTotal", &materialTotal) == 0) {
        return 0;
    }
    std::optional<Correction> correction = CorrectionFromName(model);
    if (!correction) {
        return Refuse(function, "the parameter StressDamageModel \"" + model +
                                    "\" is none of None, Goodman, Gerber and Interpolate");
    }
    description->stressDamageModel = *correction;
    if (!(description->numberEquivUnits > 0.0) || !std::isfinite(description->numberEquivUnits)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", description->numberEquivUnits);
        return Refuse(function, std::string("the parameter NumberEquivUnits ") + text +
                                    " is not positive: a life needs the units one histogram stands for");
    }
    description->materials.assign(materialTotal > 0 ? static_cast<size_t>(materialTotal) : 0, {});
    for (int m = 0; m < materialTotal; ++m) {
        SetHandle material;
        if (RFXRBLibGetMaterialMSD(lib, material.out(), m) == 0) return 0;
        MaterialProperties& properties = description->materials[m];
        if (RFMultiSetDataGetDouble(material.get(), kMaterialSet, "UTS", &properties.uts) == 0 ||
            RFMultiSetDataGetDouble(material.get(), kMaterialSet, "StdErr", &properties.stdErr) == 0) {
            return 0;
        }
    }
    return 1;
}

}  // namespace xrb::fatigue
