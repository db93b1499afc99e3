// krvex_output.h -- reading the fitting program's fit report in tests.
#ifndef KOVA_TESTS_KRVEX_OUTPUT_H
#define KOVA_TESTS_KRVEX_OUTPUT_H

#include <map>
#include <sstream>
#include <string>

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
