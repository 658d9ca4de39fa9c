// Version registrations by name. Entries are never removed, so the texts
// handed out live as long as the process.
#include <deque>
#include <mutex>
#include <string>

#include "korlib.h"

namespace {

struct Registration {
    std::string name;
    int major, minor, build;
    std::string date, time;
};

struct Registrations {
    std::mutex mutex;
    std::deque<Registration> entries;  // a deque keeps references stable
};

Registrations& All() {
    static Registrations* all = new Registrations;
    return *all;
}

}  // namespace

extern "C" int RFVersionLoad(const char* name, int major, int minor, int build, const char* date, const char* time) {
    if (name == nullptr) return 0;
    Registrations& all = All();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (Registration& entry : all.entries) {
        if (entry.name == name) {
            // A new registration under a known name replaces the numbers; the
            // texts are appended anew so earlier pointers stay valid.
            all.entries.push_back({name, major, minor, build, date ? date : "", time ? time : ""});
            entry.name.clear();
            return 1;
        }
    }
    all.entries.push_back({name, major, minor, build, date ? date : "", time ? time : ""});
    return 1;
}

extern "C" int RFVersionGet(const char* name, int* major, int* minor, int* build, const char** date,
                            const char** time) {
    if (name == nullptr) return 0;
    Registrations& all = All();
    std::lock_guard<std::mutex> lock(all.mutex);
    for (const Registration& entry : all.entries) {
        if (!entry.name.empty() && entry.name == name) {
            if (major) *major = entry.major;
            if (minor) *minor = entry.minor;
            if (build) *build = entry.build;
            if (date) *date = entry.date.c_str();
            if (time) *time = entry.time.c_str();
            return 1;
        }
    }
    return 0;
}
