// The floor: the bytes of the data points exactly as xrblib's stream writes
// them (62-byte records with their links, histograms in korlib's form with
// their CRC32C), moved with plain POSIX calls in large blocks; lookups
// through a sorted array and one positioned read per point. The description
// is kept in a minimal binary form of its own (type byte, then the value).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_common.h"

namespace bench {
namespace {

// The file is a 512-byte header, then the points back to back, then the description up to the end
// of the file. A point's link is the absolute offset of the next point, and the last link equals
// dataEnd, where the description begins. The header keeps only the point count and dataEnd, and
// create writes it last. Reading starts at the header: a full read steps from point to point, a
// lookup sorts an index built from the links, and the description calls load everything from
// dataEnd on.
constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kHeader = 512;
constexpr size_t kPosCount = 228;  // byte offsets of the two values the floor needs
constexpr size_t kPosEnd = 240;

// write may accept fewer bytes than asked, so the loop goes on from where the last call stopped. A
// return of 0 counts as failure too, since repeating it might not end. With n = 0 nothing is
// written and the result is true.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n != 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Works in two modes. Without got, a file that ends before n bytes is a failure; with got, it is a
// success and the caller checks the number of bytes delivered. Window and the lookups need the
// second mode, because their fixed-size reads can run past the end of the file.
bool preadAll(int fd, uint8_t* p, size_t n, off_t off, size_t* got = nullptr) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, off + off_t(done));
        if (r < 0) return false;
        if (r == 0) break;
        done += size_t(r);
    }
    if (got) *got = done;
    return got != nullptr || done == n;
}

void encodeDescription(std::vector<uint8_t>& out, const Description& d) {
    // Values carry a type byte but no key and no set number, so a reader can place them only by
    // order: set after set, keys in the order of keysOf. Changing that order changes the format.
    auto emit = [&](SetKind kind, int count) {
        const size_t keys = keysOf(kind).size();
        for (int i = 0; i < count; ++i)
            for (size_t k = 0; k < keys; ++k) {
                const Value v = descValue(kind, i, int(k), d.loads, d.materials, d.designCriterion);
                out.push_back(uint8_t(v.type));
                if (v.type == kText) {
                    // A text is stored as a two-byte length and its characters without a
                    // terminator: "abc" takes 1 + 2 + 3 = 6 bytes with its type byte. Numbers are
                    // copied in the machine's own byte order.
                    const uint16_t n = uint16_t(v.text.size());
                    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&n),
                               reinterpret_cast<const uint8_t*>(&n) + 2);
                    out.insert(out.end(), v.text.begin(), v.text.end());
                } else if (v.type == kLong) {
                    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&v.l),
                               reinterpret_cast<const uint8_t*>(&v.l) + 4);
                } else {
                    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&v.d),
                               reinterpret_cast<const uint8_t*>(&v.d) + 8);
                }
            }
    };
    // walkDescription visits the kinds as SetKind 0, 1, 2 and learns the number of loads and
    // materials from the parameter set, so the parameters have to come first.
    emit(kParameter, 1);
    emit(kLoad, d.loads);
    emit(kMaterial, d.materials);
}

