// korlib's keyed data sets, as the data-set, form and rules code share them.
//
// A DataSet holds sets in creation order; a Set holds keys in creation
// order. Sets and keys are never removed and live behind unique_ptr.
//
// Copies share: RFMultiSetDataCopy gives the copy the source's list of sets
// (a SetList), and the first change to either data set gives it a list of
// its own (copy on write), so a copy that nobody changes costs a handle and
// a few words. A Set* or Key* stays valid until its data set next changes
// after sharing; names are SharedTexts that the lists share, so a name text
// handed out stays valid while its data set lives.
//
// Lookups by name go through a NameIndex (open addressing over the names'
// hashes) and, on the hot path of value access (from the 257th lookup of a
// data set on), a cache of the data set's keyed by the caller's text
// pointer: hosts call with the same literal names millions of times. A cache hit is confirmed by comparing the texts,
// so a caller's buffer that now holds another name never finds the wrong entry.
//
// A data set is used by one thread at a time; distinct data sets may be
// used from distinct threads at once, those that share a list included.
#ifndef KORLIB_DATASET_H
#define KORLIB_DATASET_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "guarded.h"
#include "korlib.h"
#include "registry.h"

namespace kor {

// FNV-1a over the bytes of a name.
inline uint64_t NameHash(std::string_view name) {
    constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
    constexpr uint64_t kPrime = 1099511628211ull;
    uint64_t hash = kOffsetBasis;
    for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * kPrime;
    return hash;
}

// Maps names to positions 0..n-1 of a vector that owns the names.
class NameIndex {
public:
    // The position of `name`, or -1. nameAt(position) gives the stored name.
    template <typename NameAt>
    int Find(std::string_view name, uint64_t hash, const NameAt& nameAt) const {
        if (slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.position == kEmpty) return -1;
            if (slot.hash == static_cast<uint32_t>(hash) && nameAt(slot.position) == name)
                return static_cast<int>(slot.position);
        }
    }

    // Makes room for `count` entries in all, so that Insert up to that many
    // allocates nothing (an index for no entry allocates nothing at all). May
    // throw std::bad_alloc; the index is then as it was.
    void Reserve(size_t count);
    // Adds an entry; the room must have been reserved.
    void Insert(uint64_t hash, uint32_t position) noexcept;
    size_t Count() const { return count_; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    // The low 32 bits of the name's hash: a filter before the names are
    // compared, in 8 bytes a slot.
    struct Slot {
        uint32_t hash = 0;
        uint32_t position = kEmpty;
    };
    std::vector<Slot> slots_;  // size a power of two, at most half full
    size_t count_ = 0;
};

// Makes room for `more` elements behind the last, growing the capacity
// geometrically, so that push_back of that many cannot throw.
template <typename T>
void GrowFor(std::vector<T>* list, size_t more) {
    constexpr size_t kFirstRoom = 8;
    const size_t needed = list->size() + more;
    if (needed <= list->capacity()) return;
    size_t room = list->capacity() < kFirstRoom ? kFirstRoom : list->capacity() * 2;
    while (room < needed) room *= 2;
    list->reserve(room);
}

// An immutable text that copies share: one block with a reference count
// (none for the empty text), its bytes followed by a zero byte. Copying a
// set copies each name and description by adding a reference instead of
// allocating. The count is atomic, since copies may go to data sets used
// from other threads.
class SharedText {
public:
    SharedText() noexcept = default;
    // May throw std::bad_alloc.
    SharedText(std::string_view text) : block_(Make(text)) {}
    SharedText(const SharedText& other) noexcept : block_(other.block_) {
        if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept {
        SharedText copy(other);
        std::swap(block_, copy.block_);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    // May throw std::bad_alloc, leaving the text as it was.
    SharedText& operator=(std::string_view text) {
        SharedText fresh(text);
        std::swap(block_, fresh.block_);
        return *this;
    }
    ~SharedText() { Drop(block_); }

    std::string_view view() const noexcept {
        return block_ == nullptr ? std::string_view() : std::string_view(block_->data, block_->size);
    }
    // The text with a zero byte behind it, valid while a copy of it lives.
    const char* c_str() const noexcept { return block_ == nullptr ? "" : block_->data; }
    size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

private:
    struct Block {
        std::atomic<int> refs;
        size_t size;
        char data[1];
    };
    static Block* Make(std::string_view text) {
        if (text.empty()) return nullptr;
        void* memory = ::operator new(offsetof(Block, data) + text.size() + 1);
        Block* block = static_cast<Block*>(memory);
        new (&block->refs) std::atomic<int>(1);
        block->size = text.size();
        std::memcpy(block->data, text.data(), text.size());
        block->data[text.size()] = '\0';
        return block;
    }
    static void Drop(Block* block) noexcept {
        if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->refs.~atomic<int>();
            ::operator delete(block);
        }
    }
    Block* block_ = nullptr;
};

inline bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
inline bool operator!=(const SharedText& a, std::string_view b) noexcept { return a.view() != b; }
// For messages and dumps: a text joined to a SharedText.
inline std::string operator+(std::string a, const SharedText& b) { return a.append(b.view()); }
inline std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.view()); }

struct Key {
    SharedText name;
    SharedText description;
    int type = KOR_TYPE_TEXT;
    std::string text;    // text and date keys
    int32_t number = 0;  // long keys
    double real = 0.0;   // double keys
};

struct Set {
    SharedText name;
    SharedText description;
    int rules = 0;  // attached rules handle, no reference held
    std::vector<std::unique_ptr<Key>> keys;
    NameIndex index;

