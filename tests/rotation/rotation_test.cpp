// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Rotations: d-matrices against 50-digit references and closed forms,
// rotation of coefficients (known rotations, composition, inverse, layouts,
// in place, batches, degree ranges, workers), the SO(3) transforms, the
// correlation and its best rotation, and refusals.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sphgrid/rotation/rotation.h"
#include "sphgrid/transform/transform.h"
#include "support/address_space.h"
#include "support/random_complex.h"

namespace sphgrid {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// A real function's coefficients in the real layout: a_l0 real.
std::vector<Complex> random_real_layout(std::int32_t lmax, std::uint32_t seed) {
  std::vector<Complex> alm = random_complex(real_layout_count(lmax, lmax), seed);
  // For m = 0 the symmetry a_l,-m = (-1)^m conj(a_lm) maps a coefficient to itself, so it must be
  // real. complex_from_real also relies on this: it writes index l*l + l twice when m = 0, the
  // conjugate last, and the two agree only when the imaginary part is zero.
  for (std::int32_t l = 0; l <= lmax; ++l) alm[real_layout_index(lmax, l, 0)].imag(0.0);
  return alm;
}

// The complex layout of the same real function: a_l,-m = (-1)^m conj(a_lm).
std::vector<Complex> complex_from_real(std::int32_t lmax, const std::vector<Complex>& real) {
  // Degree l takes the 2l + 1 entries starting at l*l, with m running from -l to l. For l = 2 the
  // entries are 4 to 8, so m = -1 sits at 4 + 2 - 1 = 5 and m = 1 at 7.
  std::vector<Complex> alm(complex_layout_count(lmax));
  for (std::int32_t l = 0; l <= lmax; ++l)
    for (std::int32_t m = 0; m <= l; ++m) {
      const Complex a = real[real_layout_index(lmax, l, m)];
      alm[static_cast<std::size_t>(l * l + l + m)] = a;
      alm[static_cast<std::size_t>(l * l + l - m)] = (m & 1) ? -std::conj(a) : std::conj(a);
    }
  return alm;
}

// Where two arrays differ most, for the message.
struct Difference {
  double value = 0.0;
  std::size_t at = 0;
};
// The loop runs over a's length, so b must hold at least as many entries. The strict comparison
// keeps the first index on a tie, and two equal arrays give the value 0 at index 0.
Difference largest_difference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  Difference d;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > d.value) d = {std::abs(a[i] - b[i]), i};
  return d;
}

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 count as different. With no
// difference it returns a.size(), so callers test the result against the array's length. As above,
// b must be at least as long as a.
std::size_t first_bitwise_difference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(Complex)) != 0) return i;
  return a.size();
}

// The degree range is not set here, so it stays at the defaults of RotationOptions. Tests that
// need part of the degrees set first_degree and last_degree on the returned copy.
RotationOptions options_for(std::int32_t lmax, bool real = false, std::int32_t workers = 1, std::int32_t batch = 1) {
  RotationOptions o;
  o.lmax = lmax;
  o.real_layout = real;
  o.workers = workers;
  o.batch = batch;
  return o;
}

// Rotates out of place, leaving alm as it was, so that one input can serve several calls. The
// failure check is an EXPECT because gtest's fatal ASSERT macros return without a value and cannot
// be used in a function that returns one. After a failure the caller still gets an array of the
// right size.
std::vector<Complex> rotated(const std::vector<Complex>& alm, const EulerAngles& r, const RotationOptions& o) {
  std::vector<Complex> out(alm.size());
  const std::error_code error = rotate_coefficients(r, alm.data(), out.data(), out.size(), o);
  EXPECT_FALSE(error) << error.message();
  return out;
}

// R = Rz(gamma) Ry(beta) Rz(alpha) as a matrix, and back, for composing rotations.
using Matrix = std::array<std::array<double, 3>, 3>;
Matrix product(const Matrix& x, const Matrix& y) {
  // The braces matter: the triple loop adds onto the entries, so they must start at zero.
  Matrix r{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t k = 0; k < 3; ++k) r[i][j] += x[i][k] * y[k][j];
  return r;
}
Matrix matrix_of(const EulerAngles& e) {
  const Matrix za{{{std::cos(e.alpha), -std::sin(e.alpha), 0}, {std::sin(e.alpha), std::cos(e.alpha), 0}, {0, 0, 1}}};
  const Matrix yb{{{std::cos(e.beta), 0, std::sin(e.beta)}, {0, 1, 0}, {-std::sin(e.beta), 0, std::cos(e.beta)}}};
  const Matrix zg{{{std::cos(e.gamma), -std::sin(e.gamma), 0}, {std::sin(e.gamma), std::cos(e.gamma), 0}, {0, 0, 1}}};
  // The rightmost factor acts first on a column vector, so alpha turns first and gamma last.
  // angles_of reads the angles back by assuming exactly this order.
  return product(zg, product(yb, za));
}
// Multiplied out, the last row of R is (-sin b cos a, sin b sin a, cos b) and the last column is
// (cos g sin b, sin g sin b, cos b), so each atan2 takes a sine and a cosine with the common
// factor sin b. The hypot is not negative, which puts beta in [0, pi] and makes that factor
// positive. At beta = 0 or pi those entries vanish and say nothing about alpha and gamma, so the
// input must be a generic rotation.
EulerAngles angles_of(const Matrix& r) {
  return {std::atan2(r[2][1], -r[2][0]), std::atan2(std::hypot(r[0][2], r[1][2]), r[2][2]),
          std::atan2(r[1][2], r[0][2])};
}
// The angle of the rotation that takes one to the other.
double rotation_distance(const EulerAngles& a, const EulerAngles& b) {
  // Compares matrices rather than angles, because different triples can name one rotation: at beta
  // = 0 only alpha + gamma counts, so (0.2, 0, 0.5) and (0.7, 0, 0) are the same. The sum below is
  // the trace of x^T y, which is 1 + 2 cos(theta) for a relative rotation by theta.
  const Matrix x = matrix_of(a), y = matrix_of(b);
  double trace = 0;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < 3; ++k) trace += x[k][i] * y[k][i];
  // Rounding can push the cosine slightly past 1, where acos would return NaN, hence the clamp.
  // The cosine is flat near theta = 0: the double just below 1 already gives about 1.5e-8, so
  // limits on this distance must stay above that size.
  return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
}