// Walks the description at p; calls f(value) for each, in order. Returns
// false when the bytes end early.
template <typename F>
bool walkDescription(const uint8_t* p, size_t n, F&& f) {
    const uint8_t* const end = p + n;
    // One parameter set is known to exist; the other two counts stay 0 until the walk has passed
    // parameter keys 6 and 7.
    int counts[3] = {1, 0, 0};
    for (int kind = 0; kind < 3; ++kind) {
        const size_t keys = keysOf(SetKind(kind)).size();
        for (int i = 0; i < counts[kind]; ++i)
            for (size_t k = 0; k < keys; ++k) {
                if (p >= end) return false;
                Value v;
                v.type = *p++;
                // Points just behind the type byte: at the number itself, or at the length of a
                // text. The cast lets a callback patch the value in place, which is allowed only
                // when the caller's buffer is writable, as the vectors used here are.
                uint8_t* const at = const_cast<uint8_t*>(p);
                if (v.type == kText) {
                    uint16_t len;
                    if (end - p < 2) return false;
                    std::memcpy(&len, p, 2);
                    p += 2;
                    // The length is checked against the bytes left before the text is copied, so a
                    // length that runs past the end stops the walk with false.
                    if (end - p < len) return false;
                    v.text.assign(reinterpret_cast<const char*>(p), len);
                    p += len;
                } else if (v.type == kLong) {
                    if (end - p < 4) return false;
                    std::memcpy(&v.l, p, 4);
                    p += 4;
                } else {
                    if (end - p < 8) return false;
                    std::memcpy(&v.d, p, 8);
                    p += 8;
                }
                // Keys 6 and 7 of the parameter set are the numbers of loads and materials. They
                // are stored before the loop reaches kinds 1 and 2, which use them as their
                // limits. With 3 and 2, the walk goes on through three load sets and two material
                // sets.
                if (kind == 0 && k == 6) counts[1] = v.l;
                if (kind == 0 && k == 7) counts[2] = v.l;
                // The callback runs after the value is decoded and p has moved on, so overwriting
                // the bytes at `at` does not disturb the walk.
                f(SetKind(kind), int(k), v, at);
            }
    }
    return true;
}

struct Header {
    int32_t count = 0;
    // The end of the points and the start of the description, as an absolute file offset.
    int64_t dataEnd = 0;
};

bool readHeader(int fd, Header* h) {
    uint8_t b[kHeader];
    if (!preadAll(fd, b, kHeader, 0)) return false;
    std::memcpy(&h->count, b + kPosCount, 4);
    std::memcpy(&h->dataEnd, b + kPosEnd, 8);
    // A file without points has dataEnd = 512, the smallest value accepted. A create that stopped
    // before its final header write leaves either zeros here or fewer than 512 bytes, and both
    // fail.
    return h->dataEnd >= int64_t(kHeader);
}

// A window of large positioned reads over [start, start + len).
class Window {
public:
    explicit Window(int fd) : fd_(fd), buf_(kBlock) {}
    // Makes [off, off + need) available; a pointer to it, or null.
    const uint8_t* at(uint64_t off, size_t need) {
        if (off < start_ || off + need > start_ + len_) {
            size_t got = 0;
            if (!preadAll(fd_, buf_.data(), buf_.size(), off_t(off), &got)) return nullptr;
            start_ = off;
            len_ = got;
            if (need > len_) return nullptr;
        }
        return buf_.data() + (off - start_);
    }
    size_t avail(uint64_t off) const { return size_t(start_ + len_ - off); }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    uint64_t start_ = 0;
    size_t len_ = 0;
};

struct Entry {
    int32_t node;
    int32_t element;
    int64_t offset;
};

// The sort and the binary search must share this order: element first, then node. Node 9 of
// element 1 comes before node 1 of element 2.
bool entryLess(const Entry& a, const Entry& b) {
    return a.element != b.element ? a.element < b.element : a.node < b.node;
}

// Puts what was written to fd on stable storage, and, for a file just
// created, the entry of `path` in its directory.
bool syncWritten(int fd, const std::string& path, bool created) {
    // fdatasync covers the file's data and size but not its name; a new name lives in the
    // directory, which needs an fsync of its own.
    if (::fdatasync(fd) != 0) return false;
    if (!created) return true;
    const size_t slash = path.rfind('/');
    // "x" gives ".", "/x" gives "/", and "a/b" gives "a".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return false;
    const bool ok = ::fsync(dfd) == 0;
    return ::close(dfd) == 0 && ok;
}

// The floor; with `sync`, a close of a written file puts it on stable
// storage first, as a durable library must.
class Floor final : public Contender {
public:
    explicit Floor(bool sync) : sync_(sync) {}
    const char* name() const override { return sync_ ? "floor-sync" : "floor"; }
    // Reading is the same with or without the sync.
    bool takes(Workload w) const override { return !sync_ || w == kCreate || w == kUpdate; }

