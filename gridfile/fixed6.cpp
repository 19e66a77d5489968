// Exact "%f" (six decimals) without printf.
//
// A finite double is m / 2^s for integers m < 2^53 and s. Below 2^32 the
// scaled value m * 10^6 fits in 128 bits, so the six-decimal result is that
// product shifted right by s, rounded half to even on the exact remainder:
// the same correctly rounded result the C library prints, with no locale.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "gridfile/gridfile.h"

namespace sphgrid {
namespace {

// GCC and Clang's 128-bit integer; __extension__ keeps -Wpedantic quiet.
__extension__ using Uint128 = unsigned __int128;

constexpr std::uint64_t kMillion = 1000000;
constexpr int kFractionBits = 52;
constexpr int kExponentBias = 1023;
// Magnitudes from 2^32 up (and inf, nan) take the general path.
constexpr std::uint64_t kFastExponentLimit = kExponentBias + 32;
// With m * 10^6 < 2^73, any shift of 75 or more leaves less than a quarter.
constexpr int kShiftRoundsToZero = 75;

// Two ASCII digits for every value 0..99, to emit the decimals in pairs.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// round(m / 2^shift * 10^6), ties to even, for shift >= 1.
std::uint64_t scaled_millionths(std::uint64_t mantissa, int shift) {
  if (shift >= kShiftRoundsToZero) return 0;
  const Uint128 product = static_cast<Uint128>(mantissa) * kMillion;
  std::uint64_t quotient = static_cast<std::uint64_t>(product >> shift);
  const Uint128 remainder = product & ((static_cast<Uint128>(1) << shift) - 1);
  const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  return quotient;
}

char* append_integer(char* out, std::uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* append_six_decimals(char* out, std::uint32_t millionths) {
  const std::uint32_t high = millionths / 10000;
  const std::uint32_t middle = millionths / 100 % 100;
  const std::uint32_t low = millionths % 100;
  std::memcpy(out, kDigitPairs + 2 * high, 2);
  std::memcpy(out + 2, kDigitPairs + 2 * middle, 2);
  std::memcpy(out + 4, kDigitPairs + 2 * low, 2);
  return out + 6;
}

// Large magnitudes, infinities and NaNs: to_chars is exact and locale-free too.
char* append_fixed6_general(char* out, double value) {
  return std::to_chars(out, out + kFixed6MaxLength, value, std::chars_format::fixed, 6).ptr;
}

}  // namespace

char* append_fixed6(char* out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t biased_exponent = (bits >> kFractionBits) & 0x7FF;
  if (biased_exponent >= kFastExponentLimit) return append_fixed6_general(out, value);

  const std::uint64_t fraction = bits & ((std::uint64_t{1} << kFractionBits) - 1);
  // Subnormals have no hidden bit and the smallest exponent.
  const bool subnormal = biased_exponent == 0;
  const std::uint64_t mantissa = subnormal ? fraction : fraction | (std::uint64_t{1} << kFractionBits);
  const int shift = subnormal ? kExponentBias + kFractionBits - 1
                              : kExponentBias + kFractionBits - static_cast<int>(biased_exponent);
  const std::uint64_t scaled = scaled_millionths(mantissa, shift);

  // The sign is kept even when the value rounds to zero: -0.000000.
  if ((bits >> 63) != 0) *out++ = '-';
  out = append_integer(out, scaled / kMillion);
  *out++ = '.';
  return append_six_decimals(out, static_cast<std::uint32_t>(scaled % kMillion));
}

}  // namespace sphgrid