// ---------------------------------------------------------------- d-matrices

// Every (l, m, beta) row of the 50-digit table, relative to the row's largest entry.
TEST(WignerD, MatchesTheReferenceTable) {
  std::ifstream table(SPHGRID_SOURCE_DIR "/tests/data/wigner_reference.txt");
  ASSERT_TRUE(table) << "tests/data/wigner_reference.txt is missing";
  std::map<std::tuple<std::int32_t, std::int32_t, double>, std::vector<double>> rows;
  std::string line;
  int checked = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::int32_t l = 0, m = 0, n = 0;
    // Both numbers are read as text first. strtod then turns a value below the double range into a
    // usable result, where reading straight into a double may put the stream in a failed state,
    // and the failure message can quote the reference with its digits as written.
    std::string beta_text, value_text;
    fields >> l >> m >> n >> beta_text >> value_text;
    const double beta = std::strtod(beta_text.c_str(), nullptr);
    const double expected = std::strtod(value_text.c_str(), nullptr);  // below the double range: 0
#if defined(SPHGRID_SANITIZED)
    // Instrumented, a degree-4095 row takes seconds: its rows near 0 and pi/2 only.
    if (l == kMaxWignerDegree && !(beta < 1e-3 || std::abs(beta - kPi / 2) < 1e-2)) continue;
#endif
    // Table lines that differ only in n share one computed row. The key holds beta as a double,
    // which works because the same text converts to the same double. A new entry is an empty
    // vector, and a filled one has at least one element, so emptiness marks a row not yet
    // computed.
    std::vector<double>& row = rows[{l, m, beta}];
    if (row.empty()) {
      row.resize(2 * static_cast<std::size_t>(l) + 1);
      ASSERT_FALSE(wigner_d_row(l, m, beta, row.data(), row.size())) << line;
    }
    double scale = 0;
    for (double v : row) scale = std::max(scale, std::abs(v));
    // The columns run from n = -l to l, so n is stored at n + l: for l = 2, n = -1 is at index 1.
    const double found = row[static_cast<std::size_t>(n + l)];
    ASSERT_LE(std::abs(found - expected), 1e-13 * scale)
        << "d^" << l << "_" << m << "," << n << "(" << beta_text << "): expected " << value_text << ", found " << found;
    ++checked;
  }
  // Without this count, a table that is empty or holds only comments would pass, since the loop
  // would compare nothing. Lines skipped in a sanitized build are not counted, so the bound has to
  // hold for that smaller set too.
  EXPECT_GT(checked, 250);
}

// Closed forms, including the degenerate angles 0 and pi.
TEST(WignerD, ClosedForms) {
  struct Case {
    std::int32_t l, m, n;
    double beta, expected;
  };
  const double b = 0.7;
  const Case cases[] = {
      {0, 0, 0, b, 1.0},
      {1, 1, 0, b, -std::sin(b) / std::sqrt(2.0)},
      {1, 0, 1, b, std::sin(b) / std::sqrt(2.0)},
      {1, 1, 1, b, (1 + std::cos(b)) / 2},
      {1, 1, -1, b, (1 - std::cos(b)) / 2},
      {1, 0, 0, b, std::cos(b)},
      {2, 0, 0, b, (3 * std::cos(b) * std::cos(b) - 1) / 2},
      {2, 2, 0, b, std::sqrt(3.0 / 8.0) * std::sin(b) * std::sin(b)},
      {300, 300, 300, b, std::pow(std::cos(b / 2), 600)},
      {300, 300, -300, b, std::pow(std::sin(b / 2), 600)},
      {50, 7, 7, 0.0, 1.0},
      {50, 7, 8, 0.0, 0.0},
      {50, 7, -7, kPi, -1.0},  // d_mn(pi) = (-1)^(l+m) delta_m,-n
      {51, 7, -7, kPi, 1.0},
      {50, 7, 7, kPi, 0.0},
      {1, 1, 0, -b, std::sin(b) / std::sqrt(2.0)},  // d(-beta) = d(beta)^T
      {3, 2, -1, 2 * kPi + b, 0.0},                  // filled in below: d(beta + 2 pi) = (-1)^(2l) d(beta)
  };
  // The case is copied because the last one has its expected value filled in here, while the table
  // itself is const.
  for (Case c : cases) {
    std::vector<double> row(2 * static_cast<std::size_t>(c.l) + 1);
    // Only the case at 2 pi + 0.7 gets here. Its expected value is read from the row at 0.7 before
    // the next call writes over the same buffer. The sign (-1)^(2l) is +1 for integer l, so the
    // two rows must agree without a change of sign.
    if (c.beta > 2 * kPi) {
      ASSERT_FALSE(wigner_d_row(c.l, c.m, c.beta - 2 * kPi, row.data(), row.size()));
      c.expected = row[static_cast<std::size_t>(c.n + c.l)];
    }
    ASSERT_FALSE(wigner_d_row(c.l, c.m, c.beta, row.data(), row.size()));
    EXPECT_NEAR(row[static_cast<std::size_t>(c.n + c.l)], c.expected, 1e-14)
        << "d^" << c.l << "_" << c.m << "," << c.n << "(" << c.beta << ")";
  }
}

