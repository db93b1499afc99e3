// test_util.h -- helpers shared by the test programs: running a real
// program as a subprocess, scratch folders and whole-file reads/writes.
#ifndef KOVA_TEST_UTIL_H
#define KOVA_TEST_UTIL_H

#include <string>
#include <vector>

namespace kovatest {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Run argv[0] (a path) with `args`, feeding `input` on standard input
// (closed when empty and `close_stdin`), in working folder `cwd` (unchanged
// when empty), with extra environment settings "NAME=VALUE".
RunResult run(const std::vector<std::string> &argv, const std::string &input = "",
              const std::string &cwd = "", const std::vector<std::string> &env = {});

// A fresh scratch folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string &path);  // whole file; "" if missing
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);

}  // namespace kovatest

#endif
