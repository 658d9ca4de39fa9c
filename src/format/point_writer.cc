#include "format/point_writer.h"

#include <new>
#include <vector>

#include "utility/failure.h"

namespace xrb::format {

namespace {

// The encoded points are written in pieces of this many bytes (or of one
// larger point).
constexpr size_t kWritePieceBytes = size_t{1} << 20;

// The encoded points of a store, reused by every store on this thread: one
// piece is written from one buffer while the next is encoded into the
// other.
std::vector<uint8_t>& WriteBuffer(int k) {
    thread_local std::vector<uint8_t> buffers[2];
    return buffers[k];
}

// Buffer k, at least `bytes` long.
int Reserve(int k, size_t bytes, const char* function) {
    std::vector<uint8_t>& buffer = WriteBuffer(k);
    try {
        if (buffer.size() < bytes || buffer.size() < kWritePieceBytes) {
            buffer.resize(bytes > kWritePieceBytes ? bytes : kWritePieceBytes);
        }
    } catch (const std::bad_alloc&) {
        return kor::RecordFailure(KOR_ERR_MEMORY, function, 0, "no memory for the bytes of a data point");
    }
    return 1;
}

// Points [first, last) of a store, `bytes` long, the record of the first at
// `offset`.
struct Piece {
    int64_t first = 0;
    int64_t last = 0;
    int64_t offset = 0;
    size_t bytes = 0;
};

// The piece from point `first` on, whose record is at `offset`: the points
// that fit in kWritePieceBytes, and at least one.
Piece PlanPiece(const PointSource& source, int64_t first, int64_t offset) {
    Piece piece{first, first, offset, 0};
    const int64_t count = source.Count();
    while (piece.last < count) {
        const auto size = static_cast<size_t>(source.Bytes(piece.last));
        if (piece.last > first && piece.bytes + size > kWritePieceBytes) break;
        piece.bytes += size;
        ++piece.last;
    }
    return piece;
}

// How far the encode of a piece has come: the next point, its record's
// offset and the bytes encoded before it.
struct Cursor {
    explicit Cursor(const Piece& piece) : point(piece.first), offset(piece.offset) {}
    int64_t point;
    int64_t offset;
    size_t used = 0;
};

// Encodes the points of `piece` from the cursor on into `out` while
// good(point) holds, and moves the cursor behind the last encoded.
template <typename Good>
void EncodePiece(const PointSource& source, int code, const Piece& piece, uint8_t* out, Cursor& at, const Good& good) {
    for (; at.point < piece.last; ++at.point) {
        if (!good(at.point)) return;
        const auto size = static_cast<size_t>(source.Bytes(at.point));
        source.Encode(at.point, code, at.offset, out + at.used);
        at.used += size;
        at.offset += static_cast<int64_t>(size);
    }
}

// Encodes what is left of `piece` from the cursor on, each point checked by
// Check on the calling thread: 0 with its error record at the first that
// fails.
int FinishPiece(const PointSource& source, int code, const Piece& piece, uint8_t* out, Cursor& at,
                const char* function) {
    EncodePiece(source, code, piece, out, at, [&](int64_t i) { return source.Check(i, function) != 0; });
    return at.point == piece.last ? 1 : 0;
}

}  // namespace

int WritePoints(RCIo& stream, int code, int64_t dataEnd, const PointSource& source, int64_t* end, const char* function,
                const std::function<int()>& begin) {
    EncodeAhead* const ahead = source.Ahead();
    const int64_t count = source.Count();
    // The piece the thread ahead encodes, into `out`.
    struct Job {
        const PointSource& source;
        int code;
        Piece piece;
        Cursor at;
        uint8_t* out;
    } job{source, code, Piece{}, Cursor(Piece{}), nullptr};
    std::function<void()> task;
    if (ahead != nullptr) {
        try {
            task = [&job] {
                EncodePiece(job.source, job.code, job.piece, job.out, job.at,
                            [&job](int64_t i) { return job.source.Good(i); });
            };
        } catch (const std::bad_alloc&) {
            return kor::RecordFailure(KOR_ERR_MEMORY, function, 0, "no memory for the encoding thread of a store");
        }
    }
    int k = 0;  // the buffer of `piece`
    Piece piece = PlanPiece(source, 0, dataEnd);
    {
        Cursor at(piece);
        if (Reserve(k, piece.bytes, function) == 0 ||
            FinishPiece(source, code, piece, WriteBuffer(k).data(), at, function) == 0) {
            return 0;
        }
    }
    if (begin() == 0 || stream.seek(dataEnd, KOR_SEEK_FROM_START) == 0 || stream.StartWriteStream(code) == 0) return 0;
    for (;;) {
        const bool more = piece.last < count;
        const bool encodeAhead = more && ahead != nullptr;
        // Without a thread ahead the next piece reuses this piece's buffer
        // once it is written.
        const int nextK = ahead != nullptr ? 1 - k : k;
        if (more) {
            job.piece = PlanPiece(source, piece.last, piece.offset + static_cast<int64_t>(piece.bytes));
            job.at = Cursor(job.piece);
        }
        if (encodeAhead) {
            if (Reserve(nextK, job.piece.bytes, function) == 0) return 0;
            job.out = WriteBuffer(nextK).data();
            ahead->Start(task);
        }
        const int written = piece.bytes == 0 ? 1 : stream.PutBytes(WriteBuffer(k).data(), piece.bytes);
        if (encodeAhead) ahead->Wait();
        if (written == 0) return 0;
        if (!more) break;
        // The points the thread ahead refused (or all of them, without it)
        // are checked and encoded here, the first bad one recorded.
        if ((!encodeAhead && Reserve(nextK, job.piece.bytes, function) == 0) ||
            FinishPiece(source, code, job.piece, WriteBuffer(nextK).data(), job.at, function) == 0) {
            return 0;
        }
        piece = job.piece;
        k = nextK;
    }
    if (stream.FinishWriteStream(nullptr) == 0) return 0;
    *end = piece.offset + static_cast<int64_t>(piece.bytes);
    return 1;
}

}  // namespace xrb::format
