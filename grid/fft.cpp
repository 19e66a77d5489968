// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Stockham stages: a stage of radix p on subsequences of length L = p * m,
// interleaved s at a time, maps x[q + s (j + r m)] to
// y[q + s (p j + k)] = w^(jk) sum over r of x[...] exp(-2 pi i rk / p),
// w = exp(-2 pi i / L); the next stage runs on m with s * p, and the output
// comes in natural order. For a prime p above 7, Rader: with j = g^q and
// k = g^-r, sum over j > 0 of x[j] exp(-2 pi i jk / p) is the cyclic
// convolution of x[g^q] with exp(-2 pi i g^-r / p). The backward transform
// conjugates around the forward one.
#include "fft.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numbers>
#include <type_traits>
#include <utility>

#include "fft_forms.h"

namespace sphgrid::detail {
namespace {

template <class T>
using Cx = std::complex<T>;

// exp(-2 pi i k / n), k reduced below n first.
template <class T>
Cx<T> root(std::uint64_t k, std::uint64_t n) {
  const long double angle = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k % n) /
                            static_cast<long double>(n);
  return {static_cast<T>(std::cos(angle)), static_cast<T>(std::sin(angle))};
}

// Written out: std::complex's product checks for NaNs on every call.
template <class T>
inline Cx<T> mul(Cx<T> a, Cx<T> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
template <class T>
inline Cx<T> add(Cx<T> a, Cx<T> b) {
  return {a.real() + b.real(), a.imag() + b.imag()};
}
template <class T>
inline Cx<T> sub(Cx<T> a, Cx<T> b) {
  return {a.real() - b.real(), a.imag() - b.imag()};
}
template <class T>
inline Cx<T> scale(Cx<T> a, T f) {
  return {a.real() * f, a.imag() * f};
}
// -i a
template <class T>
inline Cx<T> minus_i(Cx<T> a) {
  return {a.imag(), -a.real()};
}
template <class T>
inline Cx<T> conjugate(Cx<T> a) {
  return {a.real(), -a.imag()};
}

// The arithmetic of the stages run here on values: in double (the large
// primes' stages) a pair of lanes, one register, GCC's and Clang's generic
// vectors, no instruction set named; in long double the complex number
// itself. The double forms' smooth stages are in fft_wide.h.
typedef double Lanes __attribute__((vector_size(16)));

template <class T>
struct Value {
  using type = Cx<T>;
  static type load(const Cx<T>* from) { return *from; }
  static void store(Cx<T>* to, type value) { *to = value; }
};
template <>
struct Value<double> {
  using type = Lanes;
  static Lanes load(const Cx<double>* from) {
    Lanes value;
    std::memcpy(&value, from, sizeof value);
    return value;
  }
  static void store(Cx<double>* to, Lanes value) { std::memcpy(static_cast<void*>(to), &value, sizeof value); }
};

inline Lanes add(Lanes a, Lanes b) { return a + b; }
inline Lanes mul(Lanes a, Lanes b) { return Lanes{a[0], a[0]} * b + Lanes{a[1], a[1]} * Lanes{-b[1], b[0]}; }
inline Lanes conjugate(Lanes a) { return Lanes{a[0], -a[1]}; }

#include "fft_butterflies.h"

// A smooth stage in long double, as fft_wide.h's.
template <class T, int P>
void stage(const Cx<T>* x, Cx<T>* y, std::size_t m, std::size_t s, const Cx<T>* tw) {
  using V = typename Value<T>::type;
  for (std::size_t j = 0; j < m; ++j) {
    const Cx<T>* w = tw + j * (P - 1);
    for (std::size_t q = 0; q < s; ++q) {
      V a[static_cast<unsigned>(P)];
      for (int r = 0; r < P; ++r) a[r] = Value<T>::load(x + q + s * (j + static_cast<std::size_t>(r) * m));
      V out[static_cast<unsigned>(P)];
      butterfly<T, P>(a, out);
      Cx<T>* to = y + q + s * P * j;
      Value<T>::store(to, out[0]);
      if (j == 0) {
        for (int k = 1; k < P; ++k) Value<T>::store(to + s * static_cast<std::size_t>(k), out[k]);
      } else {
        for (int k = 1; k < P; ++k)
          Value<T>::store(to + s * static_cast<std::size_t>(k), mul(out[k], Value<T>::load(w + k - 1)));
      }
    }
  }
}

// Radices up to 8 run as smooth stages, the larger primes through Rader.
bool is_smooth_radix(std::size_t p) { return p <= 8; }

// The smooth stages' form: in double, one of fft_forms.h's; in long double
// none.
template <class T>
using FormOf = std::conditional_t<std::is_same_v<T, double>, FftForm, void>;

template <class T>
void run_stages(const FormOf<T>* form, const FftPlan<T>* plan, const FftStages<T>& stages, Cx<T>* data,
                Cx<T>* scratch, bool backward = false, std::size_t batch = 1);

// a[i] <- conj(a[i] kernel[i]) for i < n.
template <class T>
void multiply_conjugate(const FormOf<T>* form, Cx<T>* a, const Cx<T>* kernel, std::size_t n) {
  if constexpr (std::is_same_v<T, double>) {
    form->multiply_conjugate(a, kernel, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) a[i] = conjugate(mul(a[i], kernel[i]));
  }
}

// A stage of a prime radix p above 7: its count = m s p-point DFTs as
// cyclic convolutions side by side, entry t of DFT b (= s j + q) at
// t count + b, so that one run of the convolution's stages, count
// interleaved, does them all. scratch: prime_room of them, the
// convolutions in a, the stages' own room in b, the spectra's first
// entries (sums of all but the first input) in sums. With m = 1 the stage
// may run in place (y = x): x is read before y is written but for the
// first inputs, which sit where the sums go last.
template <class T>
void prime_stage(const FormOf<T>* form, const FftPrime<T>& prime, const Cx<T>* x, Cx<T>* y, std::size_t m,
                 std::size_t s, const Cx<T>* tw, Cx<T>* scratch) {
  using V = typename Value<T>::type;
  const std::size_t p = prime.p;
  const std::size_t length = prime.convolution.n;
  const std::size_t count = m * s;
  Cx<T>* const a = scratch;
  Cx<T>* const b = a + length * count;
  Cx<T>* const sums = b + length * count;
  for (std::size_t t = 0; t < p - 1; ++t) {
    const Cx<T>* from = x + count * prime.gather[t];
    for (std::size_t i = 0; i < count; ++i) a[t * count + i] = from[i];
  }
  for (std::size_t i = (p - 1) * count; i < length * count; ++i) a[i] = {};
  run_stages<T>(form, nullptr, prime.convolution, a, b, false, count);
  for (std::size_t i = 0; i < count; ++i) sums[i] = a[i];
  // The inverse FFT as the conjugate of the forward one of the conjugate.
  multiply_conjugate<T>(form, a, prime.spectrum.get(), length * count);
  run_stages<T>(form, nullptr, prime.convolution, a, b, false, count);
  for (std::size_t r = 0; r < p - 1; ++r) {
    const std::size_t k = prime.scatter[r];
    const Cx<T>* convolution = a + r * count;
    Cx<T>* to = y + s * k;
    for (std::size_t q = 0; q < s; ++q)
      Value<T>::store(to + q, add(Value<T>::load(x + q), conjugate(Value<T>::load(convolution + q))));
    for (std::size_t j = 1; j < m; ++j) {
      const V w = Value<T>::load(tw + j * (p - 1) + k - 1);
      to = y + s * (p * j + k);
      for (std::size_t q = 0; q < s; ++q) {
        const V value = add(Value<T>::load(x + s * j + q), conjugate(Value<T>::load(convolution + s * j + q)));
        Value<T>::store(to + q, mul(value, w));
      }
    }
  }
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t q = 0; q < s; ++q)
      Value<T>::store(y + q + s * p * j, add(Value<T>::load(x + s * j + q), Value<T>::load(sums + s * j + q)));
}

// The room a prime stage of p works in, on a length of n.
template <class T>
std::size_t prime_room(const FftPrime<T>& prime, std::size_t n) {
  return (2 * prime.convolution.n + 1) * (n / prime.p);
}

template <class T>
const FftPrime<T>& prime_of(const FftPlan<T>& plan, std::size_t p) {
  int i = 0;
  while (i + 1 < plan.prime_count && plan.primes[i].p != p) ++i;
  return plan.primes[i];
}

// The stages on data, ping-ponging with scratch[0 .. stages.n), and, when
// plan is given (its large primes), with the room after for their stages.
// Returns where the result is: data or scratch.
template <class T>
void smooth_stage(const FormOf<T>* form, const FftStages<T>& stages, std::size_t p, int conjugates, const Cx<T>* x,
                  Cx<T>* y, std::size_t m, std::size_t s, const Cx<T>* tw) {
  if constexpr (std::is_same_v<T, double>) {
    form->smooth_stage(p, conjugates, x, y, m, s, tw, stages.first_by_j.get());
  } else {
    switch (p) {
      case 2: stage<T, 2>(x, y, m, s, tw); break;
      case 3: stage<T, 3>(x, y, m, s, tw); break;
      case 4: stage<T, 4>(x, y, m, s, tw); break;
      case 5: stage<T, 5>(x, y, m, s, tw); break;
      case 7: stage<T, 7>(x, y, m, s, tw); break;
      default: stage<T, 8>(x, y, m, s, tw); break;
    }
  }
}

// The stages on data, ping-ponging with scratch[0 .. stages.n), and, when
// plan is given (its large primes), with the room after for their stages.
template <class T>
void conjugate_all(Cx<T>* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) data[i] = conjugate(data[i]);
}

