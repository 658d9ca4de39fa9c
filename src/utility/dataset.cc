// Keyed data sets: building, values with their conversions, change marks,
// references and walking.
//
// Values convert between key types as convert.h states. A long key holds an
// int32, a double key a double (always finite), text and date keys a text.
// Setters and getters of another type than the key's convert on the way in
// or out; a value that does not convert fails with KOR_ERR_CONVERSION and
// leaves the key unchanged. SetType converts the current value when it can
// and otherwise gives the key the empty value of its new type.
//
// Building (CreateSet, CreateKey, SetType, SetValidateHandle) is no change;
// every successful Set... of a value marks the data set changed.
#include "dataset.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace kor {

namespace {

// Reserve keeps the table at most half full, so a probe meets an empty slot and ends, even for a
// name that is not there. Five entries need 10 slots, and doubling from 8 gives 16.
constexpr size_t kIndexFill = 2;  // an index keeps at least this many slots per entry
// A power of two, and so is every doubling of it: the probes reduce a hash with `hash & (size -
// 1)`, which covers all slots only for such sizes.
constexpr size_t kIndexMinimum = 8;

// Whether a caller's text equals a stored name: an inline loop, cheaper than
// a strcmp call for the short names of the hot path.
bool SameName(const char* text, const SharedText& name) {
    // Both texts end in a zero byte, and the loop relies on it. A name that is only the start of
    // the other differs at its terminator, so "ab" and "abc" are unequal. The caller's text must
    // not be null.
    const char* stored = name.c_str();
    while (*text == *stored) {
        if (*text == '\0') return true;
        ++text;
        ++stored;
    }
    return false;
}

// Hashes the address, not the characters. The product gathers differences between nearby addresses
// in its high bits, while zero low bits of aligned pointers stay zero; KeyCache::Find therefore
// takes its row number from the top bits.
uint64_t PointerHash(const char* p) {
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;  // 2^64 / golden ratio
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) * kGolden;
}

// Found key of a value call, with the data set it belongs to.
struct Target {
    DataSet* data = nullptr;
    // Both pointers lead into the sets the data set has at the moment and own nothing. They no
    // longer name its set and key once DataSet::Own has replaced shared sets by clones.
    Set* set = nullptr;
    Key* key = nullptr;
};

// Resolves handle, set and key in this order and records the first failure only; after false the
// target may be partly filled and must not be used. Getters come through here too, and the name
// lookups update the data set's remembered set and key cache even then.
bool LookUpKey(int h, const char* set, const char* key, const char* function, Target* target) {
    target->data = LookUpDataSet(h, function);
    if (target->data == nullptr) return false;
    target->set = LookUpSet(target->data, set, function);
    if (target->set == nullptr) return false;
    if (key == nullptr) return Fail(KOR_ERR_ARGUMENT, function, "key name is null");
    target->key = target->data->FindKey(target->set, key);
    if (target->key == nullptr)
        return Fail(KOR_ERR_NOT_FOUND, function, "set '%s' of data set '%s' has no key '%s'", set,
                    target->data->name.c_str(), key);
    return true;
}

// Gives `data` sets of its own when it shares them, so that a change goes
// to it alone. Its sets and keys are new objects then: a caller looks its
// target up again.
bool OwnSets(DataSet* data, const char* function) {
    // Own allocates the clones and may throw. Its callers run outside any Guarded body, so the
    // exception has to become a recorded failure here, before it reaches an extern "C" function.
    return Guarded(function, [&] {
               data->Own();
               return 1;
           }) != 0;
}

// LookUpKey for a call that changes the key: the data set gets sets of its
// own first when it shares them.
bool LookUpKeyToChange(int h, const char* set, const char* key, const char* function, Target* target) {
    if (!LookUpKey(h, set, key, function, target)) return false;
    // The usual case: nobody else holds these sets, so the first lookup already points at objects
    // that may be written.
    if (!target->data->sets.Shared()) return true;
    // The first lookup found a key in the shared sets, which now belong to the other holders
    // alone. Writing through it would change their value and not this data set's, hence the second
    // lookup.
    return OwnSets(target->data, function) && LookUpKey(h, set, key, function, target);
}

// Meant for long and double keys only: any type other than long gets the message for a double key.
// Like the other failure helpers it hands on the 0 that Fail returns, so a caller can return it
// directly.
int NotANumber(const char* function, const Key& key, const char* text) {
    if (key.type == KOR_TYPE_LONG)
        return Fail(KOR_ERR_CONVERSION, function,
                    "key '%s' is a long key and '%s' is not a whole decimal number in 32-bit range", key.name.c_str(),
                    text);
    return Fail(KOR_ERR_CONVERSION, function, "key '%s' is a double key and '%s' is not a finite decimal number",
                key.name.c_str(), text);
}

// Quotes the key's text, so it fits only text and date keys; a long or double key keeps its value
// in another field.
int TextNotANumber(const char* function, const Key& key, const char* wanted) {
    return Fail(KOR_ERR_CONVERSION, function, "key '%s' holds '%s', which is not %s", key.name.c_str(),
                key.text.c_str(), wanted);
}

}  // namespace