    bool create(const std::string& path, const Generator& g, const Description& d) override {
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0) return false;
        // The buffer is flushed only after a point has been encoded, so a point can begin at
        // kBlock - 1. The extra kMaxPointBytes give it room.
        std::vector<uint8_t> buf(kBlock + kMaxPointBytes);
        // The first 512 bytes of the buffer are a zeroed placeholder that keeps the points at
        // their final offsets. used counts bytes in the buffer and drops to 0 at each flush, while
        // offset counts from the start of the file.
        size_t used = kHeader;
        std::memset(buf.data(), 0, kHeader);
        uint64_t offset = kHeader;
        bool ok = true;
        PointValues v;
        const Hist* h;
        for (size_t i = 0; i < g.size() && ok; ++i) {
            g.point(i, &v, &h);
            // The link has to be known before the point is encoded, so it is computed from the
            // sizes: a point at 512 links to 512 + kRecordBytes + histBytes(used).
            const uint64_t link = offset + kRecordBytes + histBytes(h->used);
            used += encodePoint(buf.data() + used, v, *h, link);
            offset = link;
            if (used >= kBlock) {
                ok = writeAll(fd, buf.data(), used);
                used = 0;
            }
        }
        std::vector<uint8_t> desc;
        encodeDescription(desc, d);
        ok = ok && writeAll(fd, buf.data(), used) && writeAll(fd, desc.data(), desc.size());
        uint8_t header[kHeader] = {};
        const int32_t count = int32_t(g.size());
        const int64_t end = int64_t(offset);
        std::memcpy(header + kPosCount, &count, 4);
        std::memcpy(header + kPosEnd, &end, 8);
        // The real header replaces the zeros only after points and description were written in
        // full. The sync follows it so that the header is covered as well.
        ok = ok && ::pwrite(fd, header, kHeader, 0) == ssize_t(kHeader) && (!sync_ || syncWritten(fd, path, true));
        return ::close(fd) == 0 && ok;
    }

    bool readAll(const std::string& path, Sum& s) override {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        Header hd;
        bool ok = readHeader(fd, &hd);
        Window w(fd);
        uint64_t off = kHeader;
        PointValues v;
        Hist h;
        while (ok && off < uint64_t(hd.dataEnd)) {
            // A point's size depends on its cell count, the last four bytes of the histogram's
            // fixed part. The first request reaches just that far, the second covers the whole
            // point. The count is copied out in between because the second request may refill the
            // window.
            const uint8_t* p = w.at(off, kRecordBytes + kHistFixedBytes);
            uint32_t cells = 0;
            if (p) std::memcpy(&cells, p + kRecordBytes + kHistFixedBytes - 4, 4);
            // The count is capped at kMaxUsed before it is used as a size, so a damaged count
            // cannot ask for more than the largest point.
            const size_t total = kRecordBytes + histBytes(std::min<uint32_t>(cells, kMaxUsed));
            p = p ? w.at(off, total) : nullptr;
            uint64_t link = 0;
            const size_t n = p ? decodePoint(p, total, &v, &h, &link) : 0;
            if (n == 0) {
                ok = false;
                break;
            }
            s.point(v, h);
            off += n;
        }
        return ::close(fd) == 0 && ok;
    }

    bool lookups(const std::string& path, const Generator& g, const std::vector<size_t>& order, Sum& s,
                 LookupTimes& t) override {
        const auto t0 = now();
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        Header hd;
        bool ok = readHeader(fd, &hd);
        std::vector<Entry> index;
        if (ok) index.resize(size_t(hd.count));
        {
            Window w(fd);
            uint64_t off = kHeader;
            // The first 16 bytes of a point are enough for the index: node, element and the link,
            // which becomes the offset of the next entry. Entries arrive in file order, hence the
            // sort afterwards.
            for (Entry& e : index) {
                const uint8_t* p = w.at(off, 16);
                if (!p) {
                    ok = false;
                    break;
                }
                e.offset = int64_t(off);
                std::memcpy(&e.node, p, 4);
                std::memcpy(&e.element, p + 4, 4);
                std::memcpy(&off, p + 8, 8);
            }
        }
        std::sort(index.begin(), index.end(), entryLess);
        const auto t1 = now();
        uint8_t buf[kMaxPointBytes];
        PointValues v;
        Hist h;
        const Hist* gh;
        for (size_t k = 0; k < order.size() && ok; ++k) {
            // The generator supplies only the key here. decodePoint then overwrites v, so the sum
            // is taken from the file and not from the generated values.
            g.point(order[k], &v, &gh);
            const Entry key{v.node, v.element, 0};
            const auto it = std::lower_bound(index.begin(), index.end(), key, entryLess);
            // lower_bound stops at the first entry not less than the key, which for an absent key
            // is a different point or the end.
            if (it == index.end() || it->node != key.node || it->element != key.element) {
                ok = false;
                break;
            }
            size_t got = 0;
            uint64_t link = 0;
            // The point's size is not known before the read, so the largest size is requested;
            // near the end of the file fewer bytes arrive, and decodePoint is told how many.
            ok = preadAll(fd, buf, sizeof buf, off_t(it->offset), &got) && decodePoint(buf, got, &v, &h, &link) != 0;
            if (ok) s.point(v, h);
        }
        ok = ::close(fd) == 0 && ok;
        t.build = seconds(t0, t1);
        t.lookups = seconds(t1, now());
        return ok;
    }

    bool openDescription(const std::string& path, Sum& s) override {
        std::vector<uint8_t> desc;
        Header hd;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        bool ok =
            readBlocks(fd, &hd, &desc) &&
            walkDescription(desc.data(), desc.size(), [&](SetKind, int, const Value& v, uint8_t*) { sumValue(s, v); });
        return ::close(fd) == 0 && ok;
    }

    bool updateParameter(const std::string& path, double value) override {
        std::vector<uint8_t> desc;
        Header hd;
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0) return false;
        bool ok = readBlocks(fd, &hd, &desc) &&
                  walkDescription(desc.data(), desc.size(), [&](SetKind kind, int key, const Value&, uint8_t* at) {
                      // Key 8 is a double, so the new value has the same 8 bytes and no later
                      // value moves. The block can then be rewritten over the old one without
                      // changing the file's size.
                      if (kind == kParameter && key == 8) std::memcpy(at, &value, 8);
                  });
        uint8_t header[kHeader];
        // readBlocks keeps only two header fields, so the whole header is read here and written
        // back unchanged after the description.
        ok = ok && preadAll(fd, header, kHeader, 0) &&
             ::pwrite(fd, desc.data(), desc.size(), off_t(hd.dataEnd)) == ssize_t(desc.size()) &&
             ::pwrite(fd, header, kHeader, 0) == ssize_t(kHeader) && (!sync_ || syncWritten(fd, path, false));
        return ::close(fd) == 0 && ok;
    }

private:
    bool sync_;

    static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    static double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }

    static bool readBlocks(int fd, Header* hd, std::vector<uint8_t>* desc) {
        struct stat st;
        if (!readHeader(fd, hd) || ::fstat(fd, &st) != 0 || st.st_size < hd->dataEnd) return false;
        // The description has no stored length: it is whatever lies between dataEnd and the end of
        // the file, so nothing may be appended after it.
        desc->resize(size_t(st.st_size - hd->dataEnd));
        return preadAll(fd, desc->data(), desc->size(), off_t(hd->dataEnd));
    }
};

}  // namespace

std::unique_ptr<Contender> makeFloor() { return std::make_unique<Floor>(false); }
std::unique_ptr<Contender> makeFloorSync() { return std::make_unique<Floor>(true); }

}  // namespace bench
