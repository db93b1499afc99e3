// Finding a plug-in from a bare name: the current folder, then each folder
// of KOVA_PLUGIN_PATH, then the installed folder; a path is used as given.
// The real program on copies of the real plug-ins in scratch folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kKrvex = std::string(KOVA_BIN_DIR) + "/krvex";

// Where a file is put: "cwd", "a" or "b" (the two search folders).
struct Placed {
  const char *where;
  const char *file;    // name in that folder
  const char *plugin;  // the plug-in copied there
};

struct SearchCase {
  const char *name;
  std::vector<Placed> files;
  const char *path_var;  // KOVA_PLUGIN_PATH; A and B stand for the folders
  const char *arg;
  const char *label;     // expected model label, or nullptr: not found
};

void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class PluginSearch : public ::testing::TestWithParam<SearchCase> {};

// One pass, so that a folder name holding an 'A' or a 'B' is left alone.
std::string expand(const std::string &text, const std::string &a, const std::string &b) {
  std::string out;
  for (char ch : text) {
    if (ch == 'A') out += a;
    else if (ch == 'B') out += b;
    else out += ch;
  }
  return out;
}

TEST_P(PluginSearch, FindsTheRightFile) {
  const SearchCase &c = GetParam();
  kovatest::TempDir cwd, a, b;
  for (const Placed &p : c.files) {
    const std::string dir = std::string(p.where) == "cwd" ? cwd.path()
                            : std::string(p.where) == "a" ? a.path()
                                                          : b.path();
    const std::string to = dir + "/" + p.file;
    if (std::string(p.plugin) == "DIR") {
      fs::create_directories(to);
    } else {
      fs::create_directories(fs::path(to).parent_path());
      fs::copy_file(std::string(KOVA_PLUGIN_DIR) + "/" + p.plugin + ".so", to);
    }
  }
  const std::string var = std::string("KOVA_PLUGIN_PATH=") + expand(c.path_var, a.path(), b.path());
  auto r = kovatest::run({kKrvex, "-info", c.arg}, "", cwd.path(), {var});
  if (c.label != nullptr) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("label: ") + c.label);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // One line naming the argument, and for a name every place searched.
    const std::string head = std::string("** krvex: '") + c.arg + "': ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    if (std::string(c.arg).find('/') == std::string::npos) {
      const std::string installed =
          fs::weakly_canonical(std::string(KOVA_BIN_DIR) + "/../lib/kova/plugins").string();
      EXPECT_EQ(r.err, head + "no such plug-in in the current folder, KOVA_PLUGIN_PATH or " +
                           installed + "\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Krvex, PluginSearch,
    ::testing::Values(
        SearchCase{"NameInSecondFolder", {{"b", "mine.so", "fitmod_expo"}}, "A:B", "mine", "Exp"},
        SearchCase{"NameWithSuffix", {{"a", "mine.so", "fitmod_expo"}}, "A", "mine.so", "Exp"},
        SearchCase{"FirstFolderWins",
                   {{"a", "m.so", "fitmod_lin"}, {"b", "m.so", "fitmod_expo"}}, "A:B", "m",
                   "Linear"},
        SearchCase{"CurrentFolderBeforeSearchPath",
                   {{"cwd", "m.so", "fitmod_const"}, {"a", "m.so", "fitmod_expo"}}, "A", "m.so",
                   "Constant"},
        SearchCase{"NameInCurrentFolder", {{"cwd", "m.so", "fitmod_const"}}, "", "m", "Constant"},
        SearchCase{"ExactNameBeforeSuffixed",
                   {{"a", "m", "fitmod_const"}, {"a", "m.so", "fitmod_expo"}}, "A", "m",
                   "Constant"},
        SearchCase{"EmptyEntriesSkipped", {{"b", "m.so", "fitmod_expo"}}, "::A::B:", "m", "Exp"},
        SearchCase{"FolderOfThatNameSkipped",
                   {{"a", "m.so", "DIR"}, {"b", "m.so", "fitmod_expo"}}, "A:B", "m", "Exp"},
        SearchCase{"PathIsNotSearched", {{"a", "sub/m.so", "fitmod_expo"}}, "A", "sub/m.so",
                   nullptr},
        SearchCase{"UnknownName", {{"a", "m.so", "fitmod_expo"}}, "A", "other", nullptr},
        SearchCase{"NoSearchPath", {{"a", "m.so", "fitmod_expo"}}, "", "m", nullptr}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return info.param.name; });

}  // namespace