// ---- NameIndex --------------------------------------------------------------

void NameIndex::Reserve(size_t count) {
    // `count` is the total number of entries the index is to hold, not the number to be added.
    if (count == 0) return;
    // Starting at the present size means that the table never shrinks, and that a call with enough
    // slots already ends below without allocating.
    size_t wanted = slots_.size() < kIndexMinimum ? kIndexMinimum : slots_.size();
    while (wanted < count * kIndexFill) wanted *= 2;
    if (wanted == slots_.size()) return;
    // The new table is filled completely before the swap, so a failed allocation leaves the old
    // index usable.
    std::vector<Slot> grown(wanted);
    const size_t mask = wanted - 1;
    for (const Slot& slot : slots_) {
        if (slot.position == kEmpty) continue;
        // A slot keeps only the low 32 bits of its hash. They give the same start slot as the full
        // hash as long as the mask fits in 32 bits, so growing needs no names and hashes nothing
        // again.
        size_t i = static_cast<size_t>(slot.hash) & mask;
        while (grown[i].position != kEmpty) i = (i + 1) & mask;
        grown[i] = slot;
    }
    slots_.swap(grown);
}

// Needs a preceding Reserve for the new total: with no slots the mask would wrap around to its
// largest value, and with no free slot the probe would not end. It does not look for duplicates
// either; the create functions check the name first.
void NameIndex::Insert(uint64_t hash, uint32_t position) noexcept {
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (slots_[i].position != kEmpty) i = (i + 1) & mask;
    slots_[i].hash = static_cast<uint32_t>(hash);
    slots_[i].position = position;
    ++count_;
}

// ---- Set and DataSet lookups -------------------------------------------------

int Set::KeyPosition(std::string_view name) const {
    // The index stores hashes and positions but no names, so it asks this lambda for the name at a
    // candidate position. A negative result means that there is no such key.
    return index.Find(name, NameHash(name), [this](uint32_t i) { return keys[i]->name.view(); });
}

// The returned pointer stays good when more keys are added: growing the vector moves the owning
// pointers, not the keys they point to.
Key* Set::FindKey(std::string_view name) const {
    const int position = KeyPosition(name);
    return position < 0 ? nullptr : keys[static_cast<size_t>(position)].get();
}

Key* Set::AddKey(std::unique_ptr<Key> key) {
    // Room in the vector and in the index is made before either is touched. A failure here leaves
    // both as they were, and a key can't end up in the list without being found by name.
    GrowFor(&keys, 1);
    index.Reserve(keys.size() + 1);
    // Taken before the push, since `key` is null once it has been moved into the vector.
    const uint64_t hash = NameHash(key->name);
    keys.push_back(std::move(key));
    index.Insert(hash, static_cast<uint32_t>(keys.size() - 1));
    return keys.back().get();
}

// A deep copy: the keys are new objects, so changing one does not touch the original. Order is
// kept, which is what lets the index be copied as it is and lets callers find a set or key again
// by its position.
std::unique_ptr<Set> Set::Clone() const {
    auto copy = std::make_unique<Set>();
    copy->name = name;
    copy->description = description;
    copy->rules = rules;
    copy->keys.reserve(keys.size());
    for (const auto& key : keys) copy->keys.push_back(std::make_unique<Key>(*key));
    copy->index = index;  // the same names at the same positions
    return copy;
}

// A list without a body reads as an empty one, so callers can ask for size and walk it without a
// check of their own.
const SetList::Sets& SetList::Items() const noexcept {
    static const Sets kNone;
    return body_ != nullptr ? body_->sets : kNone;
}

int SetList::Position(std::string_view name) const {
    if (body_ == nullptr) return -1;
    return body_->index.Find(name, NameHash(name), [this](uint32_t i) { return body_->sets[i]->name.view(); });
}

void SetList::Share(const SetList& other) noexcept {
    // The new reference is taken before the old body is dropped, so sharing a body this list has
    // already does not lose it in between. Relaxed order is enough because `other` holds a
    // reference throughout.
    if (other.body_ != nullptr) other.body_->refs.fetch_add(1, std::memory_order_relaxed);
    Drop(body_);
    body_ = other.body_;
}

// Makes the body writable for this list alone. True means that the sets were replaced by clones
// and pointers to the former ones are out of date; a newly made empty body returns false, as there
// was no set to point to.
bool SetList::Own() {
    if (body_ == nullptr) {
        body_ = new Body;
        return false;
    }
    // A count of 1 means that this list is the only holder and may write in place without cloning.
    if (body_->refs.load(std::memory_order_acquire) == 1) return false;
    // The clones are complete before the old body is let go. If an allocation throws midway, the
    // unique_ptr frees the partial copy and the list still shares its old sets.
    auto fresh = std::make_unique<Body>();
    fresh->sets.reserve(body_->sets.size());
    for (const auto& set : body_->sets) fresh->sets.push_back(set->Clone());
    fresh->index = body_->index;
    Drop(body_);
    body_ = fresh.release();
    return true;
}

