// Number and text conversions of korlib's data sets and rules.
//
// Independent of the locale: decimal digits, '.' as the decimal point,
// 'e' or 'E' before an exponent.
//
//   text to long    optional blanks (space, tab) around an optional sign
//                   ('+' or '-') and decimal digits; the value lies in the
//                   32-bit signed range.
//   text to double  optional blanks around an optional sign and a decimal
//                   real ("1", "-0.5", ".5", "1e3"); the value is finite
//                   ("inf", "nan", hexadecimal and values that overflow or
//                   underflow to zero are refused).
//   long to text    decimal, '-' for negative values.
//   double to text  the shortest text that reads back as the same double.
//   double to long  integral values in the 32-bit signed range only.
#ifndef KORLIB_CONVERT_H
#define KORLIB_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kor {

// Room for any text FormatLong or FormatDouble writes, with a closing zero.
inline constexpr size_t kNumberTextCapacity = 40;

bool ParseLong(std::string_view text, int32_t* value);
bool ParseDouble(std::string_view text, double* value);

// Write the text of `value` at `buffer` (kNumberTextCapacity bytes), close
// it with a zero byte and return its length.
size_t FormatLong(int32_t value, char* buffer);
size_t FormatDouble(double value, char* buffer);

bool DoubleToLong(double value, int32_t* result);

}  // namespace kor

#endif  // KORLIB_CONVERT_H
