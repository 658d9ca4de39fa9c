// The fatigue layer's refusal of a bad argument or description: KOR_ERR_ARGUMENT
// with a message that says what is wrong (xrb::RefuseArgument).
#ifndef XRB_FATIGUE_REFUSAL_H
#define XRB_FATIGUE_REFUSAL_H

#include <string>

#include "korlib.h"
#include "report/report.h"

namespace xrb::fatigue {

// Records KOR_ERR_ARGUMENT with `message` under `function` (flag 0) and
// returns 0.
inline int Refuse(const char* function, const std::string& message) {
    return xrb::RefuseArgument(function, "%s", message.c_str());
}

}  // namespace xrb::fatigue

#endif  // XRB_FATIGUE_REFUSAL_H