// Needs a body, so Own has to come first. The index is told the total: with 3 sets and 2 more to
// come it reserves for 5.
void SetList::Reserve(size_t more) {
    GrowFor(&body_->sets, more);
    body_->index.Reserve(body_->sets.size() + more);
}

// Can be noexcept only because Reserve has made the room already: neither the push nor the insert
// has to allocate. The set's name must be new to the list, since nothing here checks it.
Set* SetList::AddReserved(std::unique_ptr<Set> set) noexcept {
    const uint64_t hash = NameHash(set->name);
    body_->sets.push_back(std::move(set));
    body_->index.Insert(hash, static_cast<uint32_t>(body_->sets.size() - 1));
    return body_->sets.back().get();
}

Set* SetList::Add(std::unique_ptr<Set> set) {
    Reserve(1);
    return AddReserved(std::move(set));
}

// Finds a key by the address of the caller's name, which pays off for string literals and other
// names passed again from the same place. An address alone proves nothing, so a hit counts only
// when the set matches too and the characters still equal the key's name. Anything else goes
// through the set's index.
Key* KeyCache::Find(Set* set, const char* name) {
    Row& row = rows_[PointerHash(name) >> (64 - kRowBits)];
    Entry* stale = nullptr;  // the entry of this pointer and set, whose buffer now holds another name
    for (Entry& entry : row) {
        // The set is part of the match because one literal, say "Width", may be used for keys of
        // several sets; each set then has an entry of its own.
        if (entry.name == name && entry.set == set) {
            if (SameName(name, entry.key->name)) return entry.key;
            stale = &entry;
            break;
        }
    }
    Key* key = set->FindKey(std::string_view(name));
    // Misses are not remembered, so a key created later under this name is found at once. A stale
    // entry may stay, as its name is compared again at the next use.
    if (key == nullptr) return nullptr;
    if (stale != nullptr) {
        // Reusing the entry keeps at most one for each pair of address and set. A buffer refilled
        // in a loop therefore does not push the other entries out of the row.
        stale->key = key;
    } else {
        // The newest entry goes to the front and the last one falls out. A hit does not move its
        // entry, so the row is ordered by insertion and not by use.
        for (size_t way = kWays - 1; way > 0; --way) row[way] = row[way - 1];
        row[0] = Entry{name, set, key};
    }
    return key;
}

Set* DataSet::FindSet(std::string_view wanted) const {
    const int position = sets.Position(wanted);
    return position < 0 ? nullptr : sets[static_cast<size_t>(position)].get();
}

Set* DataSet::FindSet(const char* wanted) {
    // The same address may hold another text by now, so the characters are compared as well.
    // `wanted` must not be null: before the first successful lookup it would equal the null
    // lastName_, and lastSet_ would be followed. LookUpSet checks this.
    if (wanted == lastName_ && SameName(wanted, lastSet_->name)) return lastSet_;
    Set* set = FindSet(std::string_view(wanted));
    if (set != nullptr) {
        // Only a set that was found is remembered, so lastSet_ is valid whenever lastName_ is not
        // null. Adding sets does not move it, because the list holds them by pointer.
        lastName_ = wanted;
        lastSet_ = set;
    }
    return set;
}

Key* DataSet::FindKey(Set* set, const char* wanted) {
    if (keyCache_ == nullptr) {
        // A data set whose keys are looked up a few times (one read of its
        // description) does not pay for a cache.
        if (uncachedLookups_ < kLookupsBeforeCache) {
            ++uncachedLookups_;
            return set->FindKey(std::string_view(wanted));
        }
        // The cache is only a shortcut, so running out of memory here is no error: the lookup
        // falls back to the index, and the next one tries again.
        keyCache_.reset(new (std::nothrow) KeyCache);
        if (keyCache_ == nullptr) return set->FindKey(std::string_view(wanted));
    }
    return keyCache_->Find(set, wanted);
}

// The one way to take sets for writing that also keeps the lookups right. After cloning, the
// remembered set and the cached keys would still lead to the old objects, which other data sets
// may be using. The new cache is built at the next key lookup if there was one before, as the
// count of uncached lookups is kept.
void DataSet::Own() {
    if (!sets.Own()) return;
    lastName_ = nullptr;
    lastSet_ = nullptr;
    keyCache_.reset();
}

Set* DataSet::AddSet(std::unique_ptr<Set> set) { return sets.Add(std::move(set)); }

// ---- Values -------------------------------------------------------------------

bool IsKeyType(int type) {
    return type == KOR_TYPE_TEXT || type == KOR_TYPE_LONG || type == KOR_TYPE_DOUBLE || type == KOR_TYPE_DATE;
}

// The view points into `scratch` for number keys and into the key itself for text and date keys.
// It is good only while both live and the key is unchanged. `scratch` needs kNumberTextCapacity
// bytes.
std::string_view KeyText(const Key& key, char* scratch) {
    switch (key.type) {
        case KOR_TYPE_LONG: return {scratch, FormatLong(key.number, scratch)};
        case KOR_TYPE_DOUBLE: return {scratch, FormatDouble(key.real, scratch)};
        default: return key.text;
    }
}

