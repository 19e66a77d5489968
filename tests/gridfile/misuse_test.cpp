// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The sphgrid developers
// The libraries misused as a downstream program might misuse them: each row
// is a call that cannot be served and the error it must give, never a
// crash, a hang, an exception or a success that did nothing. Running out
// of memory is tried in a child process under RLIMIT_AS.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sphgrid/gridfile/gridfile.h"
#include "support/temporary_folder.h"

namespace sphgrid {
namespace {

namespace fs = std::filesystem;

using Misuse = TemporaryFolderTest;

AngleTable table_for(std::int32_t B) {
  AngleTable table;
  if (create_angle_table(make_sampling_grid(B), table)) std::abort();
  return table;
}

// A writer into a memory stream that the row's call then misuses.
struct MemoryWriter {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  GridFileWriter writer;
  WriteProgress progress;

  // Begun for B, or not begun for a negative B.
  explicit MemoryWriter(std::int32_t B) {
    if (B >= 0 && begin_grid_file_writer(writer, stream, make_sampling_grid(B), progress)) std::abort();
  }
  ~MemoryWriter() {
    writer = GridFileWriter{};
    std::fclose(stream);
    std::free(data);
  }
  void write_all() {
    while (progress.done < progress.total) {
      if (grid_file_writer_step(writer, progress)) std::abort();
    }
  }
};

std::error_code write_to_memory(const SamplingGrid& grid, AngleTable* table) {
  MemoryWriter sink(-1);
  return table != nullptr ? write_grid_file(sink.stream, grid, *table) : write_grid_file(sink.stream, grid);
}

// A reader that has read the whole B = 1 file: from a path (removed once
// open), or fed its bytes in one piece.
struct ReaderAtEnd {
  GridFileReader reader;
  std::vector<double> points = std::vector<double>(12);
  std::vector<double> angles = std::vector<double>(4);
  ReadProgress progress;

