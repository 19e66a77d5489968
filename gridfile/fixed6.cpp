// Exact "%f" (six decimals) without printf.
//
// Small magnitudes (all a grid file holds) round one double product, which
// is exact unless its fraction lies within 2^-30 of one half. There, and for
// magnitudes up to 2^32, the double is taken as m / 2^s with m < 2^53: the
// scaled value m * 10^6 fits in 128 bits and is shifted right by s, rounded
// half to even on the exact remainder. That is the correctly rounded result
// the C library prints, with no locale involved.
#include <bit>
#include <charconv>
#include <cstdint>

#include "gridfile/fixed6_inline.h"
#include "gridfile/gridfile.h"

namespace sphgrid {
namespace detail {
namespace {

// GCC and Clang's 128-bit integer; __extension__ keeps -Wpedantic quiet.
__extension__ using Uint128 = unsigned __int128;

constexpr std::uint64_t kMillion = 1000000;
constexpr int kFractionBits = 52;
constexpr int kExponentBias = 1023;
// With m * 10^6 < 2^73, any shift of 75 or more leaves less than a quarter.
constexpr int kShiftRoundsToZero = 75;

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
  std::memcpy(out, kDigitPairs + 2 * (millionths / 10000), 2);
  std::memcpy(out + 2, kDigitPairs + 2 * (millionths / 100 % 100), 2);
  std::memcpy(out + 4, kDigitPairs + 2 * (millionths % 100), 2);
  return out + 6;
}

// Large magnitudes, infinities and NaNs: to_chars is exact and locale-free too.
char* append_fixed6_general(char* out, double value) {
  return std::to_chars(out, out + kFixed6MaxLength, value, std::chars_format::fixed, 6).ptr;
}

}  // namespace

std::uint64_t exact_millionths(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased_exponent = static_cast<int>(bits >> kFractionBits);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << kFractionBits) - 1);
  // Subnormals have no hidden bit and the smallest exponent.
  if (biased_exponent == 0) return scaled_millionths(fraction, kExponentBias + kFractionBits - 1);
  return scaled_millionths(fraction | (std::uint64_t{1} << kFractionBits),
                           kExponentBias + kFractionBits - biased_exponent);
}

}  // namespace detail

char* append_fixed6(char* out, double value) {
  const double magnitude = std::fabs(value);
  if (magnitude < detail::kQuickMagnitudeLimit) return detail::append_small_fixed6(out, value);
  if (!(magnitude < 0x1p32)) return detail::append_fixed6_general(out, value);
  const std::uint64_t millionths = detail::exact_millionths(magnitude);
  // The sign is kept even when the value rounds to zero: -0.000000.
  if (std::signbit(value)) *out++ = '-';
  out = detail::append_integer(out, millionths / detail::kMillion);
  *out++ = '.';
  return detail::append_six_decimals(out, static_cast<std::uint32_t>(millionths % detail::kMillion));
}

}  // namespace sphgrid
