/*
 * Implements two string holders that differ in who owns the text. RCString keeps a malloc buffer
 * that grows by doubling; its constructors from text, its assignments and Format all end in
 * Assign, which replaces the contents. RCComStr keeps its text in korlib's own memory, so that it
 * can change hands, and when bound it passes each assigned copy and its length to the caller's
 * addresses. In both, an assignment that gets no memory leaves the old text standing.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korlib.h"

namespace {

char* CopyText(const char* text, size_t length) {
    char* copy = static_cast<char*>(RFRealloc(nullptr, length + 1, 0));
    if (copy == nullptr) return nullptr;
    if (length != 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// ---- RCString --------------------------------------------------------------

RCString::RCString() : m_text(nullptr), m_length(0), m_capacity(0) {}

RCString::RCString(const char* text) : RCString() { *this = text; }

RCString::RCString(const char* text, size_t length) : RCString() { Assign(text, length); }

RCString::RCString(const RCString& other) : RCString() { Assign(other.Text(), other.Length()); }

RCString::~RCString() { std::free(m_text); }

RCString& RCString::operator=(const char* text) {
    if (text == nullptr) text = "";
    Assign(text, std::strlen(text));
    return *this;
}

RCString& RCString::operator=(const RCString& other) {
    if (this != &other) Assign(other.Text(), other.Length());
    return *this;
}

// Capacity counts the terminator and doubles from at least 16: a first text of 20 characters needs
// 21 bytes and gets 32. The old buffer is freed only after the new one is filled, so a failure
// changes nothing.
bool RCString::Assign(const char* text, size_t length) {
    if (length + 1 > m_capacity) {
        size_t capacity = m_capacity < 16 ? 16 : m_capacity;
        while (capacity < length + 1) capacity *= 2;
        char* grown = static_cast<char*>(std::malloc(capacity));
        if (grown == nullptr) return false;
        if (length != 0) std::memcpy(grown, text, length);  // text may live in m_text
        std::free(m_text);
        m_text = grown;
        m_capacity = capacity;
    } else if (length != 0) {
        // The text may be a part of this string's own buffer, and memcpy does not allow
        // overlapping ranges.
        std::memmove(m_text, text, length);
    }
    m_text[length] = '\0';
    m_length = length;
    return true;
}

const char* RCString::Text() const { return m_text != nullptr ? m_text : ""; }

size_t RCString::Length() const { return m_length; }

bool RCString::Format(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) return false;
    // needed leaves out the terminator, so 255 characters still fit and 256 take the second pass.
    // Both passes format outside m_text, so an argument may point to this string's own text.
    if (static_cast<size_t>(needed) < sizeof small) return Assign(small, static_cast<size_t>(needed));
    char* large = static_cast<char*>(std::malloc(static_cast<size_t>(needed) + 1));
    if (large == nullptr) return false;
    // The first pass used up the argument list, so it is started again.
    va_start(args, format);
    std::vsnprintf(large, static_cast<size_t>(needed) + 1, format, args);
    va_end(args);
    const bool done = Assign(large, static_cast<size_t>(needed));
    std::free(large);
    return done;
}

bool RCString::operator==(const char* text) const { return std::strcmp(Text(), text != nullptr ? text : "") == 0; }

// ---- RCComStr --------------------------------------------------------------

RCComStr::RCComStr() : m_boundText(nullptr), m_boundLength(nullptr), m_text(nullptr), m_length(0) {}

RCComStr::RCComStr(char** text, int* length) : m_boundText(text), m_boundLength(length), m_text(nullptr), m_length(0) {}

RCComStr::~RCComStr() {
    // A bound string leaves its last copy with the caller.
    if (m_boundText == nullptr) RFFree(m_text);
}

RCComStr& RCComStr::operator=(const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    // Copied before the old text is freed, because text may point into it.
    char* copy = CopyText(text, length);
    if (copy == nullptr) return *this;
    // A bound string's earlier copy is replaced at the caller's address, so
    // it is given back here rather than lost.
    RFFree(m_text);
    m_text = copy;
    m_length = static_cast<int>(length);
    if (m_boundText != nullptr) *m_boundText = copy;
    if (m_boundLength != nullptr) *m_boundLength = m_length;
    return *this;
}

const char* RCComStr::Text() const { return m_text != nullptr ? m_text : ""; }

int RCComStr::Length() const { return m_text != nullptr ? m_length : 0; }

// Unbound, the old text is freed first, so that a callee can store a new one here without losing
// it. The destructor gives that text to RFFree, so it must come from korlib's allocator.
char** RCComStr::GetPtr() {
    if (m_boundText == nullptr) {
        RFFree(m_text);
        m_text = nullptr;
        m_length = 0;
    }
    return &m_text;
}

int* RCComStr::GetLenPtr() { return &m_length; }
