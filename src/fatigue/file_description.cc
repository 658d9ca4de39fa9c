/*
 * Loads the parameter set and then one set per material through the library's handle and key calls
 * into a FileDescription, and separately turns a group-name text into numbers. Handles sit in
 * scoped owners, so each early return releases what was opened. A failed library call returns 0 at
 * once, while a value that was read but is unacceptable goes through Refuse with a message. The
 * group text is stored as read; ReadFileDescription does not parse it.
 */
#include "fatigue/file_description.h"
#include "fatigue/number_text.h"

#include <cctype>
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
    // A copy would release the same handle a second time in its destructor.
    SetHandle(const SetHandle&) = delete;
    SetHandle& operator=(const SetHandle&) = delete;
    int* out() { return &handle_; }
    int get() const { return handle_; }

private:
    // Zero means nothing is held, so a failed open leaves the destructor with nothing to release.
    int handle_ = 0;
};

bool ReadText(int set, const char* setName, const char* key, std::string* value) {
    char* text = nullptr;
    int length = 0;
    if (RFMultiSetDataGetString(set, setName, key, &text, &length) == 0) return false;
    // Copies by the reported length, not up to a terminator, and must come before RFFree gives the
    // library's buffer back. On a failed read the caller's string keeps its old content.
    value->assign(text, static_cast<size_t>(length));
    RFFree(text);
    return true;
}

}  // namespace

std::vector<int> GroupsNamed(const std::string& groupName) {
    constexpr long kLowestGroup = -32768, kHighestGroup = 32767;
    // The one read position, shared by both lambdas and the keyword match below.
    size_t i = 0;
    auto blanks = [&] {
        while (i < groupName.size() && std::isspace(static_cast<unsigned char>(groupName[i]))) ++i;
    };
    // A whole number at i, or nullopt (i unchanged).
    auto number = [&]() -> std::optional<int> {
        size_t j = i;
        const bool negative = j < groupName.size() && groupName[j] == '-';
        if (negative) ++j;
        long value = 0;
        size_t digits = 0;
        for (; j < groupName.size() && std::isdigit(static_cast<unsigned char>(groupName[j])); ++j, ++digits) {
            value = value * 10 + (groupName[j] - '0');
            // Stops long digit runs before they can overflow: value is at most 100000 before each
            // step, so the next is at most 1000009. A text such as 99999 passes here and fails the
            // range test below.
            if (value > 100000) return std::nullopt;
        }
        if (digits == 0) return std::nullopt;
        if (negative) value = -value;
        if (value < kLowestGroup || value > kHighestGroup) return std::nullopt;
        i = j;
        return static_cast<int>(value);
    };
    blanks();
    for (char expected : std::string("group")) {
        if (i >= groupName.size() || std::tolower(static_cast<unsigned char>(groupName[i])) != expected) return {};
        ++i;
    }
    if (i < groupName.size() && std::tolower(static_cast<unsigned char>(groupName[i])) == 's') ++i;
    std::vector<int> groups;
    while (true) {
        blanks();
        const std::optional<int> group = number();
        // Ends the list but keeps what was already found: "Groups 1, 40000, 3" gives only 1,
        // because 40000 is out of range. A trailing comma is harmless, and repeated numbers stay
        // repeated.
        if (!group) break;
        groups.push_back(*group);
        blanks();
        if (i >= groupName.size() || groupName[i] != ',') break;
        ++i;
    }
    return groups;
}

int ReadFileDescription(RCXRBBase* lib, const char* function, FileDescription* description) {
    SetHandle parameters;
    if (RFXRBLibGetParameterMSD(lib, parameters.out()) == 0) return 0;
    std::string model;
    int materialTotal = 0;
    // The chain stops at the first failed read. Numbers go straight into the description, so after
    // a return of 0 it may be partly overwritten.
    if (!ReadText(parameters.get(), kParameterSet, "StressDamageModel", &model) ||
        RFMultiSetDataGetDouble(parameters.get(), kParameterSet, "DesignCriterion", &description->designCriterion) ==
            0 ||
        RFMultiSetDataGetDouble(parameters.get(), kParameterSet, "NumberEquivUnits", &description->numberEquivUnits) ==
            0 ||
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
    // Written as a negated comparison so that NaN is refused too; infinity needs the second test.
    if (!(description->numberEquivUnits > 0.0) || !std::isfinite(description->numberEquivUnits)) {
        return Refuse(function, "the parameter NumberEquivUnits " + Number(description->numberEquivUnits) +
                                    " is not positive: a life needs the units one histogram stands for");
    }
    // Replaces materials from an earlier read with defaults. A zero or negative total gives an
    // empty list, and the loop below does not run.
    description->materials.assign(materialTotal > 0 ? static_cast<size_t>(materialTotal) : 0, {});
    for (int m = 0; m < materialTotal; ++m) {
        // Declared inside the loop so each material's handle is released before the next is
        // opened.
        SetHandle material;
        if (RFXRBLibGetMaterialMSD(lib, material.out(), m) == 0) return 0;
        MaterialProperties& properties = description->materials[m];
        if (RFMultiSetDataGetDouble(material.get(), kMaterialSet, "UTS", &properties.uts) == 0 ||
            RFMultiSetDataGetDouble(material.get(), kMaterialSet, "StdErr", &properties.stdErr) == 0 ||
            RFMultiSetDataGetDouble(material.get(), kMaterialSet, "Kf", &properties.kf) == 0 ||
            RFMultiSetDataGetDouble(material.get(), kMaterialSet, "StressMultiplier", &properties.stressMultiplier) ==
                0 ||
            RFMultiSetDataGetDouble(material.get(), kMaterialSet, "StressOffset", &properties.stressOffset) == 0 ||
            RFMultiSetDataGetDouble(material.get(), kMaterialSet, "Cutoff", &properties.cutoff) == 0 ||
            !ReadText(material.get(), kMaterialSet, "GroupName", &properties.groupName)) {
            return 0;
        }
        if (properties.kf == 0.0) properties.kf = 1.0;
        if (properties.stressMultiplier == 0.0) properties.stressMultiplier = 1.0;
    }
    return 1;
}

}  // namespace xrb::fatigue
