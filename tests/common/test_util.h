// test_util.h -- helpers shared by the test programs: running a real
// program as a subprocess, scratch folders, whole-file reads/writes,
// capturing what the test process itself writes to a standard stream, and
// regular expressions.
#ifndef KOVA_TEST_UTIL_H
#define KOVA_TEST_UTIL_H

#include <memory>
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

// Everything written to file descriptor `fd` (1: standard output, 2:
// standard error) by this process, C stdio and C++ streams alike, goes to
// an unnamed temporary file from capture_output(fd) until
// captured_output(fd), which puts the stream back and returns what was
// written.  One capture per descriptor at a time.
void capture_output(int fd);
std::string captured_output(int fd);
inline void capture_stderr() { capture_output(2); }
inline std::string captured_stderr() { return captured_output(2); }
inline void capture_stdout() { capture_output(1); }
inline std::string captured_stdout() { return captured_output(1); }

// A regular expression (std::regex, ECMAScript grammar), compiled once.
// The library's regular expressions are instantiated here only, not in
// every test program that uses them: they cost more to compile than most
// tests.  match: the whole text matches; search: a part of it does; the
// submatches go to `groups` ([0] the whole match) when it is given.
// replace: every match replaced by `with` (with $1, $& ... as in
// std::regex_replace).
class Regex {
 public:
  explicit Regex(const std::string &pattern);
  ~Regex();
  Regex(const Regex &) = delete;
  Regex &operator=(const Regex &) = delete;
  bool match(const std::string &text, std::vector<std::string> *groups = nullptr) const;
  bool search(const std::string &text, std::vector<std::string> *groups = nullptr) const;
  std::string replace(const std::string &text, const std::string &with) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace kovatest

#endif
