// The build date and time as the version registration carries them.
//
// __DATE__ is "Mmm dd yyyy" with the day padded by a blank ("Dec  2 2026");
// the registered date has single blanks ("Dec 2 2026"). __TIME__ is already
// "hh:mm:ss".
#ifndef XRB_REPORT_BUILD_STAMP_H
#define XRB_REPORT_BUILD_STAMP_H

#include <array>
#include <cstddef>

namespace xrb {

// Room for the longest date, "Mmm dd yyyy", and its terminator.
constexpr std::size_t kDateTextSize = 12;
using DateText = std::array<char, kDateTextSize>;

// Collapses every run of blanks in `date` into one blank and drops leading
// blanks. `date` is nul-terminated and at most kDateTextSize - 1 long;
// longer input is cut there.
constexpr DateText NormaliseDate(const char* date) {
    DateText out{};
    std::size_t used = 0;
    bool lastBlank = true;  // drops leading blanks
    for (std::size_t i = 0; date[i] != '\0' && used + 1 < kDateTextSize; ++i) {
        const bool blank = date[i] == ' ';
        if (blank && lastBlank) continue;
        out[used++] = date[i];
        lastBlank = blank;
    }
    if (used > 0 && out[used - 1] == ' ') --used;
    out[used] = '\0';
    return out;
}

}  // namespace xrb

#endif  // XRB_REPORT_BUILD_STAMP_H
