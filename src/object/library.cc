// Construction, destruction and the attributes of the library object.
#include "object/library.h"

#include "report/report.h"

namespace {

constexpr unsigned short kDefaultDataSource = 8;
constexpr char kDefaultUserHeadStr[] = "8,3";
// Releases every set held in the first `slots` entries of `sets`, then the
// array.
void ReleaseSetList(int* sets, int slots) {
    if (sets == nullptr) return;
    for (int i = 0; i < slots; ++i) {
        if (sets[i] != 0) RFMultiSetDataRelease(sets[i]);
    }
    RFFree(sets);
}

}  // namespace

RCXRBBase::RCXRBBase() : RCCompBase(kLibraryComponentId), stream(), userHeadStr() {
    ResetHeaderValues();
    BuildEnumTables();
}

RCXRBBase::~RCXRBBase() {
    if (headerSet != 0) RFMultiSetDataRelease(headerSet);
    if (parameterSet != 0) RFMultiSetDataRelease(parameterSet);
    if (dataSet != 0) RFMultiSetDataRelease(dataSet);
    // Slots at or above the counts can still hold sets of an earlier, larger
    // count; the array's room says how far sets were built.
    ReleaseSetList(loadSets, loadSetSlots > loadSetCount ? loadSetSlots : loadSetCount);
    ReleaseSetList(materialSets, materialSetSlots > materialSetCount ? materialSetSlots : materialSetCount);
    if (parameterRules != 0) RFValidateDataRelease(parameterRules);
    if (materialRules != 0) RFValidateDataRelease(materialRules);
    DeleteHeader();
    ReleaseLock();
    RFFree(pointIndex);
    RFFree(pointRows);
    RFFree(parameterEnumLists);
    RFFree(materialEnumLists);
}

void RCXRBBase::ResetHeaderValues() {
    partial = 0;
    dataSource = kDefaultDataSource;
    userHeadStr = kDefaultUserHeadStr;
    worstCalPoint = 0;
}

unsigned short RCXRBBase::SetDataSource(unsigned short value) {
    dataSource = value;
    return 1;
}

int RCXRBBase::SetUserHeadStr(const char* text) {
    userHeadStr = text != nullptr ? text : "";
    return 1;
}

int RCXRBBase::SetWorstCalPoint(int value) {
    worstCalPoint = value;
    return 1;
}

void RCXRBBase::CheckOpen(const char* function) {
    if (openFlag == 0) xrb::Report(XRB_ERR_NOT_OPEN, function, xrb::kReportFlagClear);
}
