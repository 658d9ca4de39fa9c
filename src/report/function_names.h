// The function names that the library's error records carry, each written
// once: the literal of every export that reports (for the exports of xrblib
// their historical literals, eight of which have "XRB" after "RFXRBLib"),
// and the operations behind them. Each is used exactly as written; the
// table of docs/api.md lists the same names, which a test checks.
#ifndef XRB_REPORT_FUNCTION_NAMES_H
#define XRB_REPORT_FUNCTION_NAMES_H

// X(identifier, literal), one row a name.
#define XRB_REPORTING_FUNCTIONS(X)                          \
  /* the exports of xrblib */                               \
  X(kLibCreate, "RFXRBLibCreate")                           \
  X(kLibRelease, "RFXRBLibRelease")                         \
  X(kLibAddRef, "RFXRBLibAddRef")                           \
  X(kLibOpen, "RFXRBLibXRBOpen")                            \
  X(kLibClose, "RFXRBLibXRBClose")                          \
  X(kLibSave, "RFXRBLibSave")                               \
  X(kLibModified, "RFXRBLibModified")                       \
  X(kLibGetHeaderMSD, "RFXRBLibXRBGetHeaderMSD")            \
  X(kLibGetParameterMSD, "RFXRBLibXRBGetParameterMSD")      \
  X(kLibGetLoadMSD, "RFXRBLibXRBGetLoadMSD")                \
  X(kLibGetMaterialMSD, "RFXRBLibXRBGetMaterialMSD")        \
  X(kLibGetDataMSD, "RFXRBLibXRBGetDataMSD")                \
  X(kLibStoreDataPoint, "RFXRBLibXRBStoreDataPoint")        \
  X(kLibGetDataPoint, "RFXRBLibGetDataPoint")               \
  X(kLibListDataPoints, "RFXRBLibListDataPoints")           \
  X(kLibGetPartial, "RFXRBLibGetPartial")                   \
  X(kLibGetDataSource, "RFXRBLibGetDataSource")             \
  X(kLibSetDataSource, "RFXRBLibSetDataSource")             \
  X(kLibGetUserHeadStr, "RFXRBLibGetUserHeadStr")           \
  X(kLibSetUserHeadStr, "RFXRBLibSetUserHeadStr")           \
  X(kLibGetWorstCalPoint, "RFXRBLibGetWorstCalPoint")       \
  X(kLibSetWorstCalPoint, "RFXRBLibSetWorstCalPoint")       \
  /* the bulk calls */                                      \
  X(kBulkStore, "RFXRBBulkStore")                           \
  X(kBulkRead, "RFXRBBulkRead")                             \
  X(kBulkReadChecked, "RFXRBBulkReadChecked")               \
  X(kBulkReadRecords, "RFXRBBulkReadRecords")               \
  X(kBulkCellCounts, "RFXRBBulkCellCounts")                 \
  X(kBulkCount, "RFXRBBulkCount")                           \
  X(kBulkLookup, "RFXRBBulkLookup")                         \
  X(kBulkSetThreads, "RFXRBBulkSetThreads")                 \
  /* the fatigue calls */                                   \
  X(kFatigueDamage, "RFXRBFatigueDamage")                   \
  X(kFatigueScaleForLife, "RFXRBFatigueScaleForLife")       \
  X(kFatigueCellDamage, "RFXRBFatigueCellDamage")           \
  X(kFatigueUnits, "RFXRBFatigueUnits")                     \
  X(kFatigueEquivalentRange, "RFXRBFatigueEquivalentRange") \
  X(kFatigueWorstRows, "RFXRBFatigueWorstRows")             \
  /* the rainflow calls */                                  \
  X(kRainflowCreate, "RFXRBRainflowCreate")                 \
  X(kRainflowRelease, "RFXRBRainflowRelease")               \
  X(kRainflowProcess, "RFXRBRainflowProcess")               \
  X(kRainflowFinish, "RFXRBRainflowFinish")                 \
  X(kRainflowTake, "RFXRBRainflowTake")                     \
  X(kRainflowHistogram, "RFXRBRainflowHistogram")           \
  X(kRainflowHistograms, "RFXRBRainflowHistograms")         \
  /* the operations of the library object */                \
  X(kOpen, "XRBBase::XRBOpen")                              \
  X(kClose, "XRBBase::XRBClose")                            \
  X(kSave, "XRBBase::XRBSave")                              \
  X(kModified, "XRBBase::XRBModified")                      \
  X(kJournal, "XRBBase::Journal")                           \
  X(kBuildBlocks, "XRBBase::BuildBlocks")                   \
  X(kAllocate, "XRBBase::MultiMSDAllocate")                 \
  X(kGetHeaderMSD, "XRBBase::XRBGetHeaderMSD")              \
  X(kGetParameterMSD, "XRBBase::XRBGetParameterMSD")        \
  X(kGetLoadMSD, "XRBBase::XRBGetLoadMSD")                  \
  X(kGetMaterialMSD, "XRBBase::XRBGetMaterialMSD")          \
  X(kGetDataMSD, "XRBBase::XRBGetDataMSD")                  \
  X(kStoreDataPoint, "XRBBase::XRBStoreDataPoint")          \
  X(kGetDataPoint, "RCXRBBase::GetDataPoint")               \
  X(kListDataPoints, "RCXRBBase::ListDataPoints")           \
  X(kBuildPointIndex, "RCXRBBase::BuildPointIndex")         \
  X(kSetFilePointer, "RCXRBBase::SetFilePointer")           \
  /* the salvage and rollback calls */                      \
  X(kRecoverSalvage, "RFXRBRecoverSalvage")                 \
  X(kRecoverRollBack, "RFXRBRecoverRollBack")               \
  X(kRecoverState, "RFXRBRecoverState")                     \
  /* salvage and rollback */                                \
  X(kSalvage, "xrb::recover::Salvage")                      \
  X(kStagedFile, "xrb::recover::StagedFile")

namespace xrb::names {

#define XRB_FUNCTION_NAME_(identifier, literal) constexpr char identifier[] = literal;
XRB_REPORTING_FUNCTIONS(XRB_FUNCTION_NAME_)
#undef XRB_FUNCTION_NAME_

// Every name of the table, in table order.
#define XRB_FUNCTION_NAME_(identifier, literal) identifier,
constexpr const char* kAll[] = {XRB_REPORTING_FUNCTIONS(XRB_FUNCTION_NAME_)};
#undef XRB_FUNCTION_NAME_

}  // namespace xrb::names

#endif  // XRB_REPORT_FUNCTION_NAMES_H
