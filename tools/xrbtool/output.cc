/*
 * Turns results into text and writes them out. `Out` gathers text in a string and hands it to its
 * FILE* in blocks; a failed write is only remembered there, and Flush turns it into a ToolError,
 * so a caller has to call Flush to learn that output was lost. Number texts come from
 * std::to_chars, which ignores the locale: some keep the digits needed to read the value back,
 * others round for people. Progress draws on stderr, apart from the results, and decides once,
 * when constructed, whether it draws at all.
 */
#include "output.h"

#include "report/user_texts.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

namespace xrbtool {

// Writes what is left but reports nothing, since a destructor must not throw; call Flush first
// where a write error matters.
Out::~Out() {
    if (!buffer_.empty() && !failed_) Drain();
    std::fflush(file_);
}

Out& Out::operator<<(int64_t value) {
    // 24 bytes hold the longest int64_t, "-9223372036854775808" with 20 characters, so to_chars
    // cannot run out of room and its error code needs no test.
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    return *this << std::string_view(text, static_cast<size_t>(result.ptr - text));
}

Out& Out::operator<<(uint64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    return *this << std::string_view(text, static_cast<size_t>(result.ptr - text));
}

// A failure is final: later calls write nothing more. The buffer is emptied even then, so that a
// long output to a broken stream does not pile up in memory.
void Out::Drain() {
    if (!failed_ && !buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        failed_ = true;
    buffer_.clear();
}

void Out::Flush() {
    Drain();
    // fwrite may only have filled the stream's own buffer, so a full disk can first show in
    // fflush; ferror adds errors the stream met earlier.
    if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
    if (failed_) throw ToolError("cannot write the output");
}

std::string FormatReal(double value) {
    // NaN and infinity are spelled out here because to_chars may put a sign or more on a NaN.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[40];
    auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end comes from result.ptr.
    return std::string(text, result.ptr);
}

std::string FormatFloat(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[40];
    // The float overload matters: widened to double, the float32 nearest 0.1 would come out as
    // "0.10000000149011612" instead of "0.1".
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string FormatRealShort(double value) {
    // The round trip through float tests whether the value is exactly a float32. 0.5 passes; the
    // double 0.1 does not, as its nearest float32 differs, and FormatReal writes it.
    if (std::isfinite(value) && static_cast<double>(static_cast<float>(value)) == value)
        return FormatFloat(static_cast<float>(value));
    return FormatReal(value);
}

std::string FormatShapeNumber(double value) {
    if (!std::isfinite(value) || static_cast<double>(static_cast<float>(value)) == value) return FormatRealShort(value);
    char text[40];
    // Works as printf's %g with kShapeDigits as precision, so trailing zeros are dropped.
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, xrb::texts::kShapeDigits);
    return std::string(text, result.ptr);
}

std::string FormatBound(double value) { return FormatCell(value); }

std::string FormatCell(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[40];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

std::string PadLeft(std::string_view text, size_t width) {
    std::string out;
    // The test also keeps the unsigned subtraction from wrapping round to a huge count. Width is
    // counted in bytes, as in WidestOf.
    if (text.size() < width) out.assign(width - text.size(), ' ');
    out.append(text);
    return out;
}

size_t WidestOf(std::initializer_list<std::string_view> texts) {
    size_t widest = 0;
    for (std::string_view text : texts) widest = std::max(widest, text.size());
    return widest;
}

std::string FormatValue(const Value& value, bool quoteText) {
    switch (value.type) {
        case KOR_TYPE_LONG: return std::to_string(value.integer);
        case KOR_TYPE_DOUBLE: {
            // "1.0", not "1", so that a real never reads as an integer.
            std::string text = FormatRealShort(value.real);
            // The letters cover exponents ("1e+300") as well as "nan" and "inf", which both hold
            // an "n"; none of these may get a ".0".
            if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
            return text;
        }
        default: return quoteText ? "\"" + value.text + "\"" : value.text;
    }
}

std::string JsonString(std::string_view text) {
    // Bytes that are not UTF-8 (from a damaged file) become U+FFFD rather
    // than an invalid document.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// A real as JSON: the shortest text that reads back exactly (as a float32
// when `single`), with ".0" on integral values so that a real stays a real;
// null for NaN and infinity, which JSON cannot hold.
void AppendJsonReal(std::string* out, double value, bool single = false) {
    if (!std::isfinite(value)) {
        out->append("null");
        return;
    }
    char text[40];
    auto result = single ? std::to_chars(text, text + sizeof text, static_cast<float>(value))
                         : std::to_chars(text, text + sizeof text, value);
    std::string_view written(text, static_cast<size_t>(result.ptr - text));
    out->append(written);
    // 5 becomes "5.0", while "1e+300" already reads as a real by its exponent.
    if (written.find_first_of(".e") == std::string_view::npos) out->append(".0");
}

void AppendInt(std::string* out, int64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out->append(text, static_cast<size_t>(result.ptr - text));
}

}  // namespace

std::string JsonReal(double value) {
    std::string text;
    AppendJsonReal(&text, value);
    return text;
}

std::string JsonValue(const Value& value) {
    switch (value.type) {
        case KOR_TYPE_LONG: return std::to_string(value.integer);
        case KOR_TYPE_DOUBLE: {
            std::string text;
            AppendJsonReal(&text, value.real, value.single);
            return text;
        }
        default: return JsonString(value.text);
    }
}

std::string JsonHistogram(const HistogramData& h) {
    std::string text;
    // A size guess that only saves reallocations; longer numbers still fit, as the string grows.
    text.reserve(96 + 24 * h.cells.size());
    text.append("{\"range_bins\": ");
    AppendInt(&text, h.rangeBins);
    text.append(", \"range_width\": ");
    AppendJsonReal(&text, h.rangeWidth);
    text.append(", \"mean_bins\": ");
    AppendInt(&text, h.meanBins);
    text.append(", \"mean_min\": ");
    AppendJsonReal(&text, h.meanMin);
    text.append(", \"mean_width\": ");
    AppendJsonReal(&text, h.meanWidth);
    text.append(", \"cells\": [");
    for (size_t i = 0; i < h.cells.size(); ++i) {
        if (i) text.append(", ");
        text.push_back('[');
        AppendInt(&text, h.cells[i].rangeBin);
        text.append(", ");
        AppendInt(&text, h.cells[i].meanBin);
        text.append(", ");
        AppendJsonReal(&text, h.cells[i].cycles);
        text.push_back(']');
    }
    text.append("]}");
    return text;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvValue(const Value& value) {
    switch (value.type) {
        case KOR_TYPE_LONG: return std::to_string(value.integer);
        case KOR_TYPE_DOUBLE:
            // A value marked `single` is written with the digits of its float32. Integral reals
            // get no ".0" here, unlike in FormatValue and JsonValue: 50 stays "50".
            return value.single ? FormatFloat(static_cast<float>(value.real)) : FormatReal(value.real);
        default: return CsvField(value.text);
    }
}

std::string FormatTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fails when the year does not fit an int; the bare number of seconds is given then.
    if (gmtime_r(&t, &parts) == nullptr) return std::to_string(seconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

namespace {
bool g_quiet = false;
}

// Has to run before a Progress is constructed, as the bar asks ProgressWanted only in its
// constructor.
void SetQuiet(bool quiet) { g_quiet = quiet; }
bool ProgressWanted() { return !g_quiet && isatty(STDERR_FILENO); }

Progress::Progress(const char* label, uint64_t total, BarWith when)
    : label_(label),
      total_(total),
      active_(ProgressWanted() && (when == BarWith::AnyOutput || !isatty(STDOUT_FILENO))) {}

Progress::~Progress() { Finish(); }

void Progress::Draw(uint64_t done, bool force) {
    auto now = std::chrono::steady_clock::now();
    // The steady clock keeps the 100 ms spacing right when the system time is changed.
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 30;
    double fraction = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    // `done` may exceed the total; without the limit, kWidth - filled could go negative and turn
    // into a huge size_t. For 1024 of 4096 the fraction is 0.25, giving 7 marks, 23 blanks and
    // 25%.
    if (fraction > 1.0) fraction = 1.0;
    int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), ' ');
    std::fprintf(stderr, "\r%s [%s] %3d%% %llu/%llu", label_.c_str(), bar.c_str(), static_cast<int>(fraction * 100),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
    std::fflush(stderr);
    drawn_ = true;
}

// May be called more than once: the first call clears active_, so the destructor's call then does
// nothing, and a later Update draws nothing.
void Progress::Finish() {
    if (!active_) return;
    if (drawn_) {
        // Clear the line, so that what follows starts on a clean one.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    active_ = false;
}

}  // namespace xrbtool
