// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// Internal: the small DFTs the FFT's stages are made of, on any value type
// V that add, sub, scale and minus_i (-i a) take, each value one complex
// number or several side by side. Deliberately without include guard:
// included inside a namespace after those operations are declared, so that
// each form of the FFT has its own copy.

// cos and sin of 2 pi t / P for t = 1 .. (P - 1) / 2.
template <int P>
struct OddRoots;
template <>
struct OddRoots<3> {
  static constexpr long double cos[] = {-0.5L};
  static constexpr long double sin[] = {0.866025403784438646763723170752936183L};
};
template <>
struct OddRoots<5> {
  static constexpr long double cos[] = {0.309016994374947424102293417182819059L,
                                        -0.809016994374947424102293417182819059L};
  static constexpr long double sin[] = {0.951056516295153572116439333379382143L,
                                        0.587785252292473129168705954639072769L};
};
template <>
struct OddRoots<7> {
  static constexpr long double cos[] = {0.623489801858733530525004884004239811L,
                                        -0.222520933956314404288902564496794759L,
                                        -0.900968867902419126236102319507445051L};
  static constexpr long double sin[] = {0.781831482468029808708444526674057750L,
                                        0.974927912181823607018131682993931217L,
                                        0.433883739117558120475768332848358755L};
};

// The P-point DFT of a, P odd, pairing r with P - r.
template <class T, int P, class V>
inline void odd_butterfly(const V* a, V* out) {
  constexpr unsigned H = (P - 1) / 2;
  V sums[H];
  V differences[H];
  out[0] = a[0];
  for (int r = 1; r <= static_cast<int>(H); ++r) {
    sums[r - 1] = add(a[r], a[P - r]);
    differences[r - 1] = sub(a[r], a[P - r]);
    out[0] = add(out[0], sums[r - 1]);
  }
  for (int k = 1; k <= static_cast<int>(H); ++k) {
    V u = a[0];
    V v{};
    for (int r = 1; r <= static_cast<int>(H); ++r) {
      const int t = (r * k) % P;
      const int index = t <= static_cast<int>(H) ? t - 1 : P - t - 1;
      const T sine = static_cast<T>(t <= static_cast<int>(H) ? OddRoots<P>::sin[index] : -OddRoots<P>::sin[index]);
      u = add(u, scale(sums[r - 1], static_cast<T>(OddRoots<P>::cos[index])));
      v = add(v, scale(differences[r - 1], sine));
    }
    const V turned = minus_i(v);
    out[k] = add(u, turned);
    out[P - k] = sub(u, turned);
  }
}

// The 4-point DFT of a[0], a[step], a[2 step], a[3 step].
template <int step, class V>
inline void butterfly4(const V* a, V* out) {
  const V t0 = add(a[0], a[2 * step]);
  const V t1 = sub(a[0], a[2 * step]);
  const V t2 = add(a[step], a[3 * step]);
  const V t3 = minus_i(sub(a[step], a[3 * step]));
  out[0] = add(t0, t2);
  out[1] = add(t1, t3);
  out[2] = sub(t0, t2);
  out[3] = sub(t1, t3);
}

// The 8-point DFT as two of 4 points, the even and the odd entries, the
// odd ones turned by exp(-2 pi i k / 8) = (1 - i) / sqrt 2, -i,
// (-1 - i) / sqrt 2.
template <class T, class V>
inline void butterfly8(const V* a, V* out) {
  constexpr long double half_root = 0.707106781186547524400844362104849039L;
  V even[4];
  V odd[4];
  butterfly4<2>(a, even);
  butterfly4<2>(a + 1, odd);
  const V turned[4] = {odd[0], scale(add(odd[1], minus_i(odd[1])), static_cast<T>(half_root)), minus_i(odd[2]),
                       scale(sub(minus_i(odd[3]), odd[3]), static_cast<T>(half_root))};
  for (int k = 0; k < 4; ++k) {
    out[k] = add(even[k], turned[k]);
    out[k + 4] = sub(even[k], turned[k]);
  }
}

// The P-point DFT of a, P = 2, 3, 4, 5, 7 or 8.
template <class T, int P, class V>
inline void butterfly(const V* a, V* out) {
  if constexpr (P == 2) {
    out[0] = add(a[0], a[1]);
    out[1] = sub(a[0], a[1]);
  } else if constexpr (P == 4) {
    butterfly4<1>(a, out);
  } else if constexpr (P == 8) {
    butterfly8<T>(a, out);
  } else {
    odd_butterfly<T, P>(a, out);
  }
}
