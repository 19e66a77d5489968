// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The reduction modulo 2 pi multiplies the angle's 53-bit integer mantissa
// M (angle = M 2^E) by the 192 bits of 1/(2 pi) that follow bit E: the bits
// before give whole turns, the bits after add less than M 2^-192 < 2^-139
// turn. The product's low 192 bits are the fraction of a turn; its top 128
// are kept. No double lies closer than about 2^-62 rad to a multiple of
// 2 pi, so the fraction keeps more than 60 significant bits even there.
#include "phases.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace sphgrid::detail {
namespace {

// 1/(2 pi) in binary, bits 1 (2^-1) to 1216, 64 to a word, highest first.
constexpr std::uint64_t kInverseTwoPi[19] = {
    0x28be60db9391054a, 0x7f09d5f47d4d3770, 0x36d8a5664f10e410, 0x7f9458eaf7aef158, 0x6dc91b8e909374b8,
    0x01924bba82746487, 0x3f877ac72c4a69cf, 0xba208d7d4baed121, 0x3a671c09ad17df90, 0x4e64758e60d4ce7d,
    0x272117e2ef7e4a0e, 0xc7fe25fff7816603, 0xfbcbc462d6829b47, 0xdb4d9fb3c9f2c26d, 0xd3d18fd9a797fa8b,
    0x5d49eeb1faf97c5e, 0xcf41ce7de294a4ba, 0x9afed7ec47e35742, 0x1580cc11bf1edaea};

std::uint64_t word(long index) {
  return index >= 0 && index < 19 ? kInverseTwoPi[static_cast<std::size_t>(index)] : 0;
}

// Bits j .. j + 63 of 1/(2 pi) (bit 1 is 2^-1; bits from 0 down are zero).
std::uint64_t bits_from(long j) {
  if (j <= -63) return 0;
  if (j <= 0) return word(0) >> (1 - j);
  const long q = (j - 1) / 64;
  const int r = static_cast<int>((j - 1) % 64);
  return r == 0 ? word(q) : (word(q) << r) | (word(q + 1) >> (64 - r));
}

}  // namespace

Turns turns_of(double angle) noexcept {
  if (angle == 0.0 || !std::isfinite(angle)) return 0;
  int exponent = 0;
  const double mantissa = std::frexp(std::fabs(angle), &exponent);
  const auto M = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  const long E = exponent - 53;
  const std::uint64_t w0 = bits_from(E + 1), w1 = bits_from(E + 65), w2 = bits_from(E + 129);
  const Turns p2 = static_cast<Turns>(M) * w2;
  const Turns p1 = static_cast<Turns>(M) * w1 + (p2 >> 64);
  const Turns p0 = static_cast<Turns>(M) * w0 + (p1 >> 64);
  const Turns t = (static_cast<Turns>(static_cast<std::uint64_t>(p0)) << 64) | static_cast<std::uint64_t>(p1);
  return angle < 0 ? static_cast<Turns>(0) - t : t;
}

std::complex<double> phase_of_turns(Turns t) noexcept {
  // The fraction as a signed one in [-1/2, 1/2), so that the angle is at most pi.
  const auto high = static_cast<std::int64_t>(static_cast<std::uint64_t>(t >> 64));
  const auto low = static_cast<std::uint64_t>(t);
  const long double fraction = std::ldexp(static_cast<long double>(high), -64) + std::ldexp(static_cast<long double>(low), -128);
  const long double angle = 2.0L * std::numbers::pi_v<long double> * fraction;
  return {static_cast<double>(std::cos(angle)), static_cast<double>(-std::sin(angle))};
}

void fill_phases(double angle, Turns shift, std::complex<double>* phase, std::size_t count) noexcept {
  const Turns step = turns_of(angle) + shift;
  Turns t = 0;
  for (std::size_t m = 0; m < count; ++m, t += step) phase[m] = phase_of_turns(t);
}

}  // namespace sphgrid::detail