// Fails only for a text or date key whose text is no finite number; GetDoubleValue relies on this
// when it quotes the text in its message.
bool KeyNumber(const Key& key, double* value) {
    switch (key.type) {
        case KOR_TYPE_LONG: *value = key.number; return true;
        case KOR_TYPE_DOUBLE: *value = key.real; return true;
        default: return ParseDouble(key.text, value);
    }
}

// Fills only the value field of the new type and the type itself; name and description of `to` are
// left alone. After false the type of `to` is unchanged, but its value should not be relied on.
bool ConvertValue(const Key& from, int type, Key* to) {
    char scratch[kNumberTextCapacity];
    switch (type) {
        case KOR_TYPE_TEXT:
        case KOR_TYPE_DATE: to->text.assign(KeyText(from, scratch)); break;
        case KOR_TYPE_LONG:
            if (from.type == KOR_TYPE_LONG) {
                to->number = from.number;
            } else if (from.type == KOR_TYPE_DOUBLE) {
                // Only whole numbers within int32 pass: 7.0 becomes 7, while 2.5 and 3000000000.0
                // fail. Nothing is rounded or cut off.
                if (!DoubleToLong(from.real, &to->number)) return false;
            } else if (!ParseLong(from.text, &to->number)) {
                return false;
            }
            break;
        case KOR_TYPE_DOUBLE:
            if (from.type == KOR_TYPE_LONG) {
                to->real = from.number;
            } else if (from.type == KOR_TYPE_DOUBLE) {
                to->real = from.real;
            } else if (!ParseDouble(from.text, &to->real)) {
                return false;
            }
            break;
        default: return false;
    }
    to->type = type;
    return true;
}

int HandOutText(std::string_view text, char** out, int* length, const char* function) {
    // The length goes out as an int, so a longer text could not be reported correctly.
    if (text.size() > static_cast<size_t>(INT_MAX))
        return Fail(KOR_ERR_ARGUMENT, function, "a text of %zu bytes is too long to hand out", text.size());
    // The caller gets a buffer of its own, independent of later changes to the key. The extra byte
    // is for the terminator, which `length` does not count: "abc" takes 4 bytes and reports 3.
    char* copy = static_cast<char*>(RFRealloc(nullptr, text.size() + 1, 0));
    if (copy == nullptr) return 0;  // RFRealloc recorded KOR_ERR_MEMORY
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    *out = copy;
    if (length != nullptr) *length = static_cast<int>(text.size());
    return 1;
}

DataSet* LookUpDataSet(int handle, const char* function) {
    DataSet* data = Registry::Get<DataSet>(handle, HandleKind::kDataSet);
    if (data == nullptr) Fail(KOR_ERR_HANDLE, function, "handle %d is not a live data set", handle);
    return data;
}

Set* LookUpSet(DataSet* data, const char* set, const char* function) {
    if (set == nullptr) {
        Fail(KOR_ERR_ARGUMENT, function, "set name is null");
        return nullptr;
    }
    // The overload for a C string, which remembers the last set found; repeated calls with the
    // same name pointer skip the index.
    Set* found = data->FindSet(set);
    if (found == nullptr) Fail(KOR_ERR_NOT_FOUND, function, "data set '%s' has no set '%s'", data->name.c_str(), set);
    return found;
}

}  // namespace kor

using kor::DataSet;
using kor::Fail;
using kor::Guarded;
using kor::HandleKind;
using kor::Key;
using kor::Registry;
using kor::Set;
using kor::Target;

// ---- Building ------------------------------------------------------------------

extern "C" int RFMultiSetDataCreate(const char* name) {
    static const char* const kFunction = "RFMultiSetDataCreate";
    if (name == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "data set name is null");
    return Guarded(kFunction, [&] {
        // The unique_ptr keeps ownership until the registry has accepted the object, so each
        // failure before that frees it.
        auto data = std::make_unique<DataSet>();
        data->name = name;
        const int handle = kor::Registry::Add(data.get(), kor::HandleKind::kDataSet);
        if (handle == 0) return Fail(KOR_ERR_MEMORY, kFunction, "no handle is free for data set '%s'", name);
        data.release();  // the registry owns it now
        return handle;
    });
}

extern "C" int RFMultiSetDataCopy(int h, const char* name) {
    static const char* const kFunction = "RFMultiSetDataCopy";
    const DataSet* source = kor::LookUpDataSet(h, kFunction);
    if (source == nullptr) return 0;
    if (name == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "data set name is null");
    return Guarded(kFunction, [&] {
        auto copy = std::make_unique<DataSet>();
        copy->name = name;
        // The copy starts with the source's change mark; from then on the two marks are
        // independent. Sharing the sets makes the copy cheap whatever their number, and the first
        // change to either data set pays for the clones.
        copy->changed = source->changed;
        copy->sets.Share(source->sets);  // until one of them changes
        const int handle = kor::Registry::Add(copy.get(), kor::HandleKind::kDataSet);
        if (handle == 0) return Fail(KOR_ERR_MEMORY, kFunction, "no handle is free for data set '%s'", name);
        copy.release();  // the registry owns it now
        return handle;
    });
}