// The whole matrix (formed for |n| <= m and completed by symmetry) agrees with
// wigner_d_row's rows, and it is orthogonal, near the poles too.
TEST(WignerD, MatrixIsOrthogonalAndAgreesWithItsRows) {
  // The pairs take in the one-entry matrix at l = 0, angles within 1e-7 of 0 and 1e-9 of pi, where
  // sin(beta) almost vanishes, and a larger degree at an ordinary angle.
  for (const auto& [l, beta] : std::vector<std::pair<std::int32_t, double>>{{0, 1.0}, {1, 2.0}, {37, 1e-7}, {120, kPi - 1e-9}, {200, 1.3}}) {
    const auto side = 2 * static_cast<std::size_t>(l) + 1;
    std::vector<double> d(side * side);
    ASSERT_FALSE(wigner_d(l, beta, d.data(), d.size()));
    std::vector<double> row(side);
    // The first, middle and last rows stand for the matrix here; at l = 0 they are the same row.
    // Row m starts at (m + l) * side in the row-major matrix.
    for (std::int32_t m : {-l, 0, l}) {
      ASSERT_FALSE(wigner_d_row(l, m, beta, row.data(), row.size()));
      for (std::size_t n = 0; n < side; ++n)
        ASSERT_NEAR(row[n], d[static_cast<std::size_t>(m + l) * side + n], 1e-14)
            << "l = " << l << ", m = " << m << ", n = " << static_cast<std::int32_t>(n) - l;
    }
    // Forms d times its transpose entry by entry and keeps the largest distance from the identity,
    // so one bad row shows up either in its own norm or against another row. The work grows as
    // side cubed: about 64 million products for l = 200, where side is 401.
    double worst = 0;
    for (std::size_t i = 0; i < side; ++i)
      for (std::size_t j = 0; j < side; ++j) {
        double dot = 0;
        for (std::size_t k = 0; k < side; ++k) dot += d[i * side + k] * d[j * side + k];
        worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
      }
    EXPECT_LE(worst, 1e-13) << "l = " << l << ", beta = " << beta;
  }
}