    Key* FindKey(std::string_view name) const;
    // The position of the key named `name`, or -1.
    int KeyPosition(std::string_view name) const;
    // Adds a key at the end; may throw std::bad_alloc, leaving the set as it was.
    Key* AddKey(std::unique_ptr<Key> key);
    // A set of the same name, rules and keys (the texts shared). May throw
    // std::bad_alloc.
    std::unique_ptr<Set> Clone() const;
};

// The sets of a data set, which copies of the data set share until one of
// them changes: a set or key reached through a shared list is only read.
class SetList {
public:
    using Sets = std::vector<std::unique_ptr<Set>>;

    SetList() noexcept = default;
    SetList(const SetList&) = delete;
    SetList& operator=(const SetList&) = delete;
    ~SetList() { Drop(body_); }

    Sets::const_iterator begin() const noexcept { return Items().begin(); }
    Sets::const_iterator end() const noexcept { return Items().end(); }
    size_t size() const noexcept { return Items().size(); }
    bool empty() const noexcept { return Items().empty(); }
    const std::unique_ptr<Set>& operator[](size_t i) const noexcept { return Items()[i]; }
    // The position of the set named `name`, or -1.
    int Position(std::string_view name) const;

    // Takes a share of `other`'s sets in place of this list's own.
    void Share(const SetList& other) noexcept;
    // Whether another list shares these sets.
    bool Shared() const noexcept { return body_ != nullptr && body_->refs.load(std::memory_order_acquire) != 1; }
    // Makes the sets this list's alone, copying them when they are shared.
    // True when they moved (a Set* or Key* taken before is stale). May throw
    // std::bad_alloc; the list is then as it was.
    bool Own();
    // Adds a set at the end of a list that is its own (after Own); may throw
    // std::bad_alloc, leaving the list as it was.
    Set* Add(std::unique_ptr<Set> set);
    // Makes room for `more` sets behind the last, so that AddReserved of as
    // many cannot throw (after Own).
    void Reserve(size_t more);
    Set* AddReserved(std::unique_ptr<Set> set) noexcept;

private:
    struct Body {
        std::atomic<int> refs{1};
        Sets sets;
        NameIndex index;
    };
    static void Drop(Body* body) noexcept {
        if (body != nullptr && body->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
    }
    const Sets& Items() const noexcept;
    Body* body_ = nullptr;  // null: no sets
};

// The data set's cache of keys by the caller's name pointer: 16 rows of 4
// ways, a row chosen by the pointer's hash. A miss that finds the key enters
// it at way 0 of its row and moves the others one way on, dropping the
// last; so up to four callers' names that share a row stay cached (a host's
// and the library's literals for the same keys do not evict each other).
class KeyCache {
public:
    // The key named `name` of `set`, through the cache.
    Key* Find(Set* set, const char* name);

private:
    static constexpr int kRowBits = 4;
    static constexpr size_t kWays = 4;
    struct Entry {
        const char* name = nullptr;
        const Set* set = nullptr;
        Key* key = nullptr;
    };
    using Row = std::array<Entry, kWays>;
    std::array<Row, size_t{1} << kRowBits> rows_{};
};

class DataSet : public Registered {
public:
    std::string name;
    bool changed = false;
    SetList sets;

    Set* FindSet(std::string_view name) const;
    // The hot-path lookups of a caller's names, through the caches.
    Set* FindSet(const char* name);
    Key* FindKey(Set* set, const char* name);
    // Gives the data set sets of its own before a change (see SetList::Own),
    // forgetting what the caches held when the sets moved. May throw
    // std::bad_alloc; nothing changed then.
    void Own();
    // Adds a set; after Own. May throw std::bad_alloc, leaving the data set
    // as it was.
    Set* AddSet(std::unique_ptr<Set> set);

private:
    // Lookups by a caller's name that go straight to the set's index before
    // the data set gets its KeyCache: a cache costs 1.5 KB, more than a
    // description's data set read once is worth.
    static constexpr uint32_t kLookupsBeforeCache = 256;
    const char* lastName_ = nullptr;
    Set* lastSet_ = nullptr;
    uint32_t uncachedLookups_ = 0;
    std::unique_ptr<KeyCache> keyCache_;  // made after kLookupsBeforeCache lookups by a caller's name
};

// A key's value in the text form GetString gives. Number texts are written
// to `scratch` (kNumberTextCapacity bytes) and the view points there.
std::string_view KeyText(const Key& key, char* scratch);
// A key's value as a number: long and double keys always, text and date
// keys when their text is a decimal real.
bool KeyNumber(const Key& key, double* value);

bool IsKeyType(int type);
// Converts `from` into a value of `type` at `to` (its type set to `type`);
// false when the value does not convert. Allocates only for text targets.
bool ConvertValue(const Key& from, int type, Key* to);

// Places a copy of `text` (from RFRealloc) at `out` and its length at
// `length` (may be null). 0 with KOR_ERR_MEMORY or KOR_ERR_ARGUMENT (a text
// longer than an int can count) recorded under `function`.
int HandOutText(std::string_view text, char** out, int* length, const char* function);

// The data set behind a handle, or null with KOR_ERR_HANDLE recorded.
DataSet* LookUpDataSet(int handle, const char* function);
// The named set, or null with KOR_ERR_ARGUMENT (null name) or
// KOR_ERR_NOT_FOUND recorded.
Set* LookUpSet(DataSet* data, const char* set, const char* function);

}  // namespace kor

#endif  // KORLIB_DATASET_H