extern "C" int RFMultiSetDataCreateSet(int h, const char* set, const char* description) {
    static const char* const kFunction = "RFMultiSetDataCreateSet";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (set == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "set name is null");
    if (description == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "description of set '%s' is null", set);
    // Checked before Own, so a refused call does not clone shared sets. The string_view overload
    // leaves the remembered set alone.
    if (data->FindSet(std::string_view(set)) != nullptr)
        return Fail(KOR_ERR_EXISTS, kFunction, "data set '%s' has a set '%s' already", data->name.c_str(), set);
    return Guarded(kFunction, [&] {
        auto fresh = std::make_unique<Set>();
        fresh->name = set;
        fresh->description = description;
        // Must come before AddSet: it provides the body that a new data set does not have yet, and
        // it keeps the new set out of data sets that share the old body. The new set is built
        // first, so that a failure there changes nothing.
        data->Own();
        data->AddSet(std::move(fresh));
        return 1;
    });
}

extern "C" int RFMultiSetDataCreateKey(int h, const char* set, const char* key, const char* description) {
    static const char* const kFunction = "RFMultiSetDataCreateKey";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    Set* found = kor::LookUpSet(data, set, kFunction);
    if (found == nullptr) return 0;
    if (key == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "key name is null");
    if (description == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "description of key '%s' is null", key);
    if (found->FindKey(std::string_view(key)) != nullptr)
        return Fail(KOR_ERR_EXISTS, kFunction, "set '%s' has a key '%s' already", set, key);
    return Guarded(kFunction, [&] {
        auto fresh = std::make_unique<Key>();
        fresh->name = key;
        fresh->description = description;
        // `found` may belong to the shared sets, which Own replaces. The position is the same in
        // the clones, so it is noted first and used afterwards to reach the set that may be
        // changed.
        const int position = data->sets.Position(found->name);
        data->Own();
        data->sets[static_cast<size_t>(position)]->AddKey(std::move(fresh));
        return 1;
    });
}

extern "C" int RFMultiSetDataSetType(int h, const char* set, const char* key, int type) {
    static const char* const kFunction = "RFMultiSetDataSetType";
    Target t;
    if (!kor::LookUpKeyToChange(h, set, key, kFunction, &t)) return 0;
    if (!kor::IsKeyType(type))
        return Fail(KOR_ERR_ARGUMENT, kFunction, "type %d of key '%s' is not 1, 2, 3 or 5", type, key);
    // Without this a conversion to the same type would run for nothing.
    if (t.key->type == type) return 1;
    return Guarded(kFunction, [&] {
        Key converted;
        // Converts into a separate key, so the old value is still whole if an allocation fails.
        // Text "12" becomes the long 12; text "abc" does not convert, and the reset below discards
        // whatever the attempt left behind.
        if (!kor::ConvertValue(*t.key, type, &converted)) {
            converted = Key{};
            converted.type = type;
        }
        // Only type and value are taken over, since `converted` has neither name nor description.
        // Moving the text also clears the old one when the new type is a number.
        t.key->type = type;
        t.key->text = std::move(converted.text);
        t.key->number = converted.number;
        t.key->real = converted.real;
        return 1;
    });
}

extern "C" int RFMultiSetDataSetValidateHandle(int h, const char* set, int rules) {
    static const char* const kFunction = "RFMultiSetDataSetValidateHandle";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    Set* found = kor::LookUpSet(data, set, kFunction);
    if (found == nullptr) return 0;
    // 0 takes the rules away from the set and needs no lookup; any other value must be a live
    // handle of the rules kind.
    if (rules != 0 && Registry::Find(rules, HandleKind::kRules) == nullptr)
        return Fail(KOR_ERR_HANDLE, kFunction, "handle %d is not live validation rules", rules);
    // Nothing would change, so shared sets stay shared.
    if (found->rules == rules) return 1;
    return Guarded(kFunction, [&] {
        const int position = data->sets.Position(found->name);
        data->Own();
        data->sets[static_cast<size_t>(position)]->rules = rules;
        return 1;
    });
}

// ---- Values --------------------------------------------------------------------
// Each value call finds its key, by name or by position, and then runs one
// of these bodies; messages name the key by its stored name.

