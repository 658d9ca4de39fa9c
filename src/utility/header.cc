// Placeholder until the header record lands.
#include "korlib.h"
struct RCHeader::State {};
RCHeader::RCHeader(int, int, int) : m_state(nullptr) {}
RCHeader::~RCHeader() {}
RCHeader& RCHeader::operator=(const RCHeader&) { return *this; }
int RCHeader::Create(int, int, int) { return 0; }
int RCHeader::UpdateHeader() { return 0; }
int RCHeader::Convert() { return 0; }
int RCHeader::LoadHeaderFromData() { return 0; }
int RCHeader::LoadDataFromHeader() { return 0; }
int RCHeader::AddVar(void*, int, int, int) { return 0; }
int RCHeader::ReadFromFile(RCIo*) { return 0; }
int RCHeader::WriteToFile(RCIo*, int) { return 0; }
int RCHeader::GetOpSys() const { return 0; }
int RCHeader::GetSubver() const { return 0; }
int RCHeader::GetMajorRevision() const { return 0; }
int RCHeader::GetFileId() const { return 0; }
int64_t RCHeader::GetCreationTime() const { return 0; }
int64_t RCHeader::GetUpdateTime() const { return 0; }
int RCHeader::GetSize() const { return 0; }
