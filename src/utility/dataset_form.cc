// The serialised form of a keyed data set (RFMultiSetDataSerialise).
//
// Byte grammar, little-endian throughout:
//
//   form      = magic version flags length body checksum
//   magic     = "KMSD"                      4 bytes: 4B 4D 53 44
//   version   = uint16                      1
//   flags     = uint16                      0
//   length    = uint32                      B, the bytes of body
//   body      = text(data set name) uint32(set count) set*
//   set       = text(name) text(description) uint32(key count) key*
//   key       = text(name) text(description) uint8(type) value
//   value     = text                        type 1 (text) and 5 (date)
//             | int32                       type 2 (long)
//             | float64                     type 3 (double, IEEE 754, finite)
//   text      = uint32(n) n bytes           no zero byte among them
//   checksum  = uint32                      CRC-32C of magic through body
//
// A form is 16 + B bytes. Sets and keys appear in creation order; names are
// unique within the data set (sets) and within their set (keys). The form
// carries no rules handles: those belong to the process that attached them.
//
// Writing builds the whole form in memory and puts it with one PutBytes.
// Reading checks the head, that the claimed length fits in the stream
// before anything is allocated for it, and the checksum before it parses;
// every count is checked against the bytes left before room is reserved.
// Only a form that parsed whole is merged into the data set, in two steps:
// everything that can fail (conversion of a value to the type of the key it
// replaces, allocation of new sets and keys and of room for them) is staged
// first; the commit that follows moves staged values in and cannot fail. A
// failed read thus leaves the data set exactly as it was. The stream
// position after a failed read is unspecified.
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "crc32c.h"
#include "dataset.h"
#include "errors.h"
#include "korlib.h"

