// Finding a plug-in: the one lookup of krvex and vplugrun.  A bare name is
// searched in the absolute folders of KOVA_PLUGIN_PATH, then in the
// program's own installation and build tree, never in the current folder
// (a plug-in planted there must not load); a name given as a path loads as
// given.  The real programs on copies of the real plug-ins in scratch
// folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// A program that loads plug-ins, with three of its plug-ins that tell
// themselves apart by the first line the program prints for them.
struct Loader {
  const char *program;
  const char *plugins[3];  // files in the plug-in folder, without ".so"
  const char *firsts[3];   // the first output line for each
  std::vector<std::string> args(const std::string &arg) const {
    if (std::string(program) == "krvex") return {"-info", arg};
    return {arg, "-help"};
  }
};

const Loader kLoaders[] = {
    {"krvex",
     {"fitmod_const", "fitmod_lin", "fitmod_expo"},
     {"label: Constant", "label: Linear", "label: Exp"}},
    {"vplugrun",
     {"vplug_tstat", "vplug_dsname", "vplug_axisorder"},
     {"3D+t Statistic: Voxel Statistics of 3D+time Dataset", "Dataset Rename: Dataset Renaming",
      "Coord Order: Coordinate Order Display"}},
};

// Where a file is put: "cwd", "a" or "b" (the two search folders).
struct Placed {
  const char *where;
  const char *file;  // name in that folder
  int plugin;        // which of the loader's plug-ins is copied there; -1: a folder
};

struct SearchCase {
  const char *name;
  std::vector<Placed> files;
  const char *path_var;  // KOVA_PLUGIN_PATH; A and B stand for the folders
  const char *arg;       // A and B stand for the folders here too
  int found;             // the loader's plug-in expected, or -1: not found
  bool warns;            // a relative search entry is reported
};

struct Param {
  Loader loader;
  SearchCase c;
};

void PrintTo(const Param &p, std::ostream *os) { *os << p.loader.program << "/" << p.c.name; }

class PluginSearch : public ::testing::TestWithParam<Param> {};

// One pass, so that a folder name holding an 'A' or a 'B' is left alone.
std::string expand(const std::string &text, const std::string &a, const std::string &b) {
  std::string out;
  for (char ch : text) {
    if (ch == 'A')
      out += a;
    else if (ch == 'B')
      out += b;
    else
      out += ch;
  }
  return out;
}

std::string canonical(const std::string &dir) { return fs::weakly_canonical(dir).string(); }

TEST_P(PluginSearch, FindsTheRightFile) {
  const Loader &l = GetParam().loader;
  const SearchCase &c = GetParam().c;
  kovatest::TempDir cwd, a, b;
  for (const Placed &p : c.files) {
    const std::string dir = std::string(p.where) == "cwd" ? cwd.path()
                            : std::string(p.where) == "a" ? a.path()
                                                          : b.path();
    const std::string to = dir + "/" + p.file;
    if (p.plugin < 0) {
      fs::create_directories(to);
    } else {
      fs::create_directories(fs::path(to).parent_path());
      fs::copy_file(std::string(KOVA_PLUGIN_DIR) + "/" + l.plugins[p.plugin] + ".so", to);
    }
  }
  const std::string arg = expand(c.arg, a.path(), b.path());
  std::vector<std::string> argv = {std::string(KOVA_BIN_DIR) + "/" + l.program};
  for (const std::string &x : l.args(arg)) argv.push_back(x);
  auto r = kovatest::run(
      argv, "", cwd.path(),
      {"KOVA_PLUGIN_PATH=" + expand(c.path_var, a.path(), b.path()), "KOVA_ALLOW_ALL_PLUGINS=YES"});
  std::string err = r.err;
  const std::string warning =
      std::string("** ") + l.program + ": warning: KOVA_PLUGIN_PATH entry '";
  EXPECT_EQ(err.rfind(warning, 0) == 0, c.warns) << err;
  if (c.warns) {
    EXPECT_NE(err.find("' is not an absolute folder: skipped\n"), std::string::npos) << err;
    err = err.substr(err.find('\n') + 1);
  }
  if (c.found >= 0) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), l.firsts[c.found]);
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // One line naming the argument, and for a name every place searched.
  const std::string head = std::string("** ") + l.program + ": '" + arg + "': ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  if (arg.find('/') == std::string::npos) {
    const std::string bin = KOVA_BIN_DIR;
    EXPECT_EQ(err, head + "no such plug-in in KOVA_PLUGIN_PATH or " +
                       canonical(bin + "/../lib/kova/plugins") + " or " +
                       canonical(bin + "/../plugins-out") + "\n");
  }
}