namespace kor {
namespace {

// The counterpart of LookUpKey by position: no names, no hashing and no cache, just two range
// checks. The target it fills is used by the same value bodies.
bool LookUpKeyAt(int h, int setIndex, int keyIndex, const char* function, Target* target) {
    target->data = LookUpDataSet(h, function);
    if (target->data == nullptr) return false;
    DataSet& data = *target->data;
    // The sign is tested first, as a negative index turned into size_t would become a huge number.
    if (setIndex < 0 || static_cast<size_t>(setIndex) >= data.sets.size())
        return Fail(KOR_ERR_ARGUMENT, function, "set index %d is out of range: data set '%s' has %zu sets", setIndex,
                    data.name.c_str(), data.sets.size());
    target->set = data.sets[static_cast<size_t>(setIndex)].get();
    if (keyIndex < 0 || static_cast<size_t>(keyIndex) >= target->set->keys.size())
        return Fail(KOR_ERR_ARGUMENT, function, "key index %d is out of range: set '%s' has %zu keys", keyIndex,
                    target->set->name.c_str(), target->set->keys.size());
    target->key = target->set->keys[static_cast<size_t>(keyIndex)].get();
    return true;
}

// LookUpKeyAt for a call that changes the key (see LookUpKeyToChange).
bool LookUpKeyAtToChange(int h, int setIndex, int keyIndex, const char* function, Target* target) {
    if (!LookUpKeyAt(h, setIndex, keyIndex, function, target)) return false;
    if (!target->data->sets.Shared()) return true;
    // The clones keep the order of sets and keys, so the same two indexes lead to the same key in
    // the new objects.
    return OwnSets(target->data, function) && LookUpKeyAt(h, setIndex, keyIndex, function, target);
}

// Stores `length` bytes of `text` as the key's text, reusing its capacity;
// a failed allocation is a KOR_ERR_MEMORY failure of `function`.
int AssignKeyText(Key& k, const char* text, size_t length, const char* function) {
    return Guarded(function, [&] {
        k.text.assign(text, length);
        return 1;
    });
}

// The target must come from one of the ...ToChange lookups; a key from a plain lookup may be
// shared with other data sets.
int SetStringValue(const Target& t, const char* text, const char* function) {
    Key& k = *t.key;
    if (text == nullptr) return Fail(KOR_ERR_ARGUMENT, function, "text for key '%s' is null", k.name.c_str());
    switch (k.type) {
        case KOR_TYPE_LONG: {
            // Parsed into a local first, so a text that is no number leaves the stored value as it
            // was.
            int32_t value = 0;
            if (!ParseLong(text, &value)) return NotANumber(function, k, text);
            k.number = value;
            break;
        }
        case KOR_TYPE_DOUBLE: {
            double value = 0.0;
            if (!ParseDouble(text, &value)) return NotANumber(function, k, text);
            k.real = value;
            break;
        }
        default:
            // Text and date keys take the text as it is; no date format is checked here.
            if (!AssignKeyText(k, text, std::strlen(text), function)) return 0;
    }
    // Reached only after the value was stored. Storing an equal value counts as a change too,
    // since nothing is compared.
    t.data->changed = true;
    return 1;
}

int SetLongValue(const Target& t, int value, const char* function) {
    Key& k = *t.key;
    switch (k.type) {
        case KOR_TYPE_LONG: k.number = value; break;
        // Exact for every int, because a double represents all 32-bit integers.
        case KOR_TYPE_DOUBLE: k.real = value; break;
        default: {
            char digits[kNumberTextCapacity];
            const size_t length = FormatLong(value, digits);
            if (!AssignKeyText(k, digits, length, function)) return 0;
        }
    }
    t.data->changed = true;
    return 1;
}

int SetDoubleValue(const Target& t, double value, const char* function) {
    Key& k = *t.key;
    // Tested before the type is looked at, so infinities and NaN are refused for text keys as well
    // and a double key stays finite.
    if (!std::isfinite(value))
        return Fail(KOR_ERR_CONVERSION, function, "key '%s' cannot take %g: not a finite number", k.name.c_str(),
                    value);
    switch (k.type) {
        case KOR_TYPE_LONG:
            if (!DoubleToLong(value, &k.number))
                return Fail(KOR_ERR_CONVERSION, function,
                            "key '%s' is a long key and %.17g is not a whole number in 32-bit range", k.name.c_str(),
                            value);
            break;
        case KOR_TYPE_DOUBLE: k.real = value; break;
        default: {
            char digits[kNumberTextCapacity];
            const size_t length = FormatDouble(value, digits);
            if (!AssignKeyText(k, digits, length, function)) return 0;
        }
    }
    t.data->changed = true;
    return 1;
}

int GetStringValue(const Target& t, char** text, int* length, const char* function) {
    if (text == nullptr) return Fail(KOR_ERR_ARGUMENT, function, "text address is null");
    // Lives until HandOutText has made its copy, which is why the view from KeyText may point into
    // it.
    char scratch[kNumberTextCapacity];
    return HandOutText(KeyText(*t.key, scratch), text, length, function);
}

int GetLongValue(const Target& t, int* value, const char* function) {
    if (value == nullptr) return Fail(KOR_ERR_ARGUMENT, function, "value address is null");
    const Key& k = *t.key;
    // The result goes through a local, so the caller's variable is written only on success.
    int32_t result = 0;
    switch (k.type) {
        case KOR_TYPE_LONG: result = k.number; break;
        case KOR_TYPE_DOUBLE:
            if (!DoubleToLong(k.real, &result))
                return Fail(KOR_ERR_CONVERSION, function,
                            "key '%s' holds %.17g, which is not a whole number in 32-bit range", k.name.c_str(),
                            k.real);
            break;
        default:
            if (!ParseLong(k.text, &result))
                return TextNotANumber(function, k, "a whole decimal number in 32-bit range");
    }
    *value = result;
    return 1;
}

int GetDoubleValue(const Target& t, double* value, const char* function) {
    if (value == nullptr) return Fail(KOR_ERR_ARGUMENT, function, "value address is null");
    double result = 0.0;
    if (!KeyNumber(*t.key, &result)) return TextNotANumber(function, *t.key, "a finite decimal number");
    *value = result;
    return 1;
}

}  // namespace
}  // namespace kor

