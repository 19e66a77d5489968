// sphgrid B fichier: writes the sampling grid for B to the file fichier.
//
// Everything that can stop the run (a B out of range, the table's memory,
// the output path) is settled before the output is opened, so a run that
// cannot go on leaves an existing file as it was. A failed write removes the
// partial file, so that no truncated grid passes for a whole one.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gridfile/gridfile.h"
#include "grid/grid.h"

namespace {

constexpr int kFailure = 1;

// Reads B as the C library's strtol does: leading blanks, one sign, digits up
// to the first non-digit; no digits gives 0. Returns false for a value that
// is out of range, including one too long for the conversion.
bool parse_grid_parameter(const char* text, std::int32_t* B) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || !sphgrid::is_valid_grid_parameter(value)) return false;
  *B = static_cast<std::int32_t>(value);
  return true;
}

void remove_if_regular_file(const char* path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
    std::filesystem::remove(path, error);
  }
}

int run(const char* B_text, const char* path) {
  std::int32_t B = 0;
  if (!parse_grid_parameter(B_text, &B)) {
    std::fprintf(stderr, "sphgrid: B must be an integer from 0 to %d, not \"%s\"\n", sphgrid::kMaxGridParameter,
                 B_text);
    return kFailure;
  }
  const sphgrid::SamplingGrid grid = sphgrid::make_sampling_grid(B);
  sphgrid::AngleTable table;
  if (!sphgrid::create_angle_table(grid, &table)) {
    std::fprintf(stderr, "sphgrid: cannot allocate the angle table (%lld bytes)\n",
                 static_cast<long long>(sphgrid::angle_table_bytes(grid)));
    return kFailure;
  }
  std::FILE* output = std::fopen(path, "w");
  if (output == nullptr) {
    std::fprintf(stderr, "sphgrid: cannot open \"%s\": %s\n", path, std::strerror(errno));
    sphgrid::release_angle_table(&table);
    return kFailure;
  }
  int error = sphgrid::write_grid_file(output, grid, table);
  errno = 0;
  if (std::fclose(output) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  sphgrid::release_angle_table(&table);
  if (error != 0) {
    std::fprintf(stderr, "sphgrid: cannot write \"%s\": %s\n", path, std::strerror(error));
    remove_if_regular_file(path);
    return kFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage : ./sphgrid B fichier\n", stdout);
    return kFailure;
  }
  return run(argv[1], argv[2]);
}
