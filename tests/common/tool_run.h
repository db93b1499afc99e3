// tool_run.h -- running the built tools on inputs held in files.
#ifndef KOVA_TOOL_RUN_H
#define KOVA_TOOL_RUN_H

#include <string>
#include <vector>

#include "test_util.h"

namespace kovatest {

// Path of a built tool.
std::string tool_path(const std::string &name);

// Run tool `name` with `args`, standard input read from the file `in_path`
// (a regular file on disk, not a pipe), in working folder `cwd`.
RunResult run_tool_on_file(const std::string &name, const std::vector<std::string> &args,
                           const std::string &in_path, const std::string &cwd = "");

// Write `input` to a file in `dir` and run the tool on it.
RunResult run_tool_on_bytes(const TempDir &dir, const std::string &name,
                            const std::vector<std::string> &args, const std::string &input,
                            const std::string &cwd = "");

// Run the tool with its standard output on a full device (/dev/full).
RunResult run_tool_to_full_device(const std::string &name, const std::vector<std::string> &args,
                                  const std::string &input);

// The first byte where two outputs differ, for readable failures.
std::string first_difference(const std::string &got, const std::string &want);

}  // namespace kovatest

#endif