extern "C" int RFMultiSetDataSetString(int h, const char* set, const char* key, const char* text) {
    static const char* const kFunction = "RFMultiSetDataSetString";
    Target t;
    return kor::LookUpKeyToChange(h, set, key, kFunction, &t) ? kor::SetStringValue(t, text, kFunction) : 0;
}

extern "C" int RFMultiSetDataSetLong(int h, const char* set, const char* key, int value) {
    static const char* const kFunction = "RFMultiSetDataSetLong";
    Target t;
    return kor::LookUpKeyToChange(h, set, key, kFunction, &t) ? kor::SetLongValue(t, value, kFunction) : 0;
}

extern "C" int RFMultiSetDataSetDouble(int h, const char* set, const char* key, double value) {
    static const char* const kFunction = "RFMultiSetDataSetDouble";
    Target t;
    return kor::LookUpKeyToChange(h, set, key, kFunction, &t) ? kor::SetDoubleValue(t, value, kFunction) : 0;
}

extern "C" int RFMultiSetDataGetString(int h, const char* set, const char* key, char** text, int* length) {
    static const char* const kFunction = "RFMultiSetDataGetString";
    Target t;
    return kor::LookUpKey(h, set, key, kFunction, &t) ? kor::GetStringValue(t, text, length, kFunction) : 0;
}

extern "C" int RFMultiSetDataGetLong(int h, const char* set, const char* key, int* value) {
    static const char* const kFunction = "RFMultiSetDataGetLong";
    Target t;
    return kor::LookUpKey(h, set, key, kFunction, &t) ? kor::GetLongValue(t, value, kFunction) : 0;
}

extern "C" int RFMultiSetDataGetDouble(int h, const char* set, const char* key, double* value) {
    static const char* const kFunction = "RFMultiSetDataGetDouble";
    Target t;
    return kor::LookUpKey(h, set, key, kFunction, &t) ? kor::GetDoubleValue(t, value, kFunction) : 0;
}

// ---- Values by position ---------------------------------------------------------

extern "C" int RFMultiSetDataGetKeyIndex(int h, const char* set, const char* key, int* setIndex, int* keyIndex) {
    // Turns names into the two positions the ...At calls take, so that a caller can resolve them
    // once. New sets and keys go to the end and clones keep the order, so positions stay valid
    // through such changes.
    static const char* const kFunction = "RFMultiSetDataGetKeyIndex";
    Target t;
    if (!kor::LookUpKey(h, set, key, kFunction, &t)) return 0;
    if (setIndex == nullptr || keyIndex == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "index address is null");
    const DataSet& data = *t.data;
    // The lookup gives pointers, so the positions are found by comparing addresses. Neither loop
    // has a bound: both end because the target was just found in this very data set.
    size_t s = 0;
    while (data.sets[s].get() != t.set) ++s;
    size_t k = 0;
    while (t.set->keys[k].get() != t.key) ++k;
    *setIndex = static_cast<int>(s);
    *keyIndex = static_cast<int>(k);
    return 1;
}

extern "C" int RFMultiSetDataSetStringAt(int h, int setIndex, int keyIndex, const char* text) {
    static const char* const kFunction = "RFMultiSetDataSetStringAt";
    Target t;
    return kor::LookUpKeyAtToChange(h, setIndex, keyIndex, kFunction, &t) ? kor::SetStringValue(t, text, kFunction) : 0;
}

extern "C" int RFMultiSetDataSetLongAt(int h, int setIndex, int keyIndex, int value) {
    static const char* const kFunction = "RFMultiSetDataSetLongAt";
    Target t;
    return kor::LookUpKeyAtToChange(h, setIndex, keyIndex, kFunction, &t) ? kor::SetLongValue(t, value, kFunction) : 0;
}

extern "C" int RFMultiSetDataSetDoubleAt(int h, int setIndex, int keyIndex, double value) {
    static const char* const kFunction = "RFMultiSetDataSetDoubleAt";
    Target t;
    return kor::LookUpKeyAtToChange(h, setIndex, keyIndex, kFunction, &t) ? kor::SetDoubleValue(t, value, kFunction)
                                                                          : 0;
}

extern "C" int RFMultiSetDataGetStringAt(int h, int setIndex, int keyIndex, char** text, int* length) {
    static const char* const kFunction = "RFMultiSetDataGetStringAt";
    Target t;
    return kor::LookUpKeyAt(h, setIndex, keyIndex, kFunction, &t) ? kor::GetStringValue(t, text, length, kFunction) : 0;
}

extern "C" int RFMultiSetDataGetLongAt(int h, int setIndex, int keyIndex, int* value) {
    static const char* const kFunction = "RFMultiSetDataGetLongAt";
    Target t;
    return kor::LookUpKeyAt(h, setIndex, keyIndex, kFunction, &t) ? kor::GetLongValue(t, value, kFunction) : 0;
}