// The result in data. backward: the conjugate of the forward transform of
// the conjugate, the double forms' smooth stages conjugating as they load
// and store, every other first or last stage with a pass of its own.
// batch: that many transforms side by side, entry t of transform b at
// t batch + b (the stages' s starts there).
template <class T>
void run_stages(const FormOf<T>* form, const FftPlan<T>* plan, const FftStages<T>& stages, Cx<T>* data,
                Cx<T>* scratch, bool backward, std::size_t batch) {
  const int last = stages.stage_count - 1;
  const auto folds = [&](int t) { return std::is_same_v<T, double> && is_smooth_radix(stages.radices[t]); };
  if (backward && !folds(0)) conjugate_all(data, stages.n * batch);
  Cx<T>* x = data;
  Cx<T>* y = scratch;
  std::size_t length = stages.n;
  std::size_t s = batch;
  const Cx<T>* tw = stages.twiddles.get();
  for (int t = 0; t < stages.stage_count; ++t) {
    const std::size_t p = stages.radices[t];
    const std::size_t m = length / p;
    // The last stage (m = 1) reads and writes the same p entries of each
    // q: after an even number of others it runs in place, so the result
    // ends in data.
    const bool in_place = t + 1 == stages.stage_count && t % 2 == 0;
    Cx<T>* to = in_place ? x : y;
    if (is_smooth_radix(p)) {
      const int conjugates = backward ? (t == 0 ? 1 : 0) | (t == last ? 2 : 0) : 0;
      smooth_stage<T>(form, stages, p, conjugates, x, to, m, s, tw);
    } else {
      prime_stage<T>(form, prime_of(*plan, p), x, to, m, s, tw, scratch + stages.n);
    }
    tw += (p - 1) * m;
    if (!in_place) std::swap(x, y);
    length = m;
    s *= p;
  }
  if (backward && !folds(last)) conjugate_all(data, stages.n * batch);
}

