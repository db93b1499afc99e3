// Fuzz the rate model's table: any bytes as the rate file.  A table that
// is taken holds only finite values with rising times, each row found on
// its own later line of the file; integrating with it finishes.  A file
// refused leaves nothing allocated.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "fitmod_mmrate.h"
#include "mri_image.h"

extern "C" char *my_getenv(const char *name) { return getenv(name); }

namespace {

// The file lives in memory; its path goes to the reader.
std::string memory_file() {
  static int fd = memfd_create("rates", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  return path;
}

void write_file(const uint8_t *data, size_t size) {
  static int fd = -1;
  if (fd < 0) fd = open(memory_file().c_str(), O_RDWR);
  if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool seconds = data[0] & 1;
  write_file(data + 1, size - 1);
  setenv("KOVA_MM_MODEL_RATE_FILE", memory_file().c_str(), 1);
  setenv("KOVA_MM_MODEL_DT", "1", 1);
  unsetenv("KOVA_MM_MODEL_DEBUG");
  if (seconds)
    setenv("KOVA_MM_MODEL_RATE_IN_SECS", "yes", 1);
  else
    unsetenv("KOVA_MM_MODEL_RATE_IN_SECS");
  static FILE *devnull = fopen("/dev/null", "w");
  FILE *saved = stderr;
  stderr = devnull;  // messages of refused files are expected
  float *times = nullptr, *rates = nullptr, step = 0;
  int rows = -1;
  const int rc = get_init_data(&times, &rates, &rows, &step);
  stderr = saved;
  if (rc != 0) {
    if (times != nullptr) __builtin_trap();
    return 0;
  }
  if (rows < 1 || rates != times + rows || step != 1.0f) __builtin_trap();
  long previous_line = 0;
  for (int j = 0; j < rows; ++j) {
    if (!std::isfinite(times[j]) || !std::isfinite(rates[j])) __builtin_trap();
    if (j > 0 && (seconds ? times[j] < times[j - 1] : !(times[j] > times[j - 1]))) __builtin_trap();
    const long line = mri_ascii_row_line(memory_file().c_str(), j);
    if (line <= previous_line) __builtin_trap();
    previous_line = line;
  }
  if (mri_ascii_row_line(memory_file().c_str(), rows) != 0) __builtin_trap();
  std::vector<float> store(3 * 8), out(8);
  std::vector<float *> rows_of(8);
  for (int i = 0; i < 8; ++i) {
    store[3 * i + 1] = static_cast<float>(i * 7);
    rows_of[i] = &store[3 * i];
  }
  compute_ts(times, rates, rows, out.data(), 8, rows_of.data(), step, 150, 1.1f, 0.07f, 0.05f, 0.1f,
             15.0f);
  free(times);
  return 0;
}