extern "C" int RFMultiSetDataGetDoubleAt(int h, int setIndex, int keyIndex, double* value) {
    static const char* const kFunction = "RFMultiSetDataGetDoubleAt";
    Target t;
    return kor::LookUpKeyAt(h, setIndex, keyIndex, kFunction, &t) ? kor::GetDoubleValue(t, value, kFunction) : 0;
}

// ---- References and change marks ----------------------------------------------

extern "C" int RFMultiSetDataAddRef(int h) { return kor::Registry::AddRef(h, kor::HandleKind::kDataSet); }

extern "C" int RFMultiSetDataRelease(int h) {
    // The kind is checked along with the handle, so a live handle of another kind does not lose a
    // reference here.
    if (kor::Registry::Release(h, kor::HandleKind::kDataSet) != 0) return 1;
    // A live handle of another kind is a caller's mistake worth a record; a
    // handle that is not live (0, or released) leaves the record alone.
    if (const char* kind = kor::LiveKindName(h))
        return Fail(KOR_ERR_HANDLE, "RFMultiSetDataRelease", "handle %d is a %s handle, not a data set", h, kind);
    return 0;
}

extern "C" int RFMultiSetDataModified(int h, int* state) {
    static const char* const kFunction = "RFMultiSetDataModified";
    constexpr int kClear = -1;
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (state == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "state address is null");
    // `state` is read before it is written, so the caller has to set it. With -1 the mark is
    // cleared and nothing is written back; any other value asks for the mark. After a successful
    // set, a query gives 1; after a clearing call, the next query gives 0.
    if (*state == kClear) {
        data->changed = false;
    } else {
        *state = data->changed ? 1 : 0;
    }
    return 1;
}

// ---- Walking -------------------------------------------------------------------

extern "C" int RFMultiSetDataGetName(int h, const char** name) {
    // Hands out the stored name itself, not a copy as the text getters do. The caller must not
    // free it or use it after the data set is gone.
    static const char* const kFunction = "RFMultiSetDataGetName";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (name == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "name address is null");
    *name = data->name.c_str();
    return 1;
}

extern "C" int RFMultiSetDataGetSetCount(int h, int* count) {
    static const char* const kFunction = "RFMultiSetDataGetSetCount";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (count == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "count address is null");
    *count = static_cast<int>(data->sets.size());
    return 1;
}

extern "C" int RFMultiSetDataGetSetName(int h, int index, const char** set) {
    static const char* const kFunction = "RFMultiSetDataGetSetName";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (set == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "name address is null");
    // A walk runs from 0 to the count less one, in the order of creation. These indexes are the
    // set positions that the ...At calls take.
    if (index < 0 || static_cast<size_t>(index) >= data->sets.size())
        return Fail(KOR_ERR_ARGUMENT, kFunction, "set index %d is out of range: data set '%s' has %zu sets", index,
                    data->name.c_str(), data->sets.size());
    *set = data->sets[static_cast<size_t>(index)]->name.c_str();
    return 1;
}

extern "C" int RFMultiSetDataGetKeyCount(int h, const char* set, int* count) {
    static const char* const kFunction = "RFMultiSetDataGetKeyCount";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    // Keys are counted per set, named by its text; a name from RFMultiSetDataGetSetName can be
    // passed straight on.
    Set* found = kor::LookUpSet(data, set, kFunction);
    if (found == nullptr) return 0;
    if (count == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "count address is null");
    *count = static_cast<int>(found->keys.size());
    return 1;
}

extern "C" int RFMultiSetDataGetKeyName(int h, const char* set, int index, const char** key) {
    static const char* const kFunction = "RFMultiSetDataGetKeyName";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    Set* found = kor::LookUpSet(data, set, kFunction);
    if (found == nullptr) return 0;
    if (key == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "name address is null");
    // Checked against the keys of this set only. The index is the key position for the ...At
    // calls, counted from 0 within each set.
    if (index < 0 || static_cast<size_t>(index) >= found->keys.size())
        return Fail(KOR_ERR_ARGUMENT, kFunction, "key index %d is out of range: set '%s' has %zu keys", index, set,
                    found->keys.size());
    *key = found->keys[static_cast<size_t>(index)]->name.c_str();
    return 1;
}

extern "C" int RFMultiSetDataGetType(int h, const char* set, const char* key, int* type) {
    static const char* const kFunction = "RFMultiSetDataGetType";
    Target t;
    if (!kor::LookUpKey(h, set, key, kFunction, &t)) return 0;
    if (type == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "type address is null");
    *type = t.key->type;
    return 1;
}

// Counts the references to the handle's data set, not how many data sets share its sets. Other
// threads may add or release references meanwhile, so the number is a snapshot and no basis for
// deciding on ownership.
extern "C" int RFMultiSetDataGetRefCount(int h, int* count) {
    static const char* const kFunction = "RFMultiSetDataGetRefCount";
    DataSet* data = kor::LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (count == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "count address is null");
    *count = data->refs.load(std::memory_order_relaxed);
    return 1;
}
