/*
 * Keeps an id and an atomic reference count that starts at 1, so the creator already holds a
 * reference.
 */
#include "korlib.h"

RCCompBase::RCCompBase(unsigned int id) : m_id(id), m_refs(1) {}

RCCompBase::~RCCompBase() = default;

unsigned int RCCompBase::GetID() const { return m_id; }

int RCCompBase::AddRef() { return __atomic_add_fetch(&m_refs, 1, __ATOMIC_RELAXED); }

// Only returns the count left and deletes nothing; acquire-release order lets the thread that
// reaches 0 see what other holders wrote before releasing.
int RCCompBase::Release() { return __atomic_sub_fetch(&m_refs, 1, __ATOMIC_ACQ_REL); }

int RCCompBase::RefCount() const { return __atomic_load_n(&m_refs, __ATOMIC_RELAXED); }