// n's factors in the order the stages run: 8s, then 4s (at most two) or a
// 2, the fewest stages for the power of 2 with radix 8 or 4 only; 3s, 5s,
// 7s, then the larger primes rising. Returns the count.
int factor(std::size_t n, std::size_t* radices) {
  int count = 0;
  std::size_t rest = n;
  int twos = 0;
  while (rest % 2 == 0) ++twos, rest /= 2;
  const int eights = twos % 3 == 1 && twos > 1 ? twos / 3 - 1 : twos / 3;
  for (int e = 0; e < eights; ++e) radices[count++] = 8;
  for (twos -= 3 * eights; twos >= 2; twos -= 2) radices[count++] = 4;
  if (twos == 1) radices[count++] = 2;
  for (const std::size_t p : {std::size_t{3}, std::size_t{5}, std::size_t{7}})
    while (rest % p == 0) radices[count++] = p, rest /= p;
  for (std::size_t d = 11; d * d <= rest; d += 2)
    while (rest % d == 0) radices[count++] = d, rest /= d;
  if (rest > 1) radices[count++] = rest;
  return count;
}

bool is_smooth(std::size_t n) {
  for (const std::size_t p : {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{7}})
    while (n % p == 0) n /= p;
  return n == 1;
}

std::size_t smooth_at_least(std::size_t n) {
  while (!is_smooth(n)) ++n;
  return n;
}

