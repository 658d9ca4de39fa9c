// What the xrblib contenders share: the description written as a host
// writes it, every value by set and key name.
#ifndef XRBBENCH_CONTENDER_XRBLIB_H
#define XRBBENCH_CONTENDER_XRBLIB_H

#include "bench_common.h"
#include "xrblib.h"

namespace bench {

// Sets every value of d into the parameter, load-case and material sets of
// lib, open for writing.
bool writeDescription(RCXRBBase* lib, const Description& d);

}  // namespace bench

#endif  // XRBBENCH_CONTENDER_XRBLIB_H