namespace kor {

namespace {

constexpr char kFunction[] = "RFMultiSetDataSerialise";
constexpr uint8_t kMagic[4] = {'K', 'M', 'S', 'D'};
constexpr uint16_t kFormVersion = 1;
constexpr uint16_t kFormFlags = 0;
constexpr size_t kHeadBytes = 12;    // magic, version, flags, length
constexpr size_t kLengthOffset = 8;  // of the body length in the head
constexpr size_t kChecksumBytes = 4;
constexpr size_t kTextMinimum = 4;  // an empty text: its length alone
constexpr size_t kCountBytes = 4;
constexpr size_t kTypeBytes = 1;
constexpr size_t kLongBytes = 4;
constexpr size_t kSetMinimum = kTextMinimum + kTextMinimum + kCountBytes;
constexpr size_t kKeyMinimum = kTextMinimum + kTextMinimum + kTypeBytes + kLongBytes;

constexpr int kWrite = 0;
constexpr int kRead = 1;

// ---- Writing --------------------------------------------------------------------

void PutValue(ByteWriter* out, const Key& key) {
    switch (key.type) {
        case KOR_TYPE_LONG: out->I32(key.number); break;
        case KOR_TYPE_DOUBLE: out->F64(key.real); break;
        default: out->Text(key.text); break;
    }
}

int Write(const DataSet& data, RCIo* stream, int64_t* count) {
    ByteWriter out;
    out.Bytes(kMagic, sizeof kMagic);
    out.U16(kFormVersion);
    out.U16(kFormFlags);
    out.U32(0);  // body length, patched below
    out.Text(data.name);
    out.U32(static_cast<uint32_t>(data.sets.size()));
    for (const auto& set : data.sets) {
        out.Text(set->name);
        out.Text(set->description);
        out.U32(static_cast<uint32_t>(set->keys.size()));
        for (const auto& key : set->keys) {
            out.Text(key->name);
            out.Text(key->description);
            out.U8(static_cast<uint8_t>(key->type));
            PutValue(&out, *key);
        }
    }
    const size_t body = out.Size() - kHeadBytes;
    if (body > UINT32_MAX)
        return Fail(KOR_ERR_ARGUMENT, kFunction, "data set '%s' is too large for its form (%zu bytes)",
                    data.name.c_str(), body);
    out.PatchU32(kLengthOffset, static_cast<uint32_t>(body));
    out.U32(Crc32c(0, out.Data(), out.Size()));
    if (!stream->PutBytes(out.Data(), out.Size())) return 0;
    if (count != nullptr) *count = static_cast<int64_t>(out.Size());
    return 1;
}

// ---- Parsing --------------------------------------------------------------------

// A form's names and descriptions are views into its bytes, which outlive
// the merge: a text is copied only for a key or set the merge adds, so one
// read over keys that exist already allocates nothing for them.
// The keys of all sets stand in the form's lists, those of a set from
// `firstKey` on, so that a set without keys costs its two views and two
// counts.
struct FormSet {
    std::string_view name;
    std::string_view description;
    uint32_t firstKey = 0;
    uint32_t keyCount = 0;
};

struct Form {
    std::string_view name;
    std::vector<FormSet> sets;
    std::vector<Key> keys;                       // type and value, without their names:
    std::vector<std::string_view> names;         // these, one a key,
    std::vector<std::string_view> descriptions;  // and these
};

// A view as a text for a message.
std::string Quoted(std::string_view text) { return std::string(text); }

int Malformed(const char* what) { return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %s", what); }

// A text of the form; `field` names it in a failure ("a key name").
bool ReadText(ByteReader* in, std::string* text, const char* field) {
    if (!in->Text(text))
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %s runs past the body", field);
    if (text->find('\0') != std::string::npos)
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %s holds a zero byte", field);
    return true;
}

bool ReadText(ByteReader* in, std::string_view* text, const char* field) {
    const uint32_t n = in->U32();
    if (!in->Ok() || n > in->Left())
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %s runs past the body", field);
    *text = std::string_view(reinterpret_cast<const char*>(in->Position()), n);
    in->Skip(n);
    if (std::memchr(text->data(), 0, text->size()) != nullptr)
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %s holds a zero byte", field);
    return true;
}

bool ReadKey(ByteReader* in, const FormSet& set, Key* key, std::string_view* name, std::string_view* description) {
    if (!ReadText(in, name, "a key name")) return false;
    if (!ReadText(in, description, "a key description")) return false;
    const uint8_t type = in->U8();
    if (!in->Ok()) return Malformed("a key type runs past the body");
    if (!IsKeyType(type))
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: key '%s' of set '%s' has type code %u",
                    Quoted(*name).c_str(), Quoted(set.name).c_str(), static_cast<unsigned>(type));
    key->type = type;
    switch (type) {
        case KOR_TYPE_LONG: key->number = in->I32(); break;
        case KOR_TYPE_DOUBLE: key->real = in->F64(); break;
        default:
            if (!ReadText(in, &key->text, "a text value")) return false;
            break;
    }
    if (!in->Ok()) return Malformed("a value runs past the body");
    if (type == KOR_TYPE_DOUBLE && !std::isfinite(key->real))
        return Fail(KOR_ERR_FORMAT, kFunction,
                    "data set form is malformed: key '%s' of set '%s' holds a double that is not finite",
                    Quoted(*name).c_str(), Quoted(set.name).c_str());
    return true;
}

bool Parse(const uint8_t* body, size_t size, Form* form) {
    ByteReader in(body, size);
    if (!ReadText(&in, &form->name, "the data set name")) return false;
    const uint32_t setCount = in.U32();
    if (!in.Ok()) return Malformed("the set count runs past the body");
    if (setCount > in.Left() / kSetMinimum)
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %" PRIu32 " sets claimed in %zu bytes",
                    setCount, in.Left());
    form->sets.resize(setCount);
    // Names seen so far, indexed as a data set indexes its own.
    NameIndex setNames;
    setNames.Reserve(setCount);
    const auto setNameAt = [form](uint32_t i) { return form->sets[i].name; };
    for (uint32_t s = 0; s < setCount; ++s) {
        FormSet& set = form->sets[s];
        if (!ReadText(&in, &set.name, "a set name")) return false;
        const uint64_t setHash = NameHash(set.name);
        if (setNames.Find(set.name, setHash, setNameAt) >= 0)
            return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: set '%s' appears twice",
                        Quoted(set.name).c_str());
        setNames.Insert(setHash, s);
        if (!ReadText(&in, &set.description, "a set description")) return false;
        const uint32_t keyCount = in.U32();
        if (!in.Ok()) return Malformed("a key count runs past the body");
        if (keyCount > in.Left() / kKeyMinimum)
            return Fail(KOR_ERR_FORMAT, kFunction,
                        "data set form is malformed: %" PRIu32 " keys of set '%s' claimed in %zu bytes", keyCount,
                        Quoted(set.name).c_str(), in.Left());
        set.firstKey = static_cast<uint32_t>(form->keys.size());
        set.keyCount = keyCount;
        const size_t first = set.firstKey;
        form->keys.resize(first + keyCount);
        form->names.resize(first + keyCount);
        form->descriptions.resize(first + keyCount);
        NameIndex keyNames;
        keyNames.Reserve(keyCount);
        const auto keyNameAt = [form, first](uint32_t i) { return form->names[first + i]; };
        for (uint32_t k = 0; k < keyCount; ++k) {
            const size_t at = first + k;
            if (!ReadKey(&in, set, &form->keys[at], &form->names[at], &form->descriptions[at])) return false;
            const uint64_t keyHash = NameHash(form->names[at]);
            if (keyNames.Find(form->names[at], keyHash, keyNameAt) >= 0)
                return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: key '%s' of set '%s' appears twice",
                            Quoted(form->names[at]).c_str(), Quoted(set.name).c_str());
            keyNames.Insert(keyHash, k);
        }
    }
    if (in.Left() != 0)
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form is malformed: %zu bytes follow the last set", in.Left());
    return true;
}

