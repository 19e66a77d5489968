// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file: its number format and the writer that produces it.
//
// File layout for a grid of side N:
//   1
//   N
//   N*N point lines "x y z", rows outer, columns inner
//   N*N angle lines "theta", one per angle table entry
// Every number is printed as "%f" prints it in the C locale; lines end in "\n".
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "sphgrid/grid/grid.h"

namespace sphgrid {

// Longest "%f" text of a double: sign, 309 integer digits, point, 6 decimals.
inline constexpr int kFixed6MaxLength = 317;

// Writes value exactly as printf("%f") does in the C locale, whatever the
// current locale, and returns the end of the text (no terminator is written).
// out must have room for kFixed6MaxLength characters.
char* append_fixed6(char* out, double value);

// The grid file writer: writes the whole grid file for grid into stream
// through a GridFileWriter, filling table (created for grid) with each
// cell's polar angle on the way.
// Returns 0, or the errno of the first write that failed; writing stops there.
// The stream is left open and is not flushed.
int write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table);

// Which step of saving a grid file failed.
enum class SaveStep { done, open, write };

struct SaveOutcome {
  SaveStep step;
  int error;  // errno of the failure, 0 when done
};

// Saves the grid file for grid at path, filling table (created for grid).
// Every allocation comes before the output is touched. The path holds its
// old file or the whole new grid, whatever stops the run; how the file
// reaches its path is sphgrid/replace/replace.h's open_output_file.
SaveOutcome save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table);

// "cannot open \"PATH\": REASON" or "cannot write \"PATH\": REASON", with PATH
// shown by escaped_for_message; empty when the save was done.
std::string save_failure_message(const SaveOutcome& outcome, const char* path);

// "B must be an integer from 0 to 23170, not \"TEXT\"", TEXT escaped.
std::string grid_parameter_message(const char* text);

// text on one line and as it will look: a backslash as \\, tab, line feed
// and carriage return as \t, \n and \r, other control characters and bytes
// that are not well-formed UTF-8 as \xHH, C1 controls and the bidirectional
// marks and embeddings as \uXXXX. Printable UTF-8 stays as it is.
std::string escaped_for_message(const char* text);

// Reading a grid file, from any writer of the format: the header, then the
// points and angles into arrays the caller sizes from N. Every line is
// checked: its shape, the counts, and that the file ends where N says.
struct GridFileReader {
  std::FILE* stream;
  char* buffer;            // text read but not yet parsed lies in [start, end)
  std::size_t start;
  std::size_t end;
  bool at_end_of_file;
  long long line;          // number of the next line to parse, from 1
  std::int32_t N;          // from line 2, once the header is read
};

struct ReadFailure {
  long long line;          // the line at fault, 0 for a failure to read at all
  std::string expected;    // what that line should have held
  int error;               // errno when the file could not be opened or read
};

// Opens path and reads its two header lines; false with *failure set otherwise.
bool open_grid_file_reader(const char* path, GridFileReader* reader, ReadFailure* failure);

// Reads the N*N point lines into points (3 N*N doubles: x, y, z of point
// k = i*N + j at 3k) and the N*N angle lines into angles, then checks that
// nothing follows. False with *failure set at the first fault.
bool read_grid_file_body(GridFileReader& reader, double* points, double* angles, ReadFailure* failure);

void close_grid_file_reader(GridFileReader* reader);

// "PATH: line L: expected ..." or "cannot read \"PATH\": REASON", one line.
std::string read_failure_message(const ReadFailure& failure, const char* path);

}  // namespace sphgrid
