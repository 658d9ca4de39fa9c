// The module-wide text object of xrblib's internals (module.cc): the message
// text table "xrblib", opened with the version registration when the module
// is loaded. RFGetXRBLibText hands out its handle.
#ifndef XRB_REPORT_MODULE_H
#define XRB_REPORT_MODULE_H

namespace xrb {

// The handle of the message text table "xrblib".
unsigned int ModuleTextTable();

}  // namespace xrb

#endif  // XRB_REPORT_MODULE_H