const SearchCase kCases[] = {
    {"NameInSecondFolder", {{"b", "mine.so", 2}}, "A:B", "mine", 2, false},
    {"NameWithSuffix", {{"a", "mine.so", 2}}, "A", "mine.so", 2, false},
    {"FirstFolderWins", {{"a", "m.so", 1}, {"b", "m.so", 2}}, "A:B", "m", 1, false},
    {"ExactNameBeforeSuffixed", {{"a", "m", 0}, {"a", "m.so", 2}}, "A", "m", 0, false},
    {"EmptyEntriesSkipped", {{"b", "m.so", 2}}, "::A::B:", "m", 2, false},
    {"FolderOfThatNameSkipped", {{"a", "m.so", -1}, {"b", "m.so", 2}}, "A:B", "m", 2, false},
    {"PathIsNotSearched", {{"a", "sub/m.so", 2}}, "A", "sub/m.so", -1, false},
    {"UnknownName", {{"a", "m.so", 2}}, "A", "other", -1, false},
    {"NoSearchPath", {{"a", "m.so", 2}}, "", "m", -1, false},
    // A plug-in planted in the current folder never loads by a bare name.
    {"BareNameNotFromCurrentFolder", {{"cwd", "m.so", 0}}, "", "m", -1, false},
    {"BareNameWithSuffixNotFromCurrentFolder", {{"cwd", "m.so", 0}}, "", "m.so", -1, false},
    {"CurrentFolderNotBeforeSearchPath",
     {{"cwd", "m.so", 0}, {"a", "m.so", 2}},
     "A",
     "m",
     2,
     false},
    // Nor through a relative entry of the search path, which is skipped
    // with a warning.
    {"DotEntrySkipped", {{"cwd", "m.so", 0}}, ".", "m", -1, true},
    {"RelativeEntrySkipped", {{"cwd", "sub/m.so", 0}, {"b", "m.so", 2}}, "sub:B", "m", 2, true},
    {"EmptyRelativeEntrySkipped", {{"cwd", "m.so", 0}}, "A:./", "m", -1, true},
    // A name given as a path loads as the user asked.
    {"DotSlashPathLoads", {{"cwd", "m.so", 0}}, "", "./m.so", 0, false},
    {"AbsolutePathLoads", {{"a", "x.so", 1}}, "", "A/x.so", 1, false},
    {"RelativePathLoads", {{"cwd", "sub/m.so", 2}}, "", "sub/m.so", 2, false},
};

std::vector<Param> all_params() {
  std::vector<Param> out;
  for (const Loader &l : kLoaders)
    for (const SearchCase &c : kCases) out.push_back({l, c});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Programs, PluginSearch, ::testing::ValuesIn(all_params()),
                         [](const ::testing::TestParamInfo<Param> &info) {
                           return std::string(info.param.loader.program) + "_" + info.param.c.name;
                         });

// The programs' own plug-ins are found by a bare name without any search
// folder of the user's.
TEST(PluginSearch, OwnPluginsByBareName) {
  kovatest::TempDir cwd;
  for (const Loader &l : kLoaders) {
    std::vector<std::string> argv = {std::string(KOVA_BIN_DIR) + "/" + l.program};
    for (const std::string &x : l.args(l.plugins[2])) argv.push_back(x);
    auto r =
        kovatest::run(argv, "", cwd.path(), {"KOVA_PLUGIN_PATH=", "KOVA_ALLOW_ALL_PLUGINS=YES"});
    EXPECT_EQ(r.status, 0) << l.program << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), l.firsts[2]);
  }
}

}  // namespace
