// Placeholder until the buffered stream lands.
#include "korlib.h"
struct RCIo::State {};
RCIo::RCIo() : m_state(nullptr) {}
RCIo::~RCIo() {}
void RCIo::SetFilename(const char*) {}
const char* RCIo::GetFilename() const { return ""; }
int RCIo::IsOpen() const { return 0; }
int RCIo::open(int) { return 0; }
int RCIo::tell(int64_t*) { return 0; }
int RCIo::seek(int64_t, int) { return 0; }
int RCIo::close() { return 0; }
int RCIo::StartWriteStream(int) { return 0; }
int RCIo::Put(int16_t) { return 0; }
int RCIo::Put(int32_t) { return 0; }
int RCIo::Put(int64_t) { return 0; }
int RCIo::Put(uint64_t) { return 0; }
int RCIo::Put(float) { return 0; }
int RCIo::Put(double) { return 0; }
int RCIo::PutBytes(const void*, size_t) { return 0; }
int RCIo::FinishWriteStream(int64_t*) { return 0; }
int RCIo::StartReadStream(int) { return 0; }
int RCIo::Get(int16_t*) { return 0; }
int RCIo::Get(int32_t*) { return 0; }
int RCIo::Get(int64_t*) { return 0; }
int RCIo::Get(uint64_t*) { return 0; }
int RCIo::Get(float*) { return 0; }
int RCIo::Get(double*) { return 0; }
int RCIo::GetBytes(void*, size_t) { return 0; }
int RCIo::FinishReadStream() { return 0; }
int RCIo::Flush() { return 0; }
int64_t RCIo::Size() const { return 0; }
int RCIo::Mode() const { return 0; }
int64_t RCIo::Remaining() const { return 0; }
extern "C" RCIo* RFIoCreate(const char*, int) { return nullptr; }
extern "C" int RFIoClose(RCIo*) { return 0; }
