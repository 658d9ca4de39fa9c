// The 23 exports of xrblib. Every export that takes a library handle runs
// the frame of api/frame.h under its own literal: the handle check, the
// busy mark, then one operation of the object inside the guard, whose
// result is returned unchanged. The storage of a released object stays in
// a quarantine for a while, so a stale pointer keeps being rejected.
#include <new>

#include "api/frame.h"
#include "api/live_objects.h"
#include "api/quarantine.h"
#include "korlib.h"
#include "object/library.h"
#include "report/function_names.h"
#include "report/module.h"
#include "report/report.h"
#include "xrblib.h"

namespace {

namespace names = xrb::names;
using xrb::Frame;
using xrb::Guard;

}  // namespace

extern "C" {

XRBLIB_API RCXRBBase* RFXRBLibCreate(void) {
    // A member that cannot get its memory leaves no object.
    RCXRBBase* lib = Guard<RCXRBBase*>(names::kLibCreate, nullptr, [] { return new RCXRBBase; });
    if (lib != nullptr && (!lib->IsComplete() || !xrb::live::Insert(lib))) {
        delete lib;
        lib = nullptr;
    }
    if (lib == nullptr) {
        xrb::Report(XRB_ERR_NO_MEMORY, names::kLibCreate, xrb::kReportFlagClear);
        return nullptr;
    }
    return lib;
}

XRBLIB_API int RFXRBLibRelease(RCXRBBase* lib) {
    if (!xrb::IsLibrary(lib)) return xrb::RejectHandle(names::kLibRelease);
    // The object is not released under a call of another thread, and the
    // mark is held until it is gone: a call of another thread meanwhile is
    // refused, never run on a destroyed object.
    xrb::BusyMark busy(*lib);
    if (!busy.Entered()) return xrb::ReportBusy(names::kLibRelease);
    return Guard(names::kLibRelease, 0, [&] {
        if (lib->Release() == 0) {
            // An object that cannot leave the live set is kept rather than
            // leave a member behind that points to freed memory. A destroyed
            // object's storage goes into the quarantine, and what leaves it
            // is freed.
            if (xrb::live::Erase(lib)) {
                busy.KeepMarked();
                lib->~RCXRBBase();
                ::operator delete(xrb::quarantine::Hold(lib));
            }
        }
        return 1;
    });
}

XRBLIB_API int RFXRBLibAddRef(RCXRBBase* lib) {
    return Frame(lib, names::kLibAddRef, [&] {
        lib->AddRef();
        return 1;
    });
}

XRBLIB_API int RFXRBLibOpen(RCXRBBase* lib, const char* fileName, int mode) {
    return Frame<int>(lib, names::kLibOpen, [&] { return lib->XRBOpen(fileName, mode); });
}

XRBLIB_API int RFXRBLibClose(RCXRBBase* lib, int unused) {
    return Frame<int>(lib, names::kLibClose, [&] { return lib->XRBClose(unused); });
}

XRBLIB_API int RFXRBLibSave(RCXRBBase* lib, int skip, int unused) {
    return Frame<int>(lib, names::kLibSave, [&] { return lib->XRBSave(skip, unused); });
}

XRBLIB_API int RFXRBLibModified(RCXRBBase* lib, int* state) {
    return Frame<int>(lib, names::kLibModified, [&] { return lib->XRBModified(state); });
}

XRBLIB_API int RFXRBLibGetHeaderMSD(RCXRBBase* lib, int* set) {
    return Frame<int>(lib, names::kLibGetHeaderMSD, [&] { return lib->XRBGetHeaderMSD(set); });
}

XRBLIB_API int RFXRBLibGetParameterMSD(RCXRBBase* lib, int* set) {
    return Frame<int>(lib, names::kLibGetParameterMSD, [&] { return lib->XRBGetParameterMSD(set); });
}

XRBLIB_API int RFXRBLibGetLoadMSD(RCXRBBase* lib, int* set, int index) {
    return Frame<int>(lib, names::kLibGetLoadMSD, [&] { return lib->XRBGetLoadMSD(set, index); });
}

XRBLIB_API int RFXRBLibGetMaterialMSD(RCXRBBase* lib, int* set, int index) {
    return Frame<int>(lib, names::kLibGetMaterialMSD, [&] { return lib->XRBGetMaterialMSD(set, index); });
}

XRBLIB_API int RFXRBLibGetDataMSD(RCXRBBase* lib, int* set) {
    return Frame<int>(lib, names::kLibGetDataMSD, [&] { return lib->XRBGetDataMSD(set); });
}

XRBLIB_API int RFXRBLibStoreDataPoint(RCXRBBase* lib, int set, int histogram) {
    return Frame<int>(lib, names::kLibStoreDataPoint, [&] { return lib->XRBStoreDataPoint(set, histogram); });
}

XRBLIB_API int RFXRBLibGetDataPoint(RCXRBBase* lib, int* mode, int* node, int* element, int* set, int* histogram,
                                    int* found) {
    return Frame<int>(lib, names::kLibGetDataPoint,
                      [&] { return lib->GetDataPoint(mode, node, element, set, histogram, found); });
}

XRBLIB_API int RFXRBLibListDataPoints(RCXRBBase* lib, int* cursor, int* node, int* element, int* found) {
    return Frame<int>(lib, names::kLibListDataPoints,
                      [&] { return lib->ListDataPoints(cursor, node, element, found); });
}

XRBLIB_API unsigned short RFXRBLibGetPartial(RCXRBBase* lib) {
    return Frame<unsigned short>(lib, names::kLibGetPartial, [&] { return lib->GetPartial(); });
}

XRBLIB_API unsigned short RFXRBLibGetDataSource(RCXRBBase* lib) {
    return Frame<unsigned short>(lib, names::kLibGetDataSource, [&] { return lib->GetDataSource(); });
}

XRBLIB_API unsigned short RFXRBLibSetDataSource(RCXRBBase* lib, unsigned short value) {
    return Frame<unsigned short>(lib, names::kLibSetDataSource, [&] { return lib->SetDataSource(value); });
}

XRBLIB_API int RFXRBLibGetUserHeadStr(RCXRBBase* lib, char** text, int* length) {
    return Frame<int>(lib, names::kLibGetUserHeadStr, [&] {
        if (text == nullptr) return xrb::ReportNullAddress(names::kLibGetUserHeadStr, "text");
        *text = nullptr;
        RCComStr bound(text, length);
        RCString copy = lib->GetUserHeadStr();
        bound = copy.Text();
        // The copy goes first, then the binding, which leaves its text with
        // the caller; a copy that could not be made leaves no text there.
        if (*text == nullptr) return xrb::Report(XRB_ERR_NO_MEMORY, names::kLibGetUserHeadStr, xrb::kReportFlagClear);
        return 1;
    });
}

XRBLIB_API int RFXRBLibSetUserHeadStr(RCXRBBase* lib, const char* text) {
    return Frame<int>(lib, names::kLibSetUserHeadStr, [&] { return lib->SetUserHeadStr(text); });
}

XRBLIB_API int RFXRBLibGetWorstCalPoint(RCXRBBase* lib) {
    return Frame<int>(lib, names::kLibGetWorstCalPoint, [&] { return lib->GetWorstCalPoint(); });
}

XRBLIB_API int RFXRBLibSetWorstCalPoint(RCXRBBase* lib, int value) {
    return Frame<int>(lib, names::kLibSetWorstCalPoint, [&] { return lib->SetWorstCalPoint(value); });
}

}  // extern "C"

XRBLIB_API unsigned int RFGetXRBLibText() { return xrb::ModuleTextTable(); }