// The widest form this processor runs, found once.
const FftForm* widest_double_form() {
  static const FftForm* const widest = [] {
    const FftForm* forms[3];
    return forms[runnable_fft_forms(forms, 3) - 1];
  }();
  return widest;
}

template <class T>
const FormOf<T>* widest_form() {
  if constexpr (std::is_same_v<T, double>) {
    return widest_double_form();
  } else {
    return nullptr;
  }
}

std::error_code no_memory() { return std::make_error_code(std::errc::not_enough_memory); }

template <class T>
std::error_code make_stages(FftStages<T>& stages, std::size_t n) {
  stages = FftStages<T>{};
  stages.n = n;
  stages.stage_count = n > 1 ? factor(n, stages.radices) : 0;
  std::size_t twiddle_count = 0;
  for (std::size_t t = 0, length = n; t < static_cast<std::size_t>(stages.stage_count); ++t) {
    twiddle_count += (stages.radices[t] - 1) * (length / stages.radices[t]);
    length /= stages.radices[t];
  }
  stages.twiddles.reset(new (std::nothrow) Cx<T>[twiddle_count + 1]);
  if (!stages.twiddles) return no_memory();
  Cx<T>* w = stages.twiddles.get();
  for (std::size_t t = 0, length = n; t < static_cast<std::size_t>(stages.stage_count); ++t) {
    const std::size_t p = stages.radices[t];
    const std::size_t m = length / p;
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t k = 1; k < p; ++k) *w++ = root<T>(j * k, length);
    length = m;
  }
  if constexpr (std::is_same_v<T, double>) {
    if (stages.stage_count > 0 && is_smooth_radix(stages.radices[0])) {
      const std::size_t p = stages.radices[0];
      const std::size_t m = n / p;
      stages.first_by_j.reset(new (std::nothrow) Cx<T>[(p - 1) * m]);
      if (!stages.first_by_j) return no_memory();
      for (std::size_t k = 1; k < p; ++k)
        for (std::size_t j = 0; j < m; ++j) stages.first_by_j[(k - 1) * m + j] = stages.twiddles[j * (p - 1) + k - 1];
    }
  }
  return {};
}

std::uint64_t power_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t p) {
  std::uint64_t result = 1;
  for (base %= p; exponent > 0; exponent >>= 1) {
    if (exponent & 1) result = result * base % p;
    base = base * base % p;
  }
  return result;
}

// The least generator of the integers modulo the prime p (p < 2^32).
std::uint64_t generator(std::uint64_t p) {
  std::uint64_t factors[64];
  int count = 0;
  std::uint64_t rest = p - 1;
  for (std::uint64_t d = 2; d * d <= rest; ++d) {
    if (rest % d != 0) continue;
    factors[count++] = d;
    while (rest % d == 0) rest /= d;
  }
  if (rest > 1) factors[count++] = rest;
  for (std::uint64_t g = 2;; ++g) {
    bool generates = true;
    for (int i = 0; i < count && generates; ++i) generates = power_mod(g, (p - 1) / factors[i], p) != 1;
    if (generates) return g;
  }
}

// The prime p of a length n.
template <class T>
std::error_code make_prime(FftPrime<T>& prime, std::size_t p, std::size_t n) {
  prime.p = p;
  const std::size_t count = p - 1;
  const std::size_t length = is_smooth(count) ? count : smooth_at_least(2 * count - 1);
  if (std::error_code error = make_stages(prime.convolution, length)) return error;
  prime.gather.reset(new (std::nothrow) std::size_t[count]);
  prime.scatter.reset(new (std::nothrow) std::size_t[count]);
  const std::size_t side_by_side = n / p;
  prime.spectrum.reset(new (std::nothrow) Cx<T>[length * side_by_side]);
  std::unique_ptr<Cx<T>[]> work(new (std::nothrow) Cx<T>[length]);
  if (!prime.gather || !prime.scatter || !prime.spectrum || !work) return no_memory();
  const std::uint64_t g = generator(p);
  std::uint64_t power = 1;
  for (std::size_t q = 0; q < count; ++q, power = power * g % p) prime.gather[q] = power;
  for (std::size_t r = 0; r < count; ++r) prime.scatter[r] = prime.gather[(count - r) % count];
  // The kernel b[r] = exp(-2 pi i g^-r / p), at r and, for r > 0, at
  // length - (count - r), so the cyclic convolution of length count holds
  // in the longer one.
  Cx<T>* kernel = prime.spectrum.get();
  for (std::size_t t = 0; t < length; ++t) kernel[t] = {};
  for (std::size_t r = 0; r < count; ++r) {
    const Cx<T> b = root<T>(prime.scatter[r], p);
    kernel[r] = b;
    if (r > 0) kernel[length - count + r] = b;
  }
  run_stages<T>(widest_form<T>(), nullptr, prime.convolution, kernel, work.get());
  const T inverse = static_cast<T>(1.0L / static_cast<long double>(length));
  for (std::size_t t = 0; t < length; ++t) kernel[t] = scale(kernel[t], inverse);
  for (std::size_t t = length; t-- > 0;)
    for (std::size_t b = side_by_side; b-- > 0;) kernel[t * side_by_side + b] = kernel[t];
  return {};
}

}  // namespace