// An angle reduced by the C library's own exact reduction (sin and cos of
// any double are correctly reduced there), to compare a huge angle with.
double reduced(double angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

// Huge angles stand for the rotation they name: reduced modulo 2 pi exactly,
// not with a rounded 2 pi whose error grows with the angle.
TEST(WignerD, HugeAnglesAreReducedExactly) {
  const std::int32_t l = 50;
  std::vector<double> huge(2 * l + 1), near(2 * l + 1);
  // For 1e15 a rounded 2 pi would be far too coarse. It is off by about 2.4e-16, and 1e15 holds
  // about 1.6e14 turns, so the remainder would be wrong by about 0.04 radians, against a tolerance
  // of 1e-13 on the entries.
  for (double beta : {1e15, -1e15, 3.0e17, 1e300, -1e300, 0x1p1000}) {
    for (std::int32_t m : {-l, -7, 0, 33, l}) {
      ASSERT_FALSE(wigner_d_row(l, m, beta, huge.data(), huge.size()));
      ASSERT_FALSE(wigner_d_row(l, m, reduced(beta), near.data(), near.size()));
      for (std::size_t n = 0; n < huge.size(); ++n)
        ASSERT_NEAR(huge[n], near[n], 1e-13) << "beta = " << beta << ", m = " << m << ", n = " << static_cast<int>(n) - l;
    }
  }
}

// beta = 0 is the identity exactly, row by row and as a matrix.
TEST(WignerD, ZeroAngleIsTheIdentityExactly) {
  for (std::int32_t l : {0, 1, 64, 301}) {
    const auto side = 2 * static_cast<std::size_t>(l) + 1;
    // The buffers start at 42 so that the zeros off the diagonal are shown to have been written
    // rather than left over from the allocation.
    std::vector<double> d(side * side, 42.0), row(side, 42.0);
    ASSERT_FALSE(wigner_d(l, 0.0, d.data(), d.size(), 3));
    for (std::size_t i = 0; i < side; ++i)
      for (std::size_t j = 0; j < side; ++j)
        ASSERT_EQ(d[i * side + j], i == j ? 1.0 : 0.0) << "l = " << l << ", entry (" << i << ", " << j << ")";
    // Asks for the row m = l, whose single 1 lies in the last column, hence the test j + 1 ==
    // side. The negative zero checks that the sign of a zero angle changes nothing.
    ASSERT_FALSE(wigner_d_row(l, l, -0.0, row.data(), row.size()));
    for (std::size_t j = 0; j < side; ++j) ASSERT_EQ(row[j], j + 1 == side ? 1.0 : 0.0) << "l = " << l << ", column " << j;
  }
}

// The matrix in steps and with any number of workers: the same bits as one
// plain call; a matrix never begun is refused by its step.
TEST(WignerD, StepsAndWorkersGiveTheSameBits) {
  const std::int32_t l = 700;
  const auto side = 2 * static_cast<std::size_t>(l) + 1;
  std::vector<double> one(side * side);
  ASSERT_FALSE(wigner_d(l, 1.1, one.data(), one.size()));
  for (std::int32_t workers : {2, 5}) {
    std::vector<double> d(side * side);
    WignerDMatrix matrix;
    // The output buffer is handed over here and the steps take only the matrix object, so d must
    // stay in place and keep its size until wigner_d_done reports true.
    ASSERT_FALSE(begin_wigner_d(matrix, l, 1.1, d.data(), d.size(), workers));
    int steps = 0;
    while (!wigner_d_done(matrix)) {
      ASSERT_FALSE(wigner_d_step(matrix)) << "step " << steps;
      ++steps;
    }
    EXPECT_GT(steps, 3) << "the matrix came in one block: nothing could stop it between steps";
    // Compared entry by entry through memcmp so that a failure names the row and column, and so
    // that even a difference in the sign of a zero counts.
    for (std::size_t k = 0; k < d.size(); ++k)
      ASSERT_EQ(std::memcmp(&d[k], &one[k], sizeof(double)), 0)
          << "workers = " << workers << ", entry (" << k / side << ", " << k % side << ")";
  }
  WignerDMatrix never_begun;
  EXPECT_EQ(wigner_d_step(never_begun), errc::not_started);
  // A matrix that was not begun is not reported as done. A loop that waits for wigner_d_done must
  // therefore also stop on an error from wigner_d_step, as the loop above does through its ASSERT,
  // or it would not end.
  EXPECT_FALSE(wigner_d_done(never_begun));
}

TEST(WignerD, BadArgumentsAreRefusedUntouched) {
  // Nine doubles are exactly a 3 x 3 matrix for l = 1, or one row for l = 4. The short-buffer
  // cases each claim one element too few: 24 where l = 2 needs 25, and 8 where a row of l = 4
  // needs 9.
  std::vector<double> out(9, 42.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(wigner_d(-1, 0.1, out.data(), out.size()), std::errc::invalid_argument);
  EXPECT_EQ(wigner_d(kMaxWignerDegree + 1, 0.1, out.data(), out.size()), std::errc::invalid_argument);
  EXPECT_EQ(wigner_d(2, 0.1, out.data(), 24), errc::buffer_too_small);
  EXPECT_EQ(wigner_d(1, 0.1, nullptr, 9), errc::null_argument);
  EXPECT_EQ(wigner_d(1, nan, out.data(), out.size()), errc::not_finite);
  EXPECT_EQ(wigner_d_row(1, 2, 0.1, out.data(), out.size()), std::errc::invalid_argument);
  EXPECT_EQ(wigner_d_row(4, 0, 0.1, out.data(), 8), errc::buffer_too_small);
  EXPECT_EQ(wigner_d_row(1, 0, INFINITY, out.data(), out.size()), errc::not_finite);
  EXPECT_EQ(wigner_d(1, 0.1, out.data(), out.size(), 0), std::errc::invalid_argument);
  WignerDMatrix refused;
  EXPECT_EQ(begin_wigner_d(refused, 1, nan, out.data(), out.size()), errc::not_finite);
  // A begin that is refused leaves the object as if it had not been begun, so a later step reports
  // not_started instead of writing anywhere.
  EXPECT_EQ(wigner_d_step(refused), errc::not_started);
  for (double v : out) ASSERT_EQ(v, 42.0);
}

// ------------------------------------------------------------ rotations

// z = sqrt(4 pi / 3) Y_10 turned by beta about y is sin(beta) x + cos(beta) z:
// the rotation is active, about the fixed y axis, and alpha first.
TEST(Rotate, KnownRotationsOfTheZAxis) {
  // These are the factors that make z = a10 Y_10, with a11 the matching one for x and y, so that a
  // unit vector turns directly into degree-1 coefficients.
  const double a10 = std::sqrt(4 * kPi / 3), a11 = std::sqrt(2 * kPi / 3);
  struct Case {
    EulerAngles r;
    double x, y, z;  // where the z axis goes: R e_z
  };
  const Case cases[] = {
      {{0.0, kPi / 2, 0.0}, 1, 0, 0},
      {{1.3, kPi / 2, 0.0}, 1, 0, 0},  // alpha first: about z, leaving z alone
      {{0.0, kPi / 2, kPi / 2}, 0, 1, 0},
      {{0.0, kPi, 0.0}, 0, 0, -1},
      {{0.4, 0.0, 2.0}, 0, 0, 1},
      {{0.0, 0.3, 1.0}, std::sin(0.3) * std::cos(1.0), std::sin(0.3) * std::sin(1.0), std::cos(0.3)},
  };
  for (const Case& c : cases) {
    std::vector<Complex> alm(complex_layout_count(1));
    // Index 2 is l = 1, m = 0 (1 + 1 + 0). With only this entry set the input is the function z,
    // and its rotated form has the components of R e_z as its coefficients of x, y and z.
    alm[2] = a10;
    const std::vector<Complex> out = rotated(alm, c.r, options_for(1));
    // x = a11 (Y_1,-1 - Y_11), y = i a11 (Y_1,-1 + Y_11), z = a10 Y_10.
    const Complex expected[4] = {0.0, a11 * Complex(c.x, c.y), a10 * c.z, a11 * Complex(-c.x, c.y)};
    for (int k = 0; k < 4; ++k)
      EXPECT_LE(std::abs(out[static_cast<std::size_t>(k)] - expected[k]), 1e-14)
          << "angles (" << c.r.alpha << ", " << c.r.beta << ", " << c.r.gamma << "), coefficient " << k;
  }
}

// About z alone, each a_lm takes the phase exp(-i m (alpha + gamma)).
TEST(Rotate, AboutZIsAPhase) {
  const std::int32_t lmax = 40;
  const std::vector<Complex> alm = random_complex(complex_layout_count(lmax), 3);
  const std::vector<Complex> out = rotated(alm, {0.25, 0.0, 1.5}, options_for(lmax));
  for (std::int32_t l = 0; l <= lmax; ++l)
    for (std::int32_t m = -l; m <= l; ++m) {
      const auto k = static_cast<std::size_t>(l * l + l + m);
      // The 1.75 is alpha + gamma = 0.25 + 1.5. At m = 2 the factor is exp(-3.5i), the same for
      // each l that has this m.
      ASSERT_LE(std::abs(out[k] - alm[k] * std::polar(1.0, -m * 1.75)), 1e-13) << "l = " << l << ", m = " << m;
    }
}

// The identity gives back its input exactly, and huge angles rotate as
// their exact remainders modulo 2 pi do.
TEST(Rotate, IdentityIsExactAndHugeAnglesAreReduced) {
  const std::int32_t lmax = 80;
  for (bool real : {false, true}) {
    const std::vector<Complex> alm = real ? random_real_layout(lmax, 41) : random_complex(complex_layout_count(lmax), 41);
    const std::vector<Complex> same = rotated(alm, {0.0, 0.0, 0.0}, options_for(lmax, real, 2));
    // Compared with ==, not a tolerance: the zero angles must leave the numbers exactly as they
    // were, in both layouts and with two workers.
    for (std::size_t k = 0; k < alm.size(); ++k) ASSERT_EQ(same[k], alm[k]) << (real ? "real" : "complex") << " index " << k;
    // The triples put huge values in different places: in both z angles, in alpha and beta
    // together, and in the z angles with beta = 0. A phase multiplies its angle by m, so an error
    // in the reduction would grow up to 80 times at lmax = 80.
    for (const EulerAngles& r : {EulerAngles{1e15, 0.3, 1e15}, EulerAngles{-1e300, 1e300, 2.5}, EulerAngles{7e16, 0.0, -3e18}}) {
      const Difference d = largest_difference(rotated(alm, r, options_for(lmax, real)),
                                              rotated(alm, {reduced(r.alpha), reduced(r.beta), reduced(r.gamma)},
                                                      options_for(lmax, real)));
      EXPECT_LE(d.value, 1e-12) << "angles (" << r.alpha << ", " << r.beta << ", " << r.gamma << "), index " << d.at;
    }
  }
}

// Rotating by R1 then R2 is rotating by R2 R1; and R then R^-1 is nothing.
TEST(Rotate, ComposesAndInverts) {
  const std::int32_t lmax = 255;
  const std::vector<Complex> alm = random_complex(complex_layout_count(lmax), 5);
  const EulerAngles r1{0.3, 1.1, 2.0}, r2{5.0, 2.9, 0.7};
  // R2 stands on the left because the right factor acts first. The product is turned back into one
  // triple, so a single rotation can be compared with the two in a row.
  const EulerAngles both = angles_of(product(matrix_of(r2), matrix_of(r1)));
  const std::vector<Complex> twice = rotated(rotated(alm, r1, options_for(lmax)), r2, options_for(lmax));
  const Difference composed = largest_difference(twice, rotated(alm, both, options_for(lmax)));
  EXPECT_LE(composed.value, 1e-12) << "at index " << composed.at;
  // Inverting the product reverses its factors and their signs: R^-1 = Rz(-alpha) Ry(-beta)
  // Rz(-gamma). The angle that acts first is now -gamma, so it goes in the alpha place: (0.3, 1.1,
  // 2.0) becomes (-2.0, -1.1, -0.3).
  const EulerAngles inverse{-r1.gamma, -r1.beta, -r1.alpha};
  const Difference back = largest_difference(rotated(rotated(alm, r1, options_for(lmax)), inverse, options_for(lmax)), alm);
  EXPECT_LE(back.value, 1e-12) << "at index " << back.at;
}

// The real layout is the complex one's m >= 0 half, for a real function.
TEST(Rotate, RealLayoutAgreesWithComplexLayout) {
  for (std::int32_t lmax : {0, 1, 2, 17, 128}) {
    const std::vector<Complex> real = random_real_layout(lmax, static_cast<std::uint32_t>(lmax) + 7);
    const EulerAngles r{2.2, 0.4, -1.0};
    // Two routes to the same array: rotate in the real layout and then expand, or expand and then
    // rotate in the complex layout. Comparing them expanded also checks the negative orders, which
    // the real layout does not store.
    const std::vector<Complex> from_real = complex_from_real(lmax, rotated(real, r, options_for(lmax, true)));
    const std::vector<Complex> from_complex = rotated(complex_from_real(lmax, real), r, options_for(lmax));
    const Difference d = largest_difference(from_real, from_complex);
    EXPECT_LE(d.value, 1e-13) << "lmax = " << lmax << ", at index " << d.at;
  }
}

// In place, in batches, a range of degrees at a time and with any number of
// workers: the same bits as one plain call.
TEST(Rotate, InPlaceBatchesRangesAndWorkersGiveTheSameBits) {
  const std::int32_t lmax = 60;
  const EulerAngles r{0.9, 2.0, 4.0};
  for (bool real : {false, true}) {
    const std::size_t count = real ? real_layout_count(lmax, lmax) : complex_layout_count(lmax);
    std::vector<Complex> batch = real ? random_real_layout(lmax, 11) : random_complex(count, 11);
    const std::vector<Complex> second = real ? random_real_layout(lmax, 12) : random_complex(count, 12);
    // A batch is its arrays laid end to end, so the second one starts at offset count. The two
    // come from different seeds, so results mixed up between them would be noticed.
    batch.insert(batch.end(), second.begin(), second.end());
    const std::vector<Complex> one(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
    const std::vector<Complex> expected = rotated(one, r, options_for(lmax, real));
    for (std::int32_t workers : {1, 2, 3, 8}) {
      std::vector<Complex> in_place = batch;
      // Input and output are the same pointer, which is the one overlap that the rotation accepts.
      // The count covers the whole batch, here twice the length of one array.
      ASSERT_FALSE(rotate_coefficients(r, in_place.data(), in_place.data(), in_place.size(),
                                       options_for(lmax, real, workers, 2)));
      const std::vector<Complex> head(in_place.begin(), in_place.begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(first_bitwise_difference(head, expected), count) << "workers = " << workers << (real ? " real" : "");
      const std::vector<Complex> tail(in_place.begin() + static_cast<std::ptrdiff_t>(count), in_place.end());
      EXPECT_EQ(first_bitwise_difference(tail, rotated(second, r, options_for(lmax, real))), count)
          << "the batch's second array, workers = " << workers;
    }
    std::vector<Complex> ranged = one;
    // The three ranges cover degrees 0 to 60 once each, deliberately not in ascending order. They
    // all work in place on one array, so a call that touched a degree outside its range would
    // leave that degree rotated twice or otherwise changed, and the bitwise comparison would fail.
    for (const auto& [first, last] : std::vector<std::pair<int, int>>{{41, 60}, {0, 9}, {10, 40}}) {
      RotationOptions o = options_for(lmax, real);
      o.first_degree = first;
      o.last_degree = last;
      ASSERT_FALSE(rotate_coefficients(r, ranged.data(), ranged.data(), ranged.size(), o));
    }
    EXPECT_EQ(first_bitwise_difference(ranged, expected), count) << (real ? "real" : "complex");
  }
}

TEST(Rotate, BadArgumentsAreRefusedUntouched) {
  const std::int32_t lmax = 3;
  std::vector<Complex> in = random_complex(complex_layout_count(lmax), 1);
  std::vector<Complex> out(in.size(), Complex{42.0, 0.0});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    RotationOptions options;
    EulerAngles r;
    std::size_t count;
    // A generic condition, not the library's own code. Comparing an error_code with it asks
    // whether the two are equivalent, so specific codes can match it: the NaN angle is
    // invalid_argument here and not_finite in the separate check after the loop.
    std::errc expected;
  };
  RotationOptions good = options_for(lmax);
  // Starts from a fresh copy of the valid options each time, so that a case differs from a good
  // call only in the field it changes.
  auto with = [&](auto change) {
    RotationOptions o = good;
    change(o);
    return o;
  };
  // At lmax = 3 one array has 16 coefficients. The short case offers 15, and the batch of 2 would
  // need 32 where 16 are given.
  const Case cases[] = {
      {"lmax not given", with([](RotationOptions& o) { o.lmax = -1; }), {}, in.size(), std::errc::invalid_argument},
      {"lmax too large", with([](RotationOptions& o) { o.lmax = kMaxWignerDegree + 1; }), {}, in.size(), std::errc::invalid_argument},
      {"no workers", with([](RotationOptions& o) { o.workers = 0; }), {}, in.size(), std::errc::invalid_argument},
      {"last degree above lmax", with([](RotationOptions& o) { o.last_degree = 4; }), {}, in.size(), std::errc::invalid_argument},
      {"negative first degree", with([](RotationOptions& o) { o.first_degree = -1; }), {}, in.size(), std::errc::invalid_argument},
      {"too short", good, {}, in.size() - 1, std::errc::invalid_argument},
      {"batch too long", with([](RotationOptions& o) { o.batch = 2; }), {}, in.size(), std::errc::invalid_argument},
      {"NaN angle", good, {0.0, nan, 0.0}, in.size(), std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rotate_coefficients(c.r, in.data(), out.data(), c.count, c.options), c.expected) << c.what;
  }
  EXPECT_EQ(rotate_coefficients({0.0, nan, 0.0}, in.data(), out.data(), in.size(), good), errc::not_finite);
  EXPECT_EQ(rotate_coefficients({}, nullptr, out.data(), in.size(), good), errc::null_argument);
  // Overlapping other than exactly.
  EXPECT_EQ(rotate_coefficients({}, in.data(), in.data() + 1, in.size() - 1, options_for(2)), std::errc::invalid_argument);
  // Index 5 is l = 2, m = -1. One infinite coefficient in the middle must be found before anything
  // is written, which the loop over out then confirms.
  in[5] = {std::numeric_limits<double>::infinity(), 0.0};
  EXPECT_EQ(rotate_coefficients({}, in.data(), out.data(), in.size(), good), errc::not_finite);
  for (const Complex& v : out) ASSERT_EQ(v, Complex(42.0, 0.0));
}

// ------------------------------------------------------- SO(3) transforms

std::vector<Complex> so3_synthesis(std::int32_t B, const std::vector<Complex>& c, std::int32_t workers = 1) {
  std::vector<Complex> samples(so3_sample_count(B));
  const std::error_code error = so3_synthesise(B, c.data(), c.size(), samples.data(), samples.size(), workers);
  EXPECT_FALSE(error) << error.message();
  return samples;
}

// Each sample is the sum of f^l_mn D^l_mn at its angles, and analysis inverts synthesis.
TEST(So3, SynthesisIsTheSumAndAnalysisInvertsIt) {
  for (std::int32_t B : {1, 2, 3, 5, 8}) {
    // Degrees 0 to B - 1 hold the sum of (2l + 1)^2 coefficients, 1 + 9 = 10 for B = 2, while the
    // grid has (2B)^3 = 64 samples. Samples therefore are not arbitrary data that analysis could
    // restore; the round trip is tested from the coefficients.
    const std::vector<Complex> c = random_complex(so3_coefficient_count(B), static_cast<std::uint32_t>(B));
    const std::vector<Complex> samples = so3_synthesis(B, c);
    const std::int32_t N = 2 * B;
    for (const auto& [j, i, k] : std::vector<std::array<std::int32_t, 3>>{{0, 0, 0}, {1, N - 1, N / 2}, {N - 1, N / 2, 1}}) {
      const EulerAngles e = so3_grid_angles(B, j, i, k);
      Complex sum = 0;
      // The sum is formed directly, without any fast transform, with D^l_mn = exp(-i m gamma)
      // d^l_mn(beta) exp(-i n alpha). It costs a full d-matrix per degree and point, which is why
      // only three grid points of small band limits are checked.
      for (std::int32_t l = 0; l < B; ++l) {
        const auto side = 2 * static_cast<std::size_t>(l) + 1;
        std::vector<double> d(side * side);
        ASSERT_FALSE(wigner_d(l, e.beta, d.data(), d.size()));
        for (std::int32_t m = -l; m <= l; ++m)
          for (std::int32_t n = -l; n <= l; ++n)
            sum += c[so3_coefficient_index(l, m, n)] * std::polar(1.0, -m * e.gamma) *
                   d[static_cast<std::size_t>(m + l) * side + static_cast<std::size_t>(n + l)] * std::polar(1.0, -n * e.alpha);
      }
      // Samples are stored with k running fastest, then i, then j. For B = 2, N = 4 and the point
      // (1, 3, 2) the index is (1 * 4 + 3) * 4 + 2 = 30.
      const auto at = (static_cast<std::size_t>(j) * static_cast<std::size_t>(N) + static_cast<std::size_t>(i)) *
                          static_cast<std::size_t>(N) + static_cast<std::size_t>(k);
      EXPECT_LE(std::abs(samples[at] - sum), 1e-12) << "B = " << B << ", sample (" << j << ", " << i << ", " << k << ")";
    }
    std::vector<Complex> back(c.size());
    ASSERT_FALSE(so3_analyse(B, samples.data(), samples.size(), back.data(), back.size()));
    const Difference d = largest_difference(back, c);
    EXPECT_LE(d.value, 1e-12) << "B = " << B << ", at coefficient " << d.at;
  }
}

TEST(So3, WorkersGiveTheSameBits) {
  const std::int32_t B = 9;
  const std::vector<Complex> c = random_complex(so3_coefficient_count(B), 4);
  const std::vector<Complex> one = so3_synthesis(B, c, 1);
  std::vector<Complex> back_one(c.size());
  ASSERT_FALSE(so3_analyse(B, one.data(), one.size(), back_one.data(), back_one.size(), 1));
  // Sixteen workers are more than the 9 degrees of this transform, so the case where some may have
  // little to do is covered too.
  for (std::int32_t workers : {2, 3, 16}) {
    EXPECT_EQ(first_bitwise_difference(so3_synthesis(B, c, workers), one), one.size()) << "workers = " << workers;
    std::vector<Complex> back(c.size());
    // Analysis always starts from the single-worker samples, so a difference found here comes from
    // analysis and not from the synthesis before it.
    ASSERT_FALSE(so3_analyse(B, one.data(), one.size(), back.data(), back.size(), workers));
    EXPECT_EQ(first_bitwise_difference(back, back_one), back.size()) << "analysis, workers = " << workers;
  }
}

TEST(So3, BadArgumentsAreRefusedUntouched) {
  const std::int32_t B = 2;
  std::vector<Complex> c = random_complex(so3_coefficient_count(B), 1);
  std::vector<Complex> samples(so3_sample_count(B), Complex{42.0, 0.0});
  EXPECT_EQ(so3_synthesise(0, c.data(), c.size(), samples.data(), samples.size()), std::errc::invalid_argument);
  EXPECT_EQ(so3_synthesise(kMaxSo3BandLimit + 1, c.data(), c.size(), samples.data(), samples.size()),
            std::errc::invalid_argument);
  EXPECT_EQ(so3_synthesise(B, c.data(), c.size() - 1, samples.data(), samples.size()), errc::buffer_too_small);
  EXPECT_EQ(so3_synthesise(B, c.data(), c.size(), samples.data(), samples.size() - 1), errc::buffer_too_small);
  EXPECT_EQ(so3_synthesise(B, c.data(), c.size(), nullptr, samples.size()), errc::null_argument);
  EXPECT_EQ(so3_synthesise(B, c.data(), c.size(), samples.data(), samples.size(), 0), std::errc::invalid_argument);
  EXPECT_EQ(so3_synthesise(B, samples.data(), c.size(), samples.data() + 1, samples.size() - 1), std::errc::invalid_argument);
  // A NaN in the imaginary part alone is enough for refusal, and the samples must still hold their
  // 42s afterwards.
  c[3] = {0.0, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(so3_synthesise(B, c.data(), c.size(), samples.data(), samples.size()), errc::not_finite);
  for (const Complex& v : samples) ASSERT_EQ(v, Complex(42.0, 0.0));
  So3Transform never_begun;
  EXPECT_EQ(so3_step(never_begun), errc::not_started);
  EXPECT_FALSE(so3_done(never_begun));
  // Counts of band limits no transform takes are 0, not a wrapped product.
  for (std::int32_t bad : {0, -1, kMaxSo3BandLimit + 1, std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(so3_sample_count(bad), 0u) << "B = " << bad;
    EXPECT_EQ(so3_coefficient_count(bad), 0u) << "B = " << bad;
  }
}

// ------------------------------------------------------------ correlation

// A random band-limited g, and f = R g: the best rotation is R, far below
// the grid's spacing, for generic and degenerate (beta = 0, pi) rotations.
TEST(Correlation, FindsTheRotationOfARotatedMap) {
  const std::int32_t B = 16;
  const std::int32_t lmax = B - 1;
  const std::vector<Complex> g = complex_from_real(lmax, random_real_layout(lmax, 21));
  // For B = 16 this is pi / 32, about 0.098 radians. The limit below is a millionth of it, about
  // 1e-7, so returning the best grid point would not pass unless the true rotation lay on the
  // grid.
  const double spacing = kPi / (2 * B);
  for (const EulerAngles& r : {EulerAngles{1.0, 2.0, 3.0}, EulerAngles{0.2, 0.0, 0.5}, EulerAngles{4.0, kPi, 1.0},
                               EulerAngles{0.05, 0.8, 6.2}}) {
    const std::vector<Complex> f = rotated(g, r, options_for(lmax));
    std::vector<Complex> samples(so3_sample_count(B));
    // The samples must be filled before best_rotation is called, since it takes them as input
    // along with the same f and g.
    ASSERT_FALSE(correlation_samples(B, f.data(), g.data(), f.size(), samples.data(), samples.size()));
    BestRotation best;
    ASSERT_FALSE(best_rotation(B, f.data(), g.data(), f.size(), samples.data(), samples.size(), &best));
    EXPECT_LE(rotation_distance(best.rotation, r), 1e-6 * spacing)
        << "true (" << r.alpha << ", " << r.beta << ", " << r.gamma << "), found (" << best.rotation.alpha << ", "
        << best.rotation.beta << ", " << best.rotation.gamma << ")";
    double power = 0;
    for (const Complex& a : g) power += std::norm(a);
    // At the true rotation the rotated g coincides with f, so the correlation is the sum of |a|^2
    // over g. By the Cauchy-Schwarz inequality no other rotation exceeds it, rotation being
    // norm-preserving.
    EXPECT_NEAR(best.value, power, 1e-9 * power);
    // The refined value must not fall below the grid sample it is reported with: refinement may
    // improve on the grid's best but not lose to it.
    EXPECT_GE(best.value, best.grid_value);
  }
}

// The grid's samples are C at the grid's rotations, as correlation_at gives it.
TEST(Correlation, SamplesAreTheCorrelationAtTheGridRotations) {
  const std::int32_t B = 6;
  // Arbitrary complex coefficients, not those of real functions, so the imaginary part of the
  // correlation is tested as well. There are B * B = 36 of them, for degrees 0 to 5.
  const std::vector<Complex> f = random_complex(static_cast<std::size_t>(B * B), 31);
  const std::vector<Complex> g = random_complex(static_cast<std::size_t>(B * B), 32);
  std::vector<Complex> samples(so3_sample_count(B));
  ASSERT_FALSE(correlation_samples(B, f.data(), g.data(), f.size(), samples.data(), samples.size(), 3));
  const std::int32_t N = 2 * B;
  for (const auto& [j, i, k] : std::vector<std::array<std::int32_t, 3>>{{0, 0, 0}, {3, 7, 11}, {11, 5, 2}}) {
    Complex value;
    ASSERT_FALSE(correlation_at(B, f.data(), g.data(), f.size(), so3_grid_angles(B, j, i, k), &value));
    const auto at = (static_cast<std::size_t>(j * N + i)) * static_cast<std::size_t>(N) + static_cast<std::size_t>(k);
    EXPECT_LE(std::abs(samples[at] - value), 1e-12) << "sample (" << j << ", " << i << ", " << k << ")";
  }
}

// Inputs of any finite size: scaled inside, so that a product beyond the
// double range in the middle is no failure; a correlation that is itself
// beyond it is result_out_of_range.
TEST(Correlation, LargeAndSmallInputsAreScaled) {
  const std::int32_t B = 8;
  const std::int32_t lmax = B - 1;
  const std::vector<Complex> g = complex_from_real(lmax, random_real_layout(lmax, 51));
  const EulerAngles r{2.0, 1.0, 0.5};
  const std::vector<Complex> f = rotated(g, r, options_for(lmax));
  std::vector<Complex> plain(so3_sample_count(B)), samples(so3_sample_count(B));
  ASSERT_FALSE(correlation_samples(B, f.data(), g.data(), f.size(), plain.data(), plain.size()));
  std::vector<Complex> big = f, tiny = g;
  for (Complex& v : big) v *= 0x1p700;
  for (Complex& v : tiny) v *= 0x1p-690;
  ASSERT_FALSE(correlation_samples(B, big.data(), tiny.data(), f.size(), samples.data(), samples.size()));
  // Equality is exact because both factors are powers of two: 2^700 * 2^-690 = 2^10 changes only
  // exponents, and the scaling inside must add no rounding of its own.
  for (std::size_t s = 0; s < samples.size(); ++s)
    ASSERT_EQ(samples[s], plain[s] * 0x1p10) << "sample " << s << " of 2^700 f and 2^-690 g";
  BestRotation best;
  ASSERT_FALSE(best_rotation(B, big.data(), tiny.data(), f.size(), samples.data(), samples.size(), &best));
  // A positive factor on the correlation does not move its maximum, so the rotation found is still
  // r.
  EXPECT_LE(rotation_distance(best.rotation, r), 1e-6);
  std::vector<Complex> also_big = g;
  // With both inputs near 2^700 the products are near 2^1400, beyond the double range that ends
  // just below 2^1024. No inner scaling can make that result fit, so the error is reported both
  // for the grid and for a single rotation.
  for (Complex& v : also_big) v *= 0x1p700;
  EXPECT_EQ(correlation_samples(B, big.data(), also_big.data(), f.size(), samples.data(), samples.size()),
            std::errc::result_out_of_range);
  Complex value;
  EXPECT_EQ(correlation_at(B, big.data(), also_big.data(), f.size(), r, &value), std::errc::result_out_of_range);
}

TEST(Correlation, BadArgumentsAreRefused) {
  const std::int32_t B = 2;
  // Four coefficients are exactly B * B for B = 2, so the count of 3 below is one short.
  std::vector<Complex> f(4, 1.0), g(4, 1.0), samples(so3_sample_count(B));
  BestRotation best;
  Complex value;
  EXPECT_EQ(correlation_samples(B, f.data(), g.data(), 3, samples.data(), samples.size()), errc::buffer_too_small);
  EXPECT_EQ(correlation_samples(B, f.data(), nullptr, 4, samples.data(), samples.size()), errc::null_argument);
  EXPECT_EQ(correlation_samples(0, f.data(), g.data(), 4, samples.data(), samples.size()), std::errc::invalid_argument);
  EXPECT_EQ(correlation_at(B, f.data(), g.data(), 4, {std::nan(""), 0, 0}, &value), errc::not_finite);
  EXPECT_EQ(best_rotation(B, f.data(), g.data(), 4, samples.data(), samples.size() - 1, &best), errc::buffer_too_small);
  // The infinity is put in g, the second input, so the check must cover both arrays.
  g[2] = {INFINITY, 0};
  EXPECT_EQ(correlation_samples(B, f.data(), g.data(), 4, samples.data(), samples.size()), errc::not_finite);
}

// Work arrays that cannot be had are not_enough_memory, with nothing
// thrown, in a child under an address-space limit.
TEST(Rotation, NoMemoryIsAnErrorValue) {
#if defined(SPHGRID_SANITIZED)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#else
  // Work arrays far above the allocator's largest mmap threshold (32 MiB),
  // so that no free memory left by earlier tests can serve them: the
  // d(pi/2) table of B = 512 (358 MiB) and one Delta of degree 4095 (128 MiB).
  // The callers' arrays are mappings that nothing touches but to read zeros.
  const std::int32_t B = kMaxSo3BandLimit;
  const std::int32_t lmax = kMaxWignerDegree;
  const std::size_t c_count = so3_coefficient_count(B), sample_count = so3_sample_count(B);
  const std::size_t alm_count = complex_layout_count(lmax);
  // Anonymous pages read as zeros and take memory only when touched, and MAP_NORESERVE asks for no
  // swap to be set aside for them. A failed mmap returns MAP_FAILED, not null, so it is translated
  // here for the single null check below.
  auto map = [](std::size_t count) {
    void* memory = mmap(nullptr, count * sizeof(Complex), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<Complex*>(memory);
  };
  Complex* c = map(c_count);
  Complex* samples = map(sample_count);
  Complex* alm = map(alm_count);
  if (c == nullptr || samples == nullptr || alm == nullptr) GTEST_SKIP() << "no room to map the test's arrays";
  // The limit is applied in a child because it holds for a whole process: in the parent it would
  // also starve the tests that follow. The mappings are made before the fork, so the child
  // inherits them and need not find room for them under the limit.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!cap_address_space(256u << 10)) _exit(3);
    const std::error_code so3 = so3_synthesise(B, c, c_count, samples, sample_count);
    // beta != 0: about z alone would need no Delta.
    const std::error_code rotation = rotate_coefficients({0.0, 0.5, 0.0}, alm, alm, alm_count, options_for(lmax));
    // The two outcomes are packed as separate bits, so one exit status tells which call went
    // wrong: 0 + 2 = 2 means that only the rotation did. _exit ends the child at once, without
    // running the parent's exit handlers or flushing its copied output buffers a second time.
    _exit((so3 == std::errc::not_enough_memory ? 0 : 1) + (rotation == std::errc::not_enough_memory ? 0 : 2));
  }
  int status = 0;
  const pid_t waited = waitpid(child, &status, 0);
  // The mappings are released before the assertions, because a failing ASSERT returns from the
  // test immediately and would leave them in place. The child has its own copies, so this does not
  // depend on how it ended.
  munmap(c, c_count * sizeof(Complex));
  munmap(samples, sample_count * sizeof(Complex));
  munmap(alm, alm_count * sizeof(Complex));
  ASSERT_EQ(waited, child);
  // The exit status has a meaning only if the child ended by exiting, so this has to be checked
  // before WEXITSTATUS is read. A crash on a failed allocation shows up here as a signal.
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the SO(3) synthesis, 2: the rotation, 3: both did not say not_enough_memory";
#endif
}

}  // namespace
}  // namespace sphgrid
