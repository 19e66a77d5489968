// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The FFT against the DFT summed term by term in long double, for every
// length to 200 and for large lengths of each kind (smooth, one large
// prime, a prime whose p - 1 has a large prime too, a repeated prime), in
// double and in long double, forward, backward and there and back.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "grid/fft.h"
#include "grid/fft_forms.h"

namespace sphgrid::detail {
namespace {

using ComplexL = std::complex<long double>;

// sum over j of x[j] exp(sign 2 pi i jk / n), the angle reduced in integers.
std::vector<ComplexL> naive_dft(const std::vector<ComplexL>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<ComplexL> turns(n);
  for (std::size_t t = 0; t < n; ++t) {
    const long double angle = sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(t) /
                              static_cast<long double>(n);
    turns[t] = {std::cos(angle), std::sin(angle)};
  }
  std::vector<ComplexL> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    ComplexL sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += x[j] * turns[(j * k) % n];
    out[k] = sum;
  }
  return out;
}

std::vector<ComplexL> random_signal(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<long double> uniform(-1.0L, 1.0L);
  std::vector<ComplexL> x(n);
  for (ComplexL& value : x) value = {uniform(engine), uniform(engine)};
  return x;
}

// The first entry further than tolerance * sqrt(n) from expected, as
// "entry k: got ..., expected ...", or empty when all are close.
template <class T>
std::string first_difference(const std::vector<std::complex<T>>& got, const std::vector<ComplexL>& expected,
                             long double tolerance) {
  const long double bound = tolerance * std::sqrt(static_cast<long double>(expected.size()));
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const ComplexL value(got[k].real(), got[k].imag());
    if (std::abs(value - expected[k]) > bound) {
      std::ostringstream text;
      text.precision(21);
      text << "entry " << k << ": got " << value << ", expected " << expected[k] << " (bound " << bound << ")";
      return text.str();
    }
  }
  return {};
}

template <class T>
std::vector<std::complex<T>> rounded(const std::vector<ComplexL>& x) {
  std::vector<std::complex<T>> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = {static_cast<T>(x[i].real()), static_cast<T>(x[i].imag())};
  return out;
}

template <class T>
std::vector<ComplexL> widened(const std::vector<std::complex<T>>& x) {
  std::vector<ComplexL> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = {x[i].real(), x[i].imag()};
  return out;
}

// Round-off allowed per unit of sqrt(n): a few units of the scalar's
// precision per stage. A wrong twiddle or permutation is off by order 1.
template <class T>
long double tolerance_for(std::size_t n) {
  const long double epsilon = std::numeric_limits<T>::epsilon();
  return 8.0L * epsilon * (1.0L + std::log2(static_cast<long double>(n) + 1.0L));
}

// Checks one length in scalar T; returns what went wrong first, or empty.
template <class T>
std::string check_length(std::size_t n) {
  FftPlan<T> plan;
  if (std::error_code error = make_fft_plan(plan, n)) return "no plan: " + error.message();
  std::vector<std::complex<T>> scratch(plan.scratch_size + 1);
  // The rounded input is what the FFT sees, so the reference starts there too.
  const std::vector<std::complex<T>> input = rounded<T>(random_signal(n, static_cast<std::uint32_t>(n)));
  const std::vector<ComplexL> exact_input = widened(input);
  const long double tolerance = tolerance_for<T>(n);

  std::vector<std::complex<T>> forward = input;
  fft_forward(plan, forward.data(), scratch.data());
  if (std::string where = first_difference(forward, naive_dft(exact_input, -1), tolerance); !where.empty())
    return "forward, " + where;

  std::vector<std::complex<T>> backward = input;
  fft_backward(plan, backward.data(), scratch.data());
  if (std::string where = first_difference(backward, naive_dft(exact_input, +1), tolerance); !where.empty())
    return "backward, " + where;

  // There and back again, divided by n, is the input.
  fft_backward(plan, forward.data(), scratch.data());
  for (std::complex<T>& value : forward) value /= static_cast<T>(n);
  if (std::string where = first_difference(forward, exact_input, 2 * tolerance / std::sqrt(static_cast<long double>(n)));
      !where.empty())
    return "round trip, " + where;
  return {};
}

template <class T>
class FftAgainstNaiveDft : public ::testing::Test {};
using Scalars = ::testing::Types<double, long double>;
TYPED_TEST_SUITE(FftAgainstNaiveDft, Scalars);

TYPED_TEST(FftAgainstNaiveDft, EveryLengthTo200) {
  for (std::size_t n = 1; n <= 200; ++n) {
    const std::string failure = check_length<TypeParam>(n);
    ASSERT_TRUE(failure.empty()) << "n = " << n << ": " << failure;
  }
}

