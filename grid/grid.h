// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The regular latitude-longitude sampling grid on the unit sphere and the
// table of polar angles that a walk over it records.
//
// Every value here is a pure function of B, i and j. The constants and the
// order of operations are part of the grid file's contract: changing either
// moves printed digits and the sign of printed zeros.
#pragma once

#include <cstdint>

namespace sphgrid {

// Largest B for which the table count (B*B)*4 fits in a 32-bit signed integer.
inline constexpr std::int32_t kMaxGridParameter = 23170;

// Polar angles use this 15-digit literal, 7 ulps below the double nearest pi.
inline constexpr double kPolarPi = 3.14159265358979;
// Azimuths use exactly twice the double nearest pi.
inline constexpr double kAzimuthTwoPi = 6.283185307179586;

struct SamplingGrid {
  std::int32_t B;
  std::int32_t N;              // B + B: rows, columns and the azimuth divisor
  std::int32_t polar_divisor;  // B << 2: the polar angle divisor
};

struct GridPoint {
  double x;
  double y;
  double z;
};

// N*N polar angles, entry k for the cell at row-major position k.
struct AngleTable {
  double* entries;  // null when count is 0
  std::int32_t count;
};

// True for 0 <= B <= kMaxGridParameter, the values a grid can be made for.
bool is_valid_grid_parameter(std::int64_t B);

// Requires is_valid_grid_parameter(B).
SamplingGrid make_sampling_grid(std::int32_t B);

// theta(i) = (2i + 1) * kPolarPi / (4B), for 0 <= i < N.
double polar_angle(const SamplingGrid& grid, std::int32_t i);

// phi(j) = j * kAzimuthTwoPi / N, for 0 <= j < N.
double azimuth(const SamplingGrid& grid, std::int32_t j);

// (cos phi * sin theta, sin phi * sin theta, cos theta) for cell (i, j).
GridPoint grid_point(const SamplingGrid& grid, std::int32_t i, std::int32_t j);

// Row-major position k = (i*B)*2 + j of cell (i, j).
std::int32_t cell_position(const SamplingGrid& grid, std::int32_t i, std::int32_t j);

// (B*B)*4 entries, which equals N*N for every valid B.
std::int32_t angle_table_count(const SamplingGrid& grid);

// Bytes the table needs, computed in 64 bits so that it can be reported.
std::int64_t angle_table_bytes(const SamplingGrid& grid);

// Allocates the zero-filled table. Returns false, leaving *table empty, when
// the memory cannot be had. A grid of B = 0 gets an empty table and true.
bool create_angle_table(const SamplingGrid& grid, AngleTable* table);

// Frees the entries and leaves *table empty; safe on an empty table.
void release_angle_table(AngleTable* table);

inline void set_angle(AngleTable& table, std::int32_t k, double angle) { table.entries[k] = angle; }

inline double angle_at(const AngleTable& table, std::int32_t k) { return table.entries[k]; }

}  // namespace sphgrid
