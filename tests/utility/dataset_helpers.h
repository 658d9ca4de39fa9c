// Helpers of the data set, form and rules tests: a data set built and
// released by a fixture object, and a full dump of a data set's contents.
#ifndef XRB_TEST_DATASET_HELPERS_H
#define XRB_TEST_DATASET_HELPERS_H

#include <string>

#include "dataset.h"
#include "korlib.h"
#include "test_support.h"

namespace xrbtest {

// A data set that lives as long as the object.
class ScopedDataSet {
public:
    explicit ScopedDataSet(const char* name = "Test Data") : handle_(RFMultiSetDataCreate(name)) {}
    ~ScopedDataSet() {
        if (handle_ != 0) RFMultiSetDataRelease(handle_);
    }
    ScopedDataSet(const ScopedDataSet&) = delete;
    ScopedDataSet& operator=(const ScopedDataSet&) = delete;
    int get() const { return handle_; }
    operator int() const { return handle_; }

private:
    int handle_;
};

// Creates `key` of `type` in `set`, creating the set first when it is missing.
inline bool AddKey(int h, const char* set, const char* key, int type) {
    int count = 0;
    if (RFMultiSetDataGetKeyCount(h, set, &count) == 0 && RFMultiSetDataCreateSet(h, set, "a set") == 0) return false;
    return RFMultiSetDataCreateKey(h, set, key, "a key") != 0 && RFMultiSetDataSetType(h, set, key, type) != 0;
}

// Everything a data set holds, as one text: name, change mark, and per set
// its name, description and rules handle, per key its name, description,
// type and value.
inline std::string Dump(int h) {
    const kor::DataSet* data = kor::Registry::Get<kor::DataSet>(h, kor::HandleKind::kDataSet);
    if (data == nullptr) return "<not live>";
    std::string out = data->name + (data->changed ? " changed\n" : " unchanged\n");
    for (const auto& set : data->sets) {
        out += "[" + set->name + "|" + set->description.str() + "|" + std::to_string(set->rules) + "]\n";
        for (const auto& key : set->keys) {
            char scratch[kor::kNumberTextCapacity];
            out += "  " + key->name + "|" + key->description.str() + "|" + std::to_string(key->type) + "|" +
                   std::string(kor::KeyText(*key, scratch)) + "\n";
        }
    }
    return out;
}

}  // namespace xrbtest

#endif  // XRB_TEST_DATASET_HELPERS_H