// 2048 and 2016 smooth; 1009 and 2018 = 2 * 1009 a prime with smooth
// p - 1; 2 * 1019 one whose p - 1 = 2 * 509 is not (a longer convolution);
// 121 * 13 a repeated prime; 1021 a large prime alone, whose
// p - 1 = 4 * 3 * 5 * 17 is not smooth either.
TYPED_TEST(FftAgainstNaiveDft, LargeLengths) {
  for (const std::size_t n : {std::size_t{2048}, std::size_t{2016}, std::size_t{1009}, std::size_t{2018},
                              std::size_t{2038}, std::size_t{1573}, std::size_t{1021}}) {
    const std::string failure = check_length<TypeParam>(n);
    ASSERT_TRUE(failure.empty()) << "n = " << n << ": " << failure;
  }
}

// A plan is only read: two scratch areas, the same plan, the same results
// bit for bit, and again on a second call.
TEST(FftPlan, IsOnlyReadByTheTransforms) {
  for (const std::size_t n : {std::size_t{360}, std::size_t{2018}, std::size_t{2 * 23 * 47}}) {
    FftPlan<double> plan;
    ASSERT_FALSE(make_fft_plan(plan, n));
    const std::vector<std::complex<double>> input = rounded<double>(random_signal(n, 7));
    std::vector<std::complex<double>> first = input, second = input;
    std::vector<std::complex<double>> scratch_a(plan.scratch_size + 1), scratch_b(plan.scratch_size + 1);
    fft_forward(plan, first.data(), scratch_a.data());
    fft_forward(plan, second.data(), scratch_b.data());
    ASSERT_EQ(first, second) << "n = " << n;
    std::vector<std::complex<double>> again = input;
    fft_forward(plan, again.data(), scratch_a.data());
    ASSERT_EQ(first, again) << "n = " << n;
  }
}

// Each vector form gives the baseline's bits, forward and backward, at
// lengths that take each path through a stage: neighbours in j, in q, a tail
// of q, odd radices, a large prime. A form this processor cannot run is a
// skip with the reason.
class FftForms : public ::testing::TestWithParam<const char*> {};

TEST_P(FftForms, GiveTheBaselinesBits) {
  const FftForm* forms[3];
  const int count = runnable_fft_forms(forms, 3);
  ASSERT_GE(count, 1);
  ASSERT_STREQ(forms[0]->name, "generic");
  const FftForm* form = nullptr;
  for (int f = 1; f < count; ++f)
    if (std::strcmp(forms[f]->name, GetParam()) == 0) form = forms[f];
  if (form == nullptr) GTEST_SKIP() << "this processor cannot run the " << GetParam() << " form";
  for (const std::size_t n : {std::size_t{2}, std::size_t{8}, std::size_t{12}, std::size_t{40}, std::size_t{98},
                              std::size_t{250}, std::size_t{2048}, std::size_t{2016}, std::size_t{2018},
                              std::size_t{2050}, std::size_t{1575}}) {
    FftPlan<double> plan;
    ASSERT_FALSE(make_fft_plan(plan, n));
    const std::vector<std::complex<double>> input = rounded<double>(random_signal(n, 11));
    std::vector<std::complex<double>> scratch(plan.scratch_size + 1);
    std::vector<std::complex<double>> forward = input, backward = input;
    fft_forward_in_form(*forms[0], plan, forward.data(), scratch.data());
    fft_backward_in_form(*forms[0], plan, backward.data(), scratch.data());
    std::vector<std::complex<double>> got_forward = input, got_backward = input;
    fft_forward_in_form(*form, plan, got_forward.data(), scratch.data());
    fft_backward_in_form(*form, plan, got_backward.data(), scratch.data());
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_EQ(std::memcmp(&got_forward[k], &forward[k], sizeof forward[k]), 0)
          << form->name << ", n = " << n << ", forward entry " << k << ": " << got_forward[k] << " against "
          << forward[k];
      ASSERT_EQ(std::memcmp(&got_backward[k], &backward[k], sizeof backward[k]), 0)
          << form->name << ", n = " << n << ", backward entry " << k << ": " << got_backward[k] << " against "
          << backward[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VectorForms, FftForms, ::testing::Values("avx2", "avx512"),
                         [](const ::testing::TestParamInfo<const char*>& form) { return std::string(form.param); });

TEST(FftPlan, RefusesLengthsFrom2To32) {
  FftPlan<double> plan;
  EXPECT_EQ(make_fft_plan(plan, std::size_t{1} << 32), std::errc::value_too_large);
  EXPECT_EQ(plan.n, 0u);
}

}  // namespace
}  // namespace sphgrid::detail
