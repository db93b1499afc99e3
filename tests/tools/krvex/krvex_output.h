// krvex_output.h -- running the fitting program in tests and reading its
// fit report.
#ifndef KOVA_TESTS_KRVEX_OUTPUT_H
#define KOVA_TESTS_KRVEX_OUTPUT_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

inline const std::string kKrvex = std::string(KOVA_BIN_DIR) + "/krvex";
inline const char *const kPython = "/usr/bin/python3";

// The built plug-in NAME.so.
inline std::string plugin(const std::string &name) {
  return std::string(KOVA_PLUGIN_DIR) + "/" + name + ".so";
}

// A Python script (`python3 -c script args...`) run in `dir`.
inline kovatest::RunResult py(const kovatest::TempDir &dir, const std::string &script,
                              std::vector<std::string> args = {}) {
  args.insert(args.begin(), {kPython, "-c", script});
  return kovatest::run(args, "", dir.path());
}

// krvex run in `dir` with `args`.
inline kovatest::RunResult krvex(const kovatest::TempDir &dir, std::vector<std::string> args) {
  args.insert(args.begin(), kKrvex);
  return kovatest::run(args, "", dir.path());
}

// "noise[0] constant = 1.5" -> {"noise[0]", 1.5}; "rss = x" -> {"rss", x}.
inline std::map<std::string, double> parse_fit(const std::string &out) {
  std::map<std::string, double> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.rfind(" = ");
    if (eq == std::string::npos) continue;
    const double value = std::stod(line.substr(eq + 3));
    if (line.rfind("rss", 0) == 0) {
      m["rss"] = value;
    } else if (line.rfind("noise[", 0) == 0 || line.rfind("signal[", 0) == 0) {
      m[line.substr(0, line.find(']') + 1)] = value;
    }
  }
  return m;
}

#endif