  ReaderAtEnd(const std::string& file, bool fed) {
    const std::string text = "1\n2\n0.707107 0.000000 0.707107\n-0.707107 0.000000 0.707107\n"
                             "0.707107 0.000000 -0.707107\n-0.707107 0.000000 -0.707107\n"
                             "0.785398\n0.785398\n2.356194\n2.356194\n";
    if (fed) {
      std::size_t room = 0;
      if (begin_grid_file_reader_fed(reader, text.size()).error) std::abort();
      char* into = grid_file_input(reader, &room);
      if (into == nullptr || room < text.size()) std::abort();
      std::memcpy(into, text.data(), text.size());
      if (grid_file_input_added(reader, text.size(), true)) std::abort();
    } else {
      if (save_grid_file(file.c_str(), 1).error || begin_grid_file_reader(reader, file.c_str()).error) std::abort();
      fs::remove(file);
    }
    if (step().error || !grid_file_reader_done(reader)) std::abort();
  }
  ReadResult step() {
    return grid_file_reader_step(reader, points.data(), points.size(), angles.data(), angles.size(), progress);
  }
};

TEST_F(Misuse, EveryMisuseGivesItsError) {
  const std::string file = path("grid.txt");
  const struct {
    const char* misuse;
    std::function<std::error_code()> call;
    std::error_code expected;
  } rows[] = {
      {"weights for a grid whose N is not 2B",
       [] {
         double weights[3];
         return quadrature_weights(SamplingGrid{4, 3, 16}, weights, 3);
       },
       errc::not_a_grid},
      {"weights into a buffer one short",
       [] {
         double weights[7];
         return quadrature_weights(make_sampling_grid(4), weights, 7);
       },
       errc::buffer_too_small},
      {"weights into a null buffer", [] { return quadrature_weights(make_sampling_grid(4), nullptr, 8); },
       errc::null_argument},
      {"a table for B = 40000",
       [] {
         AngleTable table;
         return create_angle_table(make_sampling_grid(40000), table);
       },
       errc::grid_parameter_out_of_range},
      {"a table for a negative B",
       [] {
         AngleTable table;
         return create_angle_table(SamplingGrid{-1, -2, -4}, table);
       },
       errc::grid_parameter_out_of_range},
      {"a table for a grid whose divisor is not 4B",
       [] {
         AngleTable table;
         return create_angle_table(SamplingGrid{2, 4, 9}, table);
       },
       errc::not_a_grid},
      {"writing to a null stream", [] { return write_grid_file(nullptr, make_sampling_grid(2)); },
       errc::null_argument},
      {"writing a grid whose divisor is not 4B", [] { return write_to_memory(SamplingGrid{2, 4, 16}, nullptr); },
       errc::not_a_grid},
      {"writing with a table of another grid",
       [] {
         AngleTable table = table_for(3);
         return write_to_memory(make_sampling_grid(2), &table);
       },
       errc::table_for_another_grid},
      {"writing with a moved-from table",
       [] {
         AngleTable table = table_for(2);
         AngleTable taken = std::move(table);
         return write_to_memory(make_sampling_grid(2), &table);
       },
       errc::table_for_another_grid},
      {"a step of a writer never begun",
       [] {
         GridFileWriter writer;
         WriteProgress progress;
         return grid_file_writer_step(writer, progress);
       },
       errc::not_started},
      {"a step after the last byte",
       [] {
         MemoryWriter sink(2);
         sink.write_all();
         return grid_file_writer_step(sink.writer, sink.progress);
       },
       errc::already_written},
      {"finishing before the steps are over",
       [] {
         MemoryWriter sink(300);
         return finish_grid_file_writer(sink.writer);
       },
       errc::not_finished},
      {"finishing twice",
       [] {
         MemoryWriter sink(1);
         sink.write_all();
         if (finish_grid_file_writer(sink.writer)) std::abort();
         return finish_grid_file_writer(sink.writer);
       },
       errc::not_started},
      {"writing B = 2 to /dev/full (the bytes stay in stdio's buffer until the flush)",
       [] {
         std::FILE* full = std::fopen("/dev/full", "w");
         if (full == nullptr) std::abort();
         const std::error_code error = write_grid_file(full, make_sampling_grid(2));
         std::fclose(full);
         return error;
       },
       std::make_error_code(std::errc::no_space_on_device)},
      {"writing B = 2 into a 100-byte memory buffer (glibc's fmemopen gives no errno)",
       [] {
         char buffer[100];
         std::FILE* stream = fmemopen(buffer, sizeof buffer, "w");
         const std::error_code error = write_grid_file(stream, make_sampling_grid(2));
         std::fclose(stream);
         return error;
       },
       std::make_error_code(std::errc::io_error)},
      {"saving to a null path", [] { return save_grid_file(nullptr, 2).error; }, errc::null_argument},
      {"saving B = -1", [&] { return save_grid_file(file.c_str(), -1).error; }, errc::grid_parameter_out_of_range},
      {"saving with a table of another grid",
       [&] {
         AngleTable table = table_for(3);
         return save_grid_file(file.c_str(), make_sampling_grid(2), table).error;
       },
       errc::table_for_another_grid},
      {"a step of a save never begun",
       [] {
         GridFileSave save;
         WriteProgress progress;
         return save_step(save, progress).error;
       },
       errc::not_started},
      {"finishing a save never begun",
       [] {
         GridFileSave save;
         return finish_save(save).error;
       },
       errc::not_started},
      {"a step of a path's reader after its end", [&] { return ReaderAtEnd(path("read.txt"), false).step().error; },
       errc::not_started},
      {"a step of a fed reader after its end", [&] { return ReaderAtEnd(path("read.txt"), true).step().error; },
       errc::not_started},
      {"reading the body after the end",
       [&] {
         ReaderAtEnd at_end(path("read.txt"), false);
         return read_grid_file_body(at_end.reader, at_end.points.data(), at_end.points.size(), at_end.angles.data(),
                                    at_end.angles.size())
             .error;
       },
       errc::not_started},
      {"finishing a save before its steps are over",
       [&] {
         GridFileSave save;
         WriteProgress progress;
         if (begin_save(save, file.c_str(), make_sampling_grid(300), progress).error) std::abort();
         return finish_save(save).error;
       },
       errc::not_finished},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.call(), row.expected) << row.misuse;
  }
  // No failed save left anything at its path.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Every sphgrid error is also the standard condition callers test; 0 and
// values that name no error are none of them.
TEST(MisuseErrors, CompareEqualToTheStandardConditions) {
  const std::error_condition invalid = std::errc::invalid_argument;
  const std::error_condition bad = std::errc::bad_message;
  const std::error_condition again = std::errc::resource_unavailable_try_again;
  const std::error_condition missing = std::errc::no_such_file_or_directory;
  const struct {
    int value;
    std::error_condition condition;  // the standard one it equals, or its own
  } rows[] = {
      {static_cast<int>(errc::grid_parameter_out_of_range), invalid},
      {static_cast<int>(errc::table_for_another_grid), invalid},
      {static_cast<int>(errc::null_argument), invalid},
      {static_cast<int>(errc::already_written), invalid},
      {static_cast<int>(errc::input_not_taken), invalid},
      {static_cast<int>(errc::already_begun), invalid},
      {static_cast<int>(errc::malformed_grid_file), bad},
      {static_cast<int>(errc::file_locked), again},
      {static_cast<int>(errc::no_file_beside), missing},
      {0, {0, error_category()}},
      {-1, {-1, error_category()}},
      {99, {99, error_category()}},
      {101, {101, error_category()}},
      {202, {202, error_category()}},
  };
  for (const auto& row : rows) {
    const std::error_code code(row.value, error_category());
    EXPECT_EQ(code.default_error_condition(), row.condition) << row.value;
    for (const std::error_condition& standard : {invalid, bad, again, missing}) {
      EXPECT_EQ(code == standard, row.condition == standard) << row.value << " against " << standard.message();
    }
  }
  EXPECT_STREQ(error_category().name(), "sphgrid");
}

// A begin on a writing under way is refused and changes nothing: the
// writing goes on to the whole file, the table offered stays with the caller.
TEST_F(Misuse, ABeginOnAWritingUnderWayIsRefusedAndLeavesIt) {
  const SamplingGrid grid = make_sampling_grid(300);
  MemoryWriter sink(300);
  ASSERT_FALSE(grid_file_writer_step(sink.writer, sink.progress));
  AngleTable offered = table_for(300);
  WriteProgress again;
  EXPECT_EQ(begin_grid_file_writer(sink.writer, sink.stream, grid, std::move(offered), again), errc::already_begun);
  EXPECT_EQ(offered.count, 600 * 600);
  sink.write_all();
  ASSERT_FALSE(finish_grid_file_writer(sink.writer));
  std::fflush(sink.stream);
  EXPECT_EQ(sink.size, grid_file_size(grid));

  const std::string file = path("grid.txt");
  GridFileSave save;
  WriteProgress progress;
  ASSERT_FALSE(begin_save(save, file.c_str(), grid, progress).error);
  ASSERT_FALSE(save_step(save, progress).error);
  const SaveResult refused = begin_save(save, path("other.txt").c_str(), grid, std::move(offered), again);
  EXPECT_EQ(refused.error, errc::already_begun);
  EXPECT_EQ(refused.step, SaveStep::check);
  EXPECT_EQ(offered.count, 600 * 600);
  while (!save_done(save)) ASSERT_FALSE(save_step(save, progress).error);
  ASSERT_FALSE(finish_save(save).error);
  EXPECT_EQ(fs::file_size(file), grid_file_size(grid));
  EXPECT_FALSE(fs::exists(path("other.txt")));
}

// The path shown is the one given to the message; the saves write (or
// rather do not) inside the test's folder.
TEST_F(Misuse, MessagesSayWhatIsWrongAndWhichStepFailed) {
  AngleTable other = table_for(3);
  const std::string file = path("x.txt");
  const std::string missing = path("no-such-folder/x.txt");
  GridFileContents contents;
  GridFileSave finished;
  WriteProgress progress;
  if (begin_save(finished, file.c_str(), make_sampling_grid(1), progress).error) std::abort();
  while (!save_done(finished)) {
    if (save_step(finished, progress).error) std::abort();
  }
  if (finish_save(finished).error) std::abort();
  fs::remove(file);
  const struct {
    const char* misuse;
    std::string message;
    std::string expected;
  } rows[] = {
      {"B out of range", save_failure_message(save_grid_file(file.c_str(), -1), "x.txt"),
       "cannot save \"x.txt\": B must be an integer from 0 to 23170"},
      {"a table of another grid", save_failure_message(save_grid_file(file.c_str(), make_sampling_grid(2), other), "x.txt"),
       "cannot save \"x.txt\": the angle table was made for another grid"},
      {"a null path", save_failure_message(save_grid_file(nullptr, 2), nullptr),
       "cannot save (null): a null pointer was given for a path, a stream or an array"},
      {"a folder that is not there (unchanged wording)",
       save_failure_message(save_grid_file(missing.c_str(), 2), "x.txt"),
       "cannot open \"x.txt\": No such file or directory"},
      {"a weights buffer too small", std::error_code(errc::buffer_too_small).message(),
       "the buffer is too small for the grid"},
      {"a malformed file", std::error_code(errc::malformed_grid_file).message(), "malformed grid file"},
      {"escaping a null text", escaped_for_message(nullptr), ""},
      {"a null B text", grid_parameter_message(nullptr), "B must be an integer from 0 to 23170, not (null)"},
      {"a B out of range, worded after the largest B", std::error_code(errc::grid_parameter_out_of_range).message(),
       "B must be an integer from 0 to " + std::to_string(kMaxGridParameter)},
      {"a null path to read, shown as a save shows it", read_failure_message(read_grid_file(nullptr, contents), nullptr),
       "cannot read (null): a null pointer was given for a path, a stream or an array"},
      {"a save finished twice is the caller's, not the write's",
       save_failure_message(finish_save(finished), "x.txt"),
       "cannot save \"x.txt\": nothing was begun, or it has already ended"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.message, row.expected) << row.misuse;
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Values that cannot exist are safe to ask about.
TEST(MisuseValues, ImpossibleGridsAndEmptyTablesAnswerSafely) {
  EXPECT_EQ(angle_table_count(make_sampling_grid(40000)), 0);
  EXPECT_EQ(angle_table_bytes(SamplingGrid{2, 4, 9}), 0);
  EXPECT_EQ(grid_file_size(SamplingGrid{4, 3, 16}), 0u);
  EXPECT_EQ(make_sampling_grid(kMaxGridParameter + 1).N, 0);
  AngleTable table = table_for(2);
  const AngleTable taken = std::move(table);
  EXPECT_EQ(table.count, 0);
  EXPECT_TRUE(std::isnan(angle_at(table, 0)));
  EXPECT_TRUE(std::isnan(angle_at(taken, taken.count)));
  EXPECT_FALSE(table_fits_grid(taken, SamplingGrid{2, 4, 9}));
}

// The table is the writer's while it writes: the caller's variable is
// empty, the one moved in comes back filled at finish.
TEST(MisuseLifetimes, AWriterOwnsItsTableUntilFinish) {
  const SamplingGrid grid = make_sampling_grid(5);
  MemoryWriter sink(-1);
  AngleTable table = table_for(5);
  ASSERT_FALSE(begin_grid_file_writer(sink.writer, sink.stream, grid, std::move(table), sink.progress));
  EXPECT_EQ(table.count, 0);
  table = table_for(5);  // the caller's variable reused: the writer's table is not it
  sink.write_all();
  AngleTable back;
  ASSERT_FALSE(finish_grid_file_writer(sink.writer, back));
  ASSERT_EQ(back.count, grid.N * grid.N);
  for (std::int32_t k = 0; k < back.count; ++k) ASSERT_EQ(angle_at(back, k), polar_angle(grid, k / grid.N)) << k;
  EXPECT_EQ(angle_at(table, grid.N), 0.0);
}

// A save begun in a helper whose table went out of scope still writes it.
SaveResult begin_in_helper(GridFileSave& save, const char* path, WriteProgress& progress) {
  AngleTable local = table_for(300);
  return begin_save(save, path, make_sampling_grid(300), std::move(local), progress);
}

TEST_F(Misuse, ASaveOutlivesTheScopeOfItsTable) {
  GridFileSave save;
  WriteProgress progress;
  ASSERT_FALSE(begin_in_helper(save, path("grid.txt").c_str(), progress).error);
  while (progress.done < progress.total) ASSERT_FALSE(save_step(save, progress).error);
  EXPECT_EQ(save_step(save, progress).error, errc::already_written) << "a step too many";
  AngleTable back;
  ASSERT_FALSE(finish_save(save, back).error) << "a step too many left the save to finish";
  EXPECT_EQ(back.count, 600 * 600);
  EXPECT_EQ(fs::file_size(path("grid.txt")), grid_file_size(make_sampling_grid(300)));
}

// A save's writer and output are out of the caller's reach: neither can be
// moved out to write into a stream the save has closed. The concept is
// checked against a struct that has them, so that it cannot pass vacuously.
template <class Save>
concept ReachesItsWriterOrOutput =
    requires(Save& save) { save.writer; } || requires(Save& save) { save.output; };
struct SaveWithItsFieldsPublic {
  GridFileWriter writer;
  OutputFile output;
};
static_assert(ReachesItsWriterOrOutput<SaveWithItsFieldsPublic>);
static_assert(!ReachesItsWriterOrOutput<GridFileSave>, "a save's writer and output are its own");
static_assert(!std::is_copy_constructible_v<GridFileSave> && std::is_nothrow_move_constructible_v<GridFileSave>);

// Moving the whole save is all a caller can do: the save moved from is
// empty and refuses its steps, the one moved to writes the whole file.
// (Under ASan or valgrind, a write into a closed stream would show here.)
TEST_F(Misuse, ASaveMovedOutIsEmptyAndTheMoveWritesTheFile) {
  const std::string file = path("grid.txt");
  GridFileSave save;
  WriteProgress progress;
  EXPECT_FALSE(save_done(save)) << "a save never begun";
  ASSERT_FALSE(begin_save(save, file.c_str(), make_sampling_grid(300), table_for(300), progress).error);
  ASSERT_FALSE(save_step(save, progress).error);
  EXPECT_FALSE(save_done(save)) << "a save with steps left";
  GridFileSave moved = std::move(save);
  EXPECT_EQ(save_step(save, progress).error, errc::not_started);
  EXPECT_EQ(finish_save(save).error, errc::not_started);
  EXPECT_FALSE(save_done(save));
  while (!save_done(moved)) ASSERT_FALSE(save_step(moved, progress).error);
  EXPECT_EQ(progress.done, progress.total);
  AngleTable back;
  ASSERT_FALSE(finish_save(moved, back).error);
  EXPECT_FALSE(save_done(moved)) << "a save that has ended";
  EXPECT_EQ(back.count, 600 * 600);
  EXPECT_EQ(fs::file_size(file), grid_file_size(make_sampling_grid(300)));
  // A save dropped mid-way after a move leaves nothing behind.
  const std::string other = path("other.txt");
  {
    GridFileSave dropped;
    ASSERT_FALSE(begin_save(dropped, other.c_str(), make_sampling_grid(300), progress).error);
    ASSERT_FALSE(save_step(dropped, progress).error);
    GridFileSave taken = std::move(dropped);
  }
  EXPECT_FALSE(fs::exists(other));
}

// In a child process whose address space is limited to what it already
// uses and a little more: exit status 0 when call gives not_enough_memory,
// 1 for another error, 2 for a success; a crash or an abort is a signal.
int status_under_memory_limit(const std::function<std::error_code()>& call) {
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    const auto limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 10);
    const rlimit address_space{limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(3);
    const std::error_code error = call();
    _exit(error == std::errc::not_enough_memory ? 0 : error ? 1 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(Misuse, RunningOutOfMemoryIsAValue) {
#ifdef SPHGRID_SANITIZED
  GTEST_SKIP() << "the sanitizers' own reservations do not fit under RLIMIT_AS";
#endif
  const std::string file = path("grid.txt");
  const SamplingGrid largest = make_sampling_grid(kMaxGridParameter);
  // What the calls are given is allocated here, before the limit.
  std::vector<double> weights(static_cast<std::size_t>(largest.N));
  const struct {
    const char* call;
    std::function<std::error_code()> run;
  } rows[] = {
      {"create_angle_table", [&] {
         AngleTable table;
         return create_angle_table(largest, table);
       }},
      {"quadrature_weights", [&] { return quadrature_weights(largest, weights.data(), weights.size()); }},
      {"begin_grid_file_writer", [&] {
         GridFileWriter writer;
         WriteProgress progress;
         return begin_grid_file_writer(writer, stdout, largest, progress);
       }},
      {"save_grid_file", [&] {
         const SaveResult result = save_grid_file(file.c_str(), largest);
         return result.step == SaveStep::allocate ? result.error : std::make_error_code(std::errc::io_error);
       }},
  };
  for (const auto& row : rows) {
    const int status = status_under_memory_limit(row.run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << row.call << ": " << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                     : "exit status " + std::to_string(WEXITSTATUS(status)));
  }
  // The messages of a failure under the same limit come out whole or
  // empty, never as an exception.
  const std::string long_path(4000, 'x');
  const int status = status_under_memory_limit([&] {
    std::string shown = save_failure_message(SaveResult{errc::null_argument, SaveStep::check}, long_path.c_str());
    return shown.empty() || shown.size() > long_path.size() ? std::make_error_code(std::errc::not_enough_memory)
                                                             : std::error_code{};
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace sphgrid
