/*
 * Runs the built tools through /bin/sh so that their standard input or output is a real file
 * rather than a pipe, then returns run's result. first_difference formats a short excerpt around
 * the first mismatching byte for assertion messages.
 */
#include "tool_run.h"

#include <algorithm>
#include <cstdio>

namespace kovatest {

std::string tool_path(const std::string &name) { return std::string(KOVA_BIN_DIR) + "/" + name; }

RunResult run_tool_on_file(const std::string &name, const std::vector<std::string> &args,
                           const std::string &in_path, const std::string &cwd) {
  // The script takes the input path as $1 and shifts it off. It then execs the tool, now $1, with
  // the remaining arguments and standard input redirected from that file; "sh" fills $0.
  std::vector<std::string> argv = {"/bin/sh", "-c",    "f=$1; shift; exec \"$@\" <\"$f\"",
                                   "sh",      in_path, tool_path(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "", cwd);
}

RunResult run_tool_on_bytes(const TempDir &dir, const std::string &name,
                            const std::vector<std::string> &args, const std::string &input,
                            const std::string &cwd) {
  const std::string path = dir.file("stdin.txt");
  write_file(path, input);
  return run_tool_on_file(name, args, path, cwd);
}

RunResult run_tool_to_full_device(const std::string &name, const std::vector<std::string> &args,
                                  const std::string &input) {
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh",
                                   tool_path(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, input);
}

std::string first_difference(const std::string &got, const std::string &want) {
  const size_t n = std::min(got.size(), want.size());
  size_t i = 0;
  while (i < n && got[i] == want[i]) ++i;
  if (i == n && got.size() == want.size()) return "identical";
  char where[64];
  snprintf(where, sizeof where, "first difference at byte %zu", i);
  // Worked: a difference at byte 100 shows bytes 80 to 139 of each side; one at byte 5 shows bytes
  // 0 to 59.
  auto show = [&](const std::string &s) { return s.substr(i > 20 ? i - 20 : 0, 60); };
  return std::string(where) + "\n got: [" + show(got) + "]\nwant: [" + show(want) + "]";
}

}  // namespace kovatest