// ---- Merging --------------------------------------------------------------------
// Staging finds every change by the positions of its set and key, so that it
// can look at sets that the data set shares with its copies; only a read
// that changes a value, or adds a key or set, gives the data set sets of its
// own (DataSet::Own) before the commit.

// A value that replaces the value of an existing key, converted to its type.
struct Replacement {
    size_t set;
    size_t key;
    Key value;
};

// Keys to add to an existing set.
struct Addition {
    size_t set;
    std::vector<std::unique_ptr<Key>> keys;
};

void Commit(Key* target, Key* value) noexcept {
    switch (target->type) {
        case KOR_TYPE_LONG: target->number = value->number; break;
        case KOR_TYPE_DOUBLE: target->real = value->real; break;
        default: target->text.swap(value->text); break;
    }
}

// Whether `value`, of the key's type, is what the key holds already (a
// double bit for bit, so that -0.0 replaces 0.0).
bool SameValue(const Key& key, const Key& value) {
    switch (key.type) {
        case KOR_TYPE_LONG: return key.number == value.number;
        case KOR_TYPE_DOUBLE: return std::memcmp(&key.real, &value.real, sizeof key.real) == 0;
        default: return key.text == value.text;
    }
}

// Appends to a list and index whose room was reserved.
void Append(std::vector<std::unique_ptr<Key>>* list, NameIndex* index, std::unique_ptr<Key> item) noexcept {
    const uint64_t hash = NameHash(item->name);
    list->push_back(std::move(item));
    index->Insert(hash, static_cast<uint32_t>(list->size() - 1));
}

// Key `at` of the form, for a set the merge adds it to.
std::unique_ptr<Key> KeyOf(Form* form, size_t at) {
    auto key = std::make_unique<Key>(std::move(form->keys[at]));
    key->name = form->names[at];
    key->description = form->descriptions[at];
    return key;
}

int Merge(DataSet* data, Form* form) {
    std::vector<Replacement> replacements;
    std::vector<Addition> additions;
    std::vector<std::unique_ptr<Set>> newSets;
    char scratch[kNumberTextCapacity];

    for (FormSet& formSet : form->sets) {
        const int setPosition = data->sets.Position(formSet.name);
        if (setPosition < 0) {
            auto fresh = std::make_unique<Set>();
            fresh->name = formSet.name;
            fresh->description = formSet.description;
            fresh->keys.reserve(formSet.keyCount);
            fresh->index.Reserve(formSet.keyCount);
            for (size_t position = 0; position < formSet.keyCount; ++position)
                Append(&fresh->keys, &fresh->index, KeyOf(form, formSet.firstKey + position));
            newSets.push_back(std::move(fresh));
            continue;
        }
        const Set& set = *data->sets[static_cast<size_t>(setPosition)];
        Addition addition{static_cast<size_t>(setPosition), {}};
        GrowFor(&replacements, formSet.keyCount);  // room for each key to replace a value
        for (size_t position = 0; position < formSet.keyCount; ++position) {
            const size_t at = formSet.firstKey + position;
            const std::string_view name = form->names[at];
            // A form read back into the data set it came from lists the keys
            // in the set's own order: the key at the same position first.
            const int keyPosition = position < set.keys.size() && set.keys[position]->name == name
                                        ? static_cast<int>(position)
                                        : set.KeyPosition(name);
            if (keyPosition < 0) {
                addition.keys.push_back(KeyOf(form, at));
                continue;
            }
            const Key& existing = *set.keys[static_cast<size_t>(keyPosition)];
            const Key& key = form->keys[at];
            Replacement replacement{addition.set, static_cast<size_t>(keyPosition), {}};
            if (!ConvertValue(key, existing.type, &replacement.value))
                return Fail(KOR_ERR_CONVERSION, kFunction,
                            "key '%s' of set '%s' cannot take the value '%.*s' read for it: not a %s of its type",
                            Quoted(name).c_str(), set.name.c_str(), static_cast<int>(KeyText(key, scratch).size()),
                            KeyText(key, scratch).data(),
                            existing.type == KOR_TYPE_LONG ? "whole number in 32-bit range" : "finite number");
            if (SameValue(existing, replacement.value)) continue;
            replacements.push_back(std::move(replacement));
        }
        if (!addition.keys.empty()) additions.push_back(std::move(addition));
    }

    if (!replacements.empty() || !additions.empty() || !newSets.empty()) {
        // Sets of its own, and room for everything the commit appends; this
        // changes no content.
        data->Own();
        for (Addition& addition : additions) {
            Set& target = *data->sets[addition.set];
            GrowFor(&target.keys, addition.keys.size());
            target.index.Reserve(target.keys.size() + addition.keys.size());
        }
        data->sets.Reserve(newSets.size());

        for (Replacement& replacement : replacements)
            Commit(data->sets[replacement.set]->keys[replacement.key].get(), &replacement.value);
        for (Addition& addition : additions) {
            Set& target = *data->sets[addition.set];
            for (auto& key : addition.keys) Append(&target.keys, &target.index, std::move(key));
        }
        for (auto& set : newSets) data->sets.AddReserved(std::move(set));
    }
    data->changed = true;
    return 1;
}

