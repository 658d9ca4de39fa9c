// Touches the pages of a fresh array before a read fills it: one
// madvise(MADV_POPULATE_WRITE) per share of the array, the shares on
// threads of their own, instead of one page fault per page during the
// decode.
#ifndef XRB_PY_PREFAULT_H
#define XRB_PY_PREFAULT_H

#include <cstddef>

namespace xrbpy {

// Maps the whole pages within [data, data + bytes) writable, on up to
// `threads` threads. Nothing happens where the system does not support it
// or the range holds no whole page; the array's contents are not changed.
void Prefault(void* data, size_t bytes, int threads);

// The threads Prefault uses for a file opened with `setting` threads (the
// value given to RFXRBBulkSetThreads; -1 for the default, which takes 1).
int PrefaultThreads(int setting);

}  // namespace xrbpy

#endif  // XRB_PY_PREFAULT_H
