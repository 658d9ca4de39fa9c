// Writing the tool's results: a buffered output, number texts that read
// back exactly, JSON and CSV pieces, and the progress bar.
#ifndef XRBTOOL_OUTPUT_H
#define XRBTOOL_OUTPUT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "xrbfile.h"

namespace xrbtool {

// Buffered writing to a FILE*. Flush (or destruction) writes the rest;
// Flush throws ToolError when the stream reports a write error.
class Out {
public:
    explicit Out(FILE* file) : file_(file) { buffer_.reserve(kChunk * 2); }
    ~Out();
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    Out& operator<<(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kChunk) Drain();
        return *this;
    }
    Out& operator<<(char c) {
        buffer_.push_back(c);
        if (buffer_.size() >= kChunk) Drain();
        return *this;
    }
    Out& operator<<(int64_t value);
    Out& operator<<(uint64_t value);
    Out& operator<<(int value) { return *this << static_cast<int64_t>(value); }
    void Flush();

private:
    static constexpr size_t kChunk = 1 << 16;
    void Drain();
    FILE* file_;
    std::string buffer_;
    bool failed_ = false;
};

// The shortest decimal text that reads back as exactly `value`
// ("50", "0.10000000149011612", "1e+300", "nan", "inf").
std::string FormatReal(double value);
// The same for a float32: the shortest text that reads back as exactly
// that float32 ("0.1").
std::string FormatFloat(float value);
// For reading by people: a value that is exactly a float32 is written as the
// shortest text of that float32 ("0.1"); others as FormatReal.
std::string FormatRealShort(double value);
// A histogram's width or mean minimum for people: as FormatRealShort, but
// at most 15 significant digits, so that the rounding a shape's arithmetic
// left does not show ("15.2", not "15.200000000000001"); every decimal of
// up to 15 digits reads back as the number it names.
std::string FormatShapeNumber(double value);
// A bin bound for people: six significant digits ("11.8", not
// "11.799999999999997").
std::string FormatBound(double value);
// A real in a column of a text table: six significant digits ("494.802",
// "1.17685e+18", "inf", "nan"); CSV and JSON keep every digit.
std::string FormatCell(double value);
// `text` right-aligned in `width` columns; a longer text as it is.
std::string PadLeft(std::string_view text, size_t width);
// The width of the longest of the texts.
size_t WidestOf(std::initializer_list<std::string_view> texts);
// A value as text for people: texts in double quotes.
std::string FormatValue(const Value& value, bool quoteText = true);

// JSON texts of single values.
std::string JsonString(std::string_view text);
std::string JsonReal(double value);
std::string JsonValue(const Value& value);
// {"range_bins": .., "range_width": .., "mean_bins": .., "mean_min": ..,
//  "mean_width": .., "cells": [[range bin, mean bin, cycles], ...]}
std::string JsonHistogram(const HistogramData& histogram);

// A CSV field, quoted when it holds a comma, quote, or line break.
std::string CsvField(std::string_view text);
std::string CsvValue(const Value& value);

// "2026-12-22 18:30:00 UTC" for seconds since 1970.
std::string FormatTime(int64_t seconds);

// A progress bar on stderr, drawn only when stderr is a terminal (never
// into a pipe or a file) and --quiet was not given; redrawn at most ten
// times a second. A command that streams its results to stdout asks for
// no bar while stdout is a terminal too, where the bar would break into
// the lines.
enum class BarWith { AnyOutput, OutputNotOnTerminal };

class Progress {
public:
    Progress(const char* label, uint64_t total, BarWith when = BarWith::AnyOutput);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Update(uint64_t done) {
        if (active_ && (done & 1023) == 0) Draw(done, false);
    }
    void Finish();

private:
    void Draw(uint64_t done, bool force);
    std::string label_;
    uint64_t total_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};  // the first update draws at once
};

// Whether progress bars are wanted: not with --quiet.
void SetQuiet(bool quiet);
bool ProgressWanted();

}  // namespace xrbtool

#endif  // XRBTOOL_OUTPUT_H
