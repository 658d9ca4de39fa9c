// The same host as fatigue_capi_test.c, compiled as C++11: xrbfatigue.h
// and xrbbulk.h compile under strict C++11 as well.
#include "fatigue_capi_test.c"