// Whether the form holds a set named `name`.
bool HoldsSet(const Form& form, std::string_view name) {
    for (const FormSet& set : form.sets) {
        if (set.name == name) return true;
    }
    return false;
}

// ---- Reading --------------------------------------------------------------------

// Reads one form into `data`; with `required` not null, a form that holds no
// set of that name fails with KOR_ERR_NOT_FOUND under `function`.
int Read(DataSet* data, RCIo* stream, int64_t* count, const char* required, const char* function) {
    if (!stream->IsOpen()) return Fail(KOR_ERR_STATE, kFunction, "stream is not open");
    const int64_t headLeft = stream->Remaining();
    if (headLeft < static_cast<int64_t>(kHeadBytes))
        return Fail(KOR_ERR_FORMAT, kFunction, "data set is truncated: %zu bytes of head needed, %" PRId64 " left",
                    kHeadBytes, headLeft);
    uint8_t head[kHeadBytes];
    if (!stream->GetBytes(head, sizeof head)) return 0;
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return Fail(KOR_ERR_FORMAT, kFunction, "not a data set (bad magic)");
    ByteReader fields(head + sizeof kMagic, kHeadBytes - sizeof kMagic);
    const uint16_t version = fields.U16();
    const uint16_t flags = fields.U16();
    const uint32_t length = fields.U32();
    if (version != kFormVersion)
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form version %u is not supported",
                    static_cast<unsigned>(version));
    if (flags != kFormFlags)
        return Fail(KOR_ERR_FORMAT, kFunction, "data set form flags 0x%04x are not supported",
                    static_cast<unsigned>(flags));
    const uint64_t claimed = uint64_t{length} + kChecksumBytes;
    const int64_t left = stream->Remaining();
    if (claimed > static_cast<uint64_t>(left))
        return Fail(KOR_ERR_FORMAT, kFunction, "data set is truncated: %" PRIu64 " bytes claimed, %" PRId64 " left",
                    claimed, left);

    std::vector<uint8_t> bytes(kHeadBytes + claimed);
    std::memcpy(bytes.data(), head, kHeadBytes);
    if (!stream->GetBytes(bytes.data() + kHeadBytes, claimed)) return 0;
    const size_t checked = kHeadBytes + length;
    ByteReader trailer(bytes.data() + checked, kChecksumBytes);
    if (trailer.U32() != Crc32c(0, bytes.data(), checked))
        return Fail(KOR_ERR_FORMAT, kFunction, "data set is damaged (checksum mismatch)");

    Form form;
    if (!Parse(bytes.data() + kHeadBytes, length, &form)) return 0;
    if (required != nullptr && !HoldsSet(form, required))
        return Fail(KOR_ERR_NOT_FOUND, function, "data set form holds no set '%s'", required);
    if (!Merge(data, &form)) return 0;
    if (count != nullptr) *count = static_cast<int64_t>(bytes.size());
    return 1;
}

}  // namespace

}  // namespace kor

extern "C" int RFMultiSetDataSerialise(int h, RCIo* stream, int direction, int64_t* count) {
    using namespace kor;
    DataSet* data = LookUpDataSet(h, kFunction);
    if (data == nullptr) return 0;
    if (stream == nullptr) return Fail(KOR_ERR_ARGUMENT, kFunction, "stream is null");
    if (direction != kWrite && direction != kRead)
        return Fail(KOR_ERR_ARGUMENT, kFunction, "direction %d is not 0 (write) or 1 (read)", direction);
    return Guarded(kFunction, [&] {
        return direction == kWrite ? Write(*data, stream, count) : Read(data, stream, count, nullptr, kFunction);
    });
}

extern "C" int RFMultiSetDataReadRequiring(int h, RCIo* stream, const char* set, int64_t* count) {
    using namespace kor;
    static const char* const kReadFunction = "RFMultiSetDataReadRequiring";
    DataSet* data = LookUpDataSet(h, kReadFunction);
    if (data == nullptr) return 0;
    if (stream == nullptr) return Fail(KOR_ERR_ARGUMENT, kReadFunction, "stream is null");
    if (set == nullptr) return Fail(KOR_ERR_ARGUMENT, kReadFunction, "set name is null");
    return Guarded(kReadFunction, [&] { return Read(data, stream, count, set, kReadFunction); });
}