template <class T>
std::error_code make_fft_plan(FftPlan<T>& plan, std::size_t n) noexcept {
  plan = FftPlan<T>{};
  if (n >= (std::size_t{1} << 32)) return std::make_error_code(std::errc::value_too_large);
  plan.n = n;
  if (std::error_code error = make_stages(plan.stages, n)) return error;
  std::size_t largest = 0;  // room of the largest prime stage
  for (int t = 0; t < plan.stages.stage_count; ++t) {
    const std::size_t p = plan.stages.radices[t];
    if (is_smooth_radix(p) || (plan.prime_count > 0 && plan.primes[plan.prime_count - 1].p == p)) continue;
    FftPrime<T>& prime = plan.primes[plan.prime_count++];
    if (std::error_code error = make_prime(prime, p, n)) return error;
    largest = std::max(largest, prime_room(prime, n));
  }
  plan.scratch_size = n + largest;
  return {};
}

namespace {

template <class T>
void forward_in(const FormOf<T>* form, const FftPlan<T>& plan, Cx<T>* data, Cx<T>* scratch) {
  if (plan.n > 1) run_stages(form, &plan, plan.stages, data, scratch);
}

template <class T>
void backward_in(const FormOf<T>* form, const FftPlan<T>& plan, Cx<T>* data, Cx<T>* scratch) {
  if (plan.n > 1) run_stages(form, &plan, plan.stages, data, scratch, true);
}

}  // namespace

int runnable_fft_forms(const FftForm** forms, int room) noexcept {
  int count = 0;
  if (count < room) forms[count++] = &generic_fft_form;
#if defined(SPHGRID_X86_FFT)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && count < room) forms[count++] = &avx2_fft_form;
  if (__builtin_cpu_supports("avx512f") && count < room) forms[count++] = &avx512_fft_form;
#endif
  return count;
}

void fft_forward_in_form(const FftForm& form, const FftPlan<double>& plan, Cx<double>* data,
                         Cx<double>* scratch) noexcept {
  forward_in(&form, plan, data, scratch);
}

void fft_backward_in_form(const FftForm& form, const FftPlan<double>& plan, Cx<double>* data,
                          Cx<double>* scratch) noexcept {
  backward_in(&form, plan, data, scratch);
}

template <class T>
void fft_forward(const FftPlan<T>& plan, Cx<T>* data, Cx<T>* scratch) noexcept {
  forward_in(widest_form<T>(), plan, data, scratch);
}

template <class T>
void fft_backward(const FftPlan<T>& plan, Cx<T>* data, Cx<T>* scratch) noexcept {
  backward_in(widest_form<T>(), plan, data, scratch);
}

template std::error_code make_fft_plan(FftPlan<double>&, std::size_t) noexcept;
template std::error_code make_fft_plan(FftPlan<long double>&, std::size_t) noexcept;
template void fft_forward(const FftPlan<double>&, Cx<double>*, Cx<double>*) noexcept;
template void fft_forward(const FftPlan<long double>&, Cx<long double>*, Cx<long double>*) noexcept;
template void fft_backward(const FftPlan<double>&, Cx<double>*, Cx<double>*) noexcept;
template void fft_backward(const FftPlan<long double>&, Cx<long double>*, Cx<long double>*) noexcept;

}  // namespace sphgrid::detail
