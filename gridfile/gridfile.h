// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The grid file: its number format, the writer that produces it and the
// reader that checks it.
//
// File layout for a grid of side N:
//   1
//   N
//   N*N point lines "x y z", rows outer, columns inner
//   N*N angle lines "theta", one per angle table entry
// Every number is printed as "%f" prints it in the C locale; lines end in "\n".
//
// Every call that can fail returns a std::error_code, or a small result
// holding one: the system's errno, or std::errc::invalid_argument for a
// buffer or table that does not fit the grid, not_enough_memory, and
// bad_message for a malformed file. Handles own what they hold and free it
// when they go; nothing is released by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "sphgrid/grid/grid.h"
#include "sphgrid/replace/replace.h"

namespace sphgrid {

// Longest "%f" text of a double: sign, 309 integer digits, point, 6 decimals.
inline constexpr int kFixed6MaxLength = 317;

// Writes value exactly as printf("%f") does in the C locale, whatever the
// current locale, and returns the end of the text (no terminator is written).
// out must have room for kFixed6MaxLength characters.
char* append_fixed6(char* out, double value);

// ---------------------------------------------------------------- writing

// Bytes of a grid file written so far, of the file's exact size.
struct WriteProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

namespace detail {
struct WriterState;
struct WriterStateDeleter {
  void operator()(WriterState* state) const;
};
}  // namespace detail

// The writer of one grid file, a block at a time: begin, steps until done,
// finish. Without a table the angle section is printed from each row's
// polar angle; with one, the table is filled on the way, as the tool's
// run does. Move-only; dropping it mid-way stops the writing.
struct GridFileWriter {
  std::unique_ptr<detail::WriterState, detail::WriterStateDeleter> state;
};

// Allocates everything the writing needs (a few MiB for any B) and attaches
// stream, which must stay open until finish. table, when given, must have
// been created for grid: invalid_argument otherwise.
std::error_code begin_grid_file(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid);
std::error_code begin_grid_file(GridFileWriter& writer, std::FILE* stream, const SamplingGrid& grid,
                                AngleTable& table);

// Writes about one 1 MiB block and updates progress; the file is written
// when progress.done == progress.total. Returns the first write error.
std::error_code write_grid_file_step(GridFileWriter& writer, WriteProgress& progress);

// Sends what is still staged; the stream is left open and is not flushed.
std::error_code finish_grid_file(GridFileWriter& writer);

// The whole file into stream in one call.
std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid);
std::error_code write_grid_file(std::FILE* stream, const SamplingGrid& grid, AngleTable& table);

// ----------------------------------------------------------------- saving

// Which step of saving a grid file failed.
enum class SaveStep { done, allocate, open, write };

struct SaveResult {
  std::error_code error;  // empty when done
  SaveStep step = SaveStep::done;
};

// A save in progress: a GridFileWriter into an OutputFile. Dropping it
// before finish_save abandons the save: the path keeps its old file and
// nothing is left beside it.
struct GridFileSave {
  GridFileWriter writer;
  OutputFile output;
};

// Allocates, then opens path (as open_output_file does), so that running out
// of memory never costs an existing file.
SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid);
SaveResult begin_save(GridFileSave& save, const char* path, const SamplingGrid& grid, AngleTable& table);

// Writes about one block, as write_grid_file_step does.
SaveResult save_step(GridFileSave& save, WriteProgress& progress);

// Sends the rest and puts the file in place (commit_output_file).
SaveResult finish_save(GridFileSave& save);

// The whole save in one call: the path holds its old file or the whole new
// grid, whatever stops the run.
SaveResult save_grid_file(const char* path, std::int32_t B);
SaveResult save_grid_file(const char* path, const SamplingGrid& grid);
SaveResult save_grid_file(const char* path, const SamplingGrid& grid, AngleTable& table);

// "cannot open \"PATH\": REASON" or "cannot write \"PATH\": REASON", with PATH
// shown by escaped_for_message; empty when the save was done.
std::string save_failure_message(const SaveResult& result, const char* path);

// "B must be an integer from 0 to 23170, not \"TEXT\"", TEXT escaped.
std::string grid_parameter_message(const char* text);

// text on one line and as it will look: a backslash as \\, tab, line feed
// and carriage return as \t, \n and \r, other control characters and bytes
// that are not well-formed UTF-8 as \xHH, C1 controls and the bidirectional
// marks and embeddings as \uXXXX. Printable UTF-8 stays as it is.
std::string escaped_for_message(const char* text);

// ---------------------------------------------------------------- reading

// Why a read failed: error is the system's errno for a file that cannot be
// opened or read, bad_message for a malformed file (line and expected then
// say where and what), invalid_argument for arrays too small for N.
struct ReadResult {
  std::error_code error;
  long long line = 0;     // the line at fault, from 1; 0 when no line is
  std::string expected;   // what that line should have held
};

// Bytes of the file parsed so far, of its size (0 when not known: a pipe).
struct ReadProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

namespace detail {
struct ReaderState;
struct ReaderStateDeleter {
  void operator()(ReaderState* state) const;
};
}  // namespace detail

// A grid file being read, from any writer of the format. Every line is
// checked: its shape, the counts, and that the file ends where N says.
// Move-only; it closes the file when it goes.
struct GridFileReader {
  std::unique_ptr<detail::ReaderState, detail::ReaderStateDeleter> state;
};

// Opens path and reads its two header lines; nothing is allocated for N.
ReadResult open_grid_file_reader(const char* path, GridFileReader& reader);

// N from the header of an open reader, 0 when none is open.
std::int32_t grid_file_side(const GridFileReader& reader);

// True when the file is regular and its size can hold N's lines, so that
// arrays for all of N may be made at once. Otherwise (a pipe, or a header
// that claims more than the file holds) a caller grows its arrays as lines
// arrive, as read_grid_file does, and the file fails where its text ends.
bool file_can_hold_side(const GridFileReader& reader);

// Parses about one block of lines into points (x, y, z of point k = i*N + j
// at 3k) and angles (angle k at k), which hold point_count and angle_count
// doubles. Lines go only where there is room: a caller may grow the arrays
// between steps. progress says how far the file is read; the body is read
// and checked to the end when progress.done == progress.total for a
// regular file, or when the last angle line and the end of the file came.
ReadResult read_grid_file_step(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count, ReadProgress& progress);

// True once the whole body is read and the end of the file checked.
bool grid_file_read(const GridFileReader& reader);

// Reads the whole body into arrays of 3*N*N and N*N doubles.
ReadResult read_grid_file_body(GridFileReader& reader, double* points, std::size_t point_count, double* angles,
                               std::size_t angle_count);

// A whole grid file in memory.
struct GridFileContents {
  std::int32_t N = 0;
  std::vector<double> points;  // 3*N*N: x, y, z of point k = i*N + j at 3k
  std::vector<double> angles;  // N*N
};

// Reads and checks the whole file at path in one call.
ReadResult read_grid_file(const char* path, GridFileContents& contents);

// "PATH: line L: expected ..." or "cannot read \"PATH\": REASON", one line.
std::string read_failure_message(const ReadResult& result, const char* path);

}  // namespace sphgrid
