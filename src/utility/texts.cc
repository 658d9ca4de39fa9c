// Message text tables. Each table is built into korlib; opening one by name
// gives its handle. The texts are static, so they outlive every table.
#include <cstring>
#include <mutex>

#include "korlib.h"

namespace {

struct MessageText {
    int code;
    const char* text;
};

// Texts of the codes that xrblib reports.
const MessageText kXrblibTexts[] = {
    {-262244, "No XRB file is open"},
    {-262245, "Material index out of range"},
    {-262246, "Load case index out of range"},
    {-262247, "Cannot open XRB file"},
    {-262248, "Out of memory"},
    {-262249, "Invalid XRB library handle"},
    {-262250, "No data point at"},
};

// Texts of korlib's own codes.
const MessageText kKorlibTexts[] = {
    {KOR_ERR_ARGUMENT, "Invalid argument"},
    {KOR_ERR_HANDLE, "Handle is not live"},
    {KOR_ERR_NOT_FOUND, "Not found"},
    {KOR_ERR_CONVERSION, "Value cannot be converted"},
    {KOR_ERR_MEMORY, "Out of memory"},
    {KOR_ERR_IO, "Input/output error"},
    {KOR_ERR_FORMAT, "Damaged or foreign data"},
    {KOR_ERR_STATE, "Operation not allowed in this state"},
    {KOR_ERR_EXISTS, "Name exists already"},
};

struct Table {
    const char* name;
    const MessageText* texts;
    size_t count;
    int opens;  // guarded by the mutex
};

Table kTables[] = {
    {"xrblib", kXrblibTexts, sizeof kXrblibTexts / sizeof kXrblibTexts[0], 0},
    {"korlib", kKorlibTexts, sizeof kKorlibTexts / sizeof kKorlibTexts[0], 0},
};
constexpr size_t kTableCount = sizeof kTables / sizeof kTables[0];
// With two tables the live handles are 0x4B540001 for xrblib and 0x4B540002 for korlib. The added
// 1 keeps the bare base from being a handle.
constexpr unsigned int kHandleBase = 0x4B540000u;  // handles are kHandleBase + table index + 1

const char kGenericText[] = "Unknown error";

std::mutex& TableMutex() {
    // Made on first use, so that a table can be opened during static initialisation of another
    // file, and never deleted, so that it still works while the process exits.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

Table* TableOf(unsigned int handle) {
    if (handle <= kHandleBase || handle > kHandleBase + kTableCount) return nullptr;
    return &kTables[handle - kHandleBase - 1];
}

}  // namespace

// Opening a table twice gives the same handle and counts two opens, each of which can be matched
// by one RFTextRelease. An unknown name gives 0, which TableOf never accepts.
extern "C" unsigned int RFTextCreate(const char* name, int /*a*/, int /*b*/) {
    if (name == nullptr) return 0;
    for (size_t i = 0; i < kTableCount; ++i) {
        if (std::strcmp(kTables[i].name, name) == 0) {
            std::lock_guard<std::mutex> lock(TableMutex());
            ++kTables[i].opens;
            return kHandleBase + static_cast<unsigned int>(i) + 1;
        }
    }
    return 0;
}

extern "C" int RFTextGet(unsigned int table, int code, const char** text) {
    // Past this test the caller gets a printable text in every case; a return of 0 tells that it
    // is the generic one.
    if (text == nullptr) return 0;
    *text = kGenericText;
    const Table* found = TableOf(table);
    if (found == nullptr) return 0;
    // Needs no lock: only the open counts change after start-up, and they are not read here.
    for (size_t i = 0; i < found->count; ++i) {
        if (found->texts[i].code == code) {
            *text = found->texts[i].text;
            return 1;
        }
    }
    return 0;
}

extern "C" int RFTextRelease(unsigned int table) {
    Table* found = TableOf(table);
    if (found == nullptr) return 0;
    std::lock_guard<std::mutex> lock(TableMutex());
    // Keeps the count from going below zero when a table is released more often than it was
    // opened.
    if (found->opens == 0) return 0;
    --found->opens;
    return 1;
}
