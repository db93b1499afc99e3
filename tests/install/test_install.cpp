// Installation end to end: `cmake --install` into a scratch prefix, which
// is then moved (an installation must not depend on where it was put); the
// shared libraries' SONAME and relative search paths; outside programs in C
// and C++ built against every ordered pair of libraries through pkg-config
// and the CMake package, shared and static, and run; the installed programs
// running from the moved folder; the fitting program finding an installed
// plug-in by name; an outside C program and the Python package fitting
// with the fitting library; every manual page rendered by man and groff
// without a warning.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

#ifdef KOVA_SANITIZED
// The installed libraries are instrumented: outside programs link the runtimes.
const std::string kSanFlags = "-fsanitize=address,undefined";
#else
const std::string kSanFlags = "";
#endif

std::string shq(const std::string &s) { return "'" + s + "'"; }

kovatest::RunResult sh(const std::string &command, const std::vector<std::string> &env = {},
                       const std::string &cwd = "") {
  return kovatest::run({"/bin/sh", "-c", command}, "", cwd, env);
}

std::string explain(const kovatest::RunResult &r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// The libraries an outside program uses, in the order pair.c calls them,
// with the line each call prints (computed by hand: depths of the first row,
// each voxel's distance to the nearest voxel of the other label; the
// eigenvalues 2 - sqrt 2, 2, 2 + sqrt 2; #ff8000 as fractions; '<' escaped).
struct Library {
  std::string name;  // target and file name: libNAME.so, kova::NAME
  std::string pc;    // pkg-config module
  std::string line;  // what pair.c prints for it
};
const std::vector<Library> &libraries() {
  static const std::vector<Library> all = {
      {"volcore", "libvolcore", "depth: 3 2 1 1 2 3\n"},
      {"eigsys", "libeigsys", "eigen: 0.585786437627 2.000000000000 3.414213562373\n"},
      {"graf", "libgraf", "colour: 1.000 0.502 0.000\n"},
      {"xhelp", "libxhelp", "html: escaped\n"},
  };
  return all;
}

// Every ordered pair of two different libraries.
std::vector<std::pair<Library, Library>> ordered_pairs() {
  std::vector<std::pair<Library, Library>> pairs;
  for (const auto &a : libraries())
    for (const auto &b : libraries())
      if (a.name != b.name) pairs.push_back({a, b});
  return pairs;
}

// What pair.c prints when built for libraries a and b (either order).
std::string expected_output(const Library &a, const Library &b) {
  std::string out;
  for (const auto &lib : libraries())
    if (lib.name == a.name || lib.name == b.name) out += lib.line;
  return out;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The dynamic section of an ELF file as readelf prints it.
std::string dynamic_section(const std::string &file) {
  auto r = kovatest::run({"/usr/bin/readelf", "-d", file});
  return r.status == 0 ? r.out : "";
}

// The shared libraries an ELF file names (NEEDED entries).
std::vector<std::string> needed(const std::string &file) {
  std::vector<std::string> names;
  std::istringstream in(dynamic_section(file));
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("(NEEDED)");
    if (at == std::string::npos) continue;
    auto open = line.find('[', at), close = line.find(']', at);
    names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

// The value of one bracketed entry of the dynamic section ("" if none).
std::string dynamic_entry(const std::string &file, const std::string &tag) {
  std::istringstream in(dynamic_section(file));
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("(" + tag + ")");
    if (at == std::string::npos) continue;
    auto open = line.find('[', at), close = line.rfind(']');
    return line.substr(open + 1, close - open - 1);
  }
  return "";
}

bool names_library(const std::vector<std::string> &entries, const std::string &name) {
  for (const auto &e : entries)
    if (e.rfind("lib" + name + ".so", 0) == 0) return true;
  return false;
}

// One installation shared by the tests of this file.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new kovatest::TempDir();
    const std::string first = scratch_->file("first");
    install_ = sh(std::string(KOVA_CMAKE_COMMAND) + " --install " + shq(KOVA_BUILD_DIR) +
                  " --prefix " + shq(first));
    prefix_ = scratch_->file("moved");
    std::error_code ec;
    if (install_.status == 0) fs::rename(first, prefix_, ec);
    moved_ = !ec;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(install_.status, 0) << explain(install_);
    ASSERT_TRUE(moved_);
  }
  static std::string at(const std::string &rel) { return prefix_ + "/" + rel; }

  static kovatest::TempDir *scratch_;
  static kovatest::RunResult install_;
  static std::string prefix_;
  static bool moved_;
};

kovatest::TempDir *Installed::scratch_ = nullptr;
kovatest::RunResult Installed::install_;
std::string Installed::prefix_;
bool Installed::moved_ = false;

TEST_F(Installed, LaysOutProgramsLibrariesHeadersPluginsAndPackageFiles) {
  for (const char *rel : {"bin/krvex",
                          "bin/voxdepth",
                          "bin/sidecat",
                          "bin/helpweb",
                          "lib/libvolcore.a",
                          "lib/libvolcore.so.0.1.0",
                          "lib/libeigsys.a",
                          "lib/libgraf.a",
                          "lib/libxhelp.a",
                          "lib/libkova_thd.a",
                          "lib/libkova_thd.so.0.1.0",
                          "lib/libkrfit.so.0.1.0",
                          "lib/libkrfit.a",
                          "include/kova/libkrfit.h",
                          "lib/pkgconfig/libkrfit.pc",
                          "include/kova/libvolcore.h",
                          "include/kova/eigsys.h",
                          "include/kova/libgraf.h",
                          "include/kova/xhelp.h",
                          "include/kova/thd_dataset.h",
                          "include/kova/mri_image.h",
                          "lib/kova/plugins/fitmod_expo.so",
                          "lib/kova/plugins/fitmod_const.so",
                          "lib/cmake/kova/kovaConfig.cmake",
                          "lib/cmake/kova/kovaConfigVersion.cmake",
                          "lib/cmake/kova/kovaTargets.cmake",
                          "lib/pkgconfig/libvolcore.pc",
                          "lib/pkgconfig/libeigsys.pc",
                          "lib/pkgconfig/libgraf.pc",
                          "lib/pkgconfig/libxhelp.pc",
                          "lib/pkgconfig/libkova_thd.pc",
                          "share/man/man1/krvex.1"})
    EXPECT_TRUE(fs::is_regular_file(at(rel))) << rel;
  // Private headers of the modules stay in the source tree.
  for (const char *rel : {"include/kova/depth_private.h", "include/kova/eig_priv.h",
                          "include/kova/thd_private.h", "include/kova/eispack_impl.h"})
    EXPECT_FALSE(fs::exists(at(rel))) << rel;
}

// Each library shared (its SONAME from the version's major number, its
// siblings found beside it) and static, and nothing of the build machine.
TEST_F(Installed, LibrariesCarrySonameAndRelativeRunpath) {
  for (const auto &lib : libraries()) {
    const std::string so = at("lib/lib" + lib.name + ".so");
    SCOPED_TRACE(so);
    ASSERT_TRUE(fs::is_symlink(so));
    EXPECT_EQ(fs::read_symlink(so).string(), "lib" + lib.name + ".so.0");
    EXPECT_TRUE(fs::is_regular_file(at("lib/lib" + lib.name + ".so.0.1.0")));
    EXPECT_TRUE(fs::is_regular_file(at("lib/lib" + lib.name + ".a")));
    EXPECT_EQ(dynamic_entry(so, "SONAME"), "lib" + lib.name + ".so.0");
    EXPECT_EQ(dynamic_entry(so, "RUNPATH"), "$ORIGIN");
    // The C++ runtime the library calls comes with it, not from its user.
    auto undefined = kovatest::run({"/usr/bin/nm", "-D", "--undefined-only", so});
    ASSERT_EQ(undefined.status, 0) << explain(undefined);
    const bool calls_runtime = undefined.out.find("@GLIBCXX") != std::string::npos ||
                               undefined.out.find("@CXXABI") != std::string::npos;
    if (calls_runtime) {
      EXPECT_TRUE(names_library(needed(so), "stdc++")) << dynamic_section(so);
    }
    if (lib.name == "volcore") {
      EXPECT_TRUE(calls_runtime);
    }
  }
  for (const auto &e : fs::directory_iterator(at("lib"))) {
    if (!e.is_regular_file() || e.path().string().find(".so.") == std::string::npos) continue;
    const std::string runpath = dynamic_entry(e.path(), "RUNPATH");
    EXPECT_TRUE(runpath == "$ORIGIN") << e.path() << ": " << runpath;
  }
}

TEST_F(Installed, ProgramsFindTheLibrariesFromTheirOwnFolder) {
  int linked = 0;
  for (const auto &e : fs::directory_iterator(at("bin"))) {
    const std::string runpath =
        dynamic_entry(e.path(), "RUNPATH") + dynamic_entry(e.path(), "RPATH");
    // Only folders relative to the program's own.
    std::istringstream folders(runpath);
    std::string folder;
    while (std::getline(folders, folder, ':'))
      EXPECT_EQ(folder.rfind("$ORIGIN", 0), 0u) << e.path() << " searches " << runpath;
    for (const auto &lib : libraries())
      if (names_library(needed(e.path()), lib.name)) {
        ++linked;
        EXPECT_EQ(runpath, "$ORIGIN/../lib") << e.path();
      }
  }
  EXPECT_GT(linked, 0) << "no program links a shared library";
  // Programs on the shared libraries run from the moved installation, with
  // no search path of the user's.
  for (const char *program : {"voxdepth", "grafplot", "vplugrun"}) {
    auto r =
        kovatest::run({at(std::string("bin/") + program), "-help"}, "", "", {"LD_LIBRARY_PATH="});
    EXPECT_EQ(r.status, 0) << program << "\n" << explain(r);
    EXPECT_TRUE(names_library(needed(at(std::string("bin/") + program)),
                              program == std::string("grafplot") ? "graf" : "volcore"))
        << program;
  }
}

// No installed program, library or plug-in searches the current folder for
// libraries: the same check as the build tree's, over the whole prefix.
TEST_F(Installed, NoSearchPathEntryIsEmptyOrRelative) {
  auto r = kovatest::run(
      {"/usr/bin/python3", std::string(KOVA_SOURCE_DIR) + "/tests/cmake/search_paths.py", prefix_});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("no empty or relative search path in ", 0), 0u) << r.out;
}

TEST_F(Installed, PkgConfigFilesNameTheirDependenciesWithoutLinkerGroups) {
  const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")};
  for (const auto &lib : libraries()) {
    const std::string pc = kovatest::read_file(at("lib/pkgconfig/" + lib.pc + ".pc"));
    SCOPED_TRACE(lib.pc);
    EXPECT_NE(pc.find("\nRequires:"), std::string::npos) << pc;
    EXPECT_NE(pc.find("\nRequires.private:"), std::string::npos) << pc;
    EXPECT_EQ(pc.find(KOVA_BUILD_DIR), std::string::npos) << pc;
    auto shared = sh("pkg-config --libs " + lib.pc, env);
    ASSERT_EQ(shared.status, 0) << explain(shared);
    EXPECT_NE(shared.out.find("-l" + lib.name + " "), std::string::npos) << shared.out;
    EXPECT_EQ(shared.out.find("-lstdc++"), std::string::npos) << shared.out;
    auto fixed = sh("pkg-config --static --libs " + lib.pc, env);
    ASSERT_EQ(fixed.status, 0) << explain(fixed);
    EXPECT_NE(fixed.out.find("-lstdc++"), std::string::npos) << fixed.out;
  }
  for (const auto &e : fs::directory_iterator(at("lib/pkgconfig"))) {
    const std::string pc = kovatest::read_file(e.path());
    EXPECT_EQ(pc.find("-group"), std::string::npos) << e.path() << "\n" << pc;
  }
  // The volume library's stand-ins for the dataset library are its own
  // public dependencies; the help window's trace helpers are private.
  auto volcore = sh("pkg-config --print-requires libvolcore", env);
  EXPECT_NE(volcore.out.find("libkova_thd"), std::string::npos) << volcore.out;
  auto xhelp = sh("pkg-config --print-requires-private libxhelp", env);
  EXPECT_NE(xhelp.out.find("libkova_trace"), std::string::npos) << xhelp.out;
  // The plug-in folder is published too.
  auto dir = sh("pkg-config --variable=plugindir libvolcore", env);
  ASSERT_EQ(dir.status, 0) << explain(dir);
  EXPECT_TRUE(fs::equivalent(dir.out.substr(0, dir.out.find('\n')), at("lib/kova/plugins")))
      << dir.out;
}

// An outside program built with pkg-config's flags, in C or C++: compiled
// once for each two libraries, linked in both orders against the shared
// libraries and (--static) the archives.
struct Language {
  const char *label;
  const char *compiler;  // the C or C++ compiler of this build
  const char *source;    // pair.c or pair.cpp
};

void PrintTo(const Language &l, std::ostream *os) { *os << l.label; }

class PkgConfigPairs : public Installed, public ::testing::WithParamInterface<Language> {
 protected:
  // pkg-config's output for `what` (--cflags, --libs, --static --libs);
  // for a static link each -lNAME of this installation becomes its archive
  // (the linker would take the shared library first).
  std::string flags(const std::string &what, const std::string &modules, bool fixed) {
    auto r = sh("pkg-config " + what + " " + modules, {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")});
    EXPECT_EQ(r.status, 0) << explain(r);
    std::istringstream words(r.out);
    std::string word, out;
    while (words >> word) {
      if (fixed && word.rfind("-l", 0) == 0 && fs::exists(at("lib/lib" + word.substr(2) + ".a")))
        word = shq(at("lib/lib" + word.substr(2) + ".a"));
      out += word + " ";
    }
    return out;
  }
};

TEST_P(PkgConfigPairs, EveryPairLinksInEitherOrderSharedAndStaticAndRuns) {
  const Language &lang = GetParam();
  const std::string compiler = std::string(lang.compiler) + " " + kSanFlags;
  const auto &libs = libraries();
  for (size_t i = 0; i < libs.size(); ++i) {
    for (size_t j = i + 1; j < libs.size(); ++j) {
      const std::string object = scratch_->file(std::string("pc_") + lang.label + "_" +
                                                libs[i].name + "_" + libs[j].name + ".o");
      auto compiled =
          sh(compiler + " -c -DUSE_" + upper(libs[i].name) + " -DUSE_" + upper(libs[j].name) +
             " -o " + shq(object) + " " + shq(std::string(KOVA_CONSUMER_DIR) + "/" + lang.source) +
             " " + flags("--cflags", libs[i].pc + " " + libs[j].pc, false));
      ASSERT_EQ(compiled.status, 0) << explain(compiled);
      for (const auto &order :
           {std::make_pair(libs[i], libs[j]), std::make_pair(libs[j], libs[i])}) {
        const Library &a = order.first, &b = order.second;
        for (const bool fixed : {false, true}) {
          SCOPED_TRACE(a.pc + " " + b.pc + (fixed ? " --static" : ""));
          const std::string exe = object + "_" + a.name + "_" + b.name + (fixed ? "_static" : "");
          auto made = sh(compiler + " -o " + shq(exe) + " " + shq(object) + " " +
                         flags(fixed ? "--static --libs" : "--libs", a.pc + " " + b.pc, fixed) +
                         " -Wl,-rpath," + shq(at("lib")));
          ASSERT_EQ(made.status, 0) << explain(made);
          auto ran = kovatest::run({exe}, "", "", {"LD_LIBRARY_PATH="});
          EXPECT_EQ(ran.status, 0) << explain(ran);
          EXPECT_EQ(ran.out, expected_output(a, b));
          // Shared: found through the installation's folder; static: not at all.
          EXPECT_EQ(names_library(needed(exe), a.name), !fixed);
          EXPECT_EQ(names_library(needed(exe), b.name), !fixed);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PkgConfigPairs,
                         ::testing::Values(Language{"c", KOVA_C_COMPILER, "pair.c"},
                                           Language{"cxx", KOVA_CXX_COMPILER, "pair.cpp"}),
                         [](const ::testing::TestParamInfo<Language> &info) {
                           return info.param.label;
                         });

// The CMake package in a C-only and in a C++-only project: every ordered
// pair through kova::<name> and kova::<name>_static.
class CMakePackagePairs : public Installed, public ::testing::WithParamInterface<const char *> {};

TEST_P(CMakePackagePairs, EveryPairLinksInEitherOrderAndRuns) {
  const std::string lang = GetParam();
  const std::string build = scratch_->file("cmake_" + lang);
  auto conf =
      sh(std::string(KOVA_CMAKE_COMMAND) + " -S " + shq(KOVA_CONSUMER_DIR) + " -B " + shq(build) +
         " -DPAIR_LANG=" + lang + " -DCMAKE_PREFIX_PATH=" + shq(prefix_) + " -DCMAKE_" + lang +
         "_FLAGS=" + shq(kSanFlags) + " -DCMAKE_EXE_LINKER_FLAGS=" + shq(kSanFlags));
  ASSERT_EQ(conf.status, 0) << explain(conf);
  // Nothing of the build machine in the package.
  for (const auto &e : fs::directory_iterator(at("lib/cmake/kova"))) {
    const std::string text = kovatest::read_file(e.path());
    EXPECT_EQ(text.find(KOVA_BUILD_DIR), std::string::npos) << e.path();
    EXPECT_EQ(text.find(KOVA_SOURCE_DIR), std::string::npos) << e.path();
    EXPECT_EQ(text.find("\"/usr/"), std::string::npos) << e.path();
    EXPECT_EQ(text.find(";/usr/"), std::string::npos) << e.path();
  }
  auto made = sh(std::string(KOVA_CMAKE_COMMAND) + " --build " + shq(build) + " -j 2");
  ASSERT_EQ(made.status, 0) << explain(made);
  for (const auto &pair : ordered_pairs()) {
    for (const std::string form : {"", "_static"}) {
      const std::string exe = build + "/pair_" + pair.first.name + "_" + pair.second.name + form;
      SCOPED_TRACE(exe);
      auto ran = kovatest::run({exe}, "", "", {"LD_LIBRARY_PATH="});
      EXPECT_EQ(ran.status, 0) << explain(ran);
      EXPECT_EQ(ran.out, expected_output(pair.first, pair.second));
      EXPECT_EQ(names_library(needed(exe), pair.first.name), form.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, CMakePackagePairs, ::testing::Values("C", "CXX"));

// The first fenced block of `lang` after `heading` in the README.
std::string readme_block(const std::string &heading, const std::string &lang) {
  const std::string readme = kovatest::read_file(std::string(KOVA_SOURCE_DIR) + "/README.md");
  auto at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  const std::string fence = "\n```" + lang + "\n";
  auto open = readme.find(fence, at);
  if (open == std::string::npos) return "";
  open += fence.size();
  auto close = readme.find("\n```\n", open);
  return close == std::string::npos ? "" : readme.substr(open, close - open + 1);
}

// The README's C example, built as the README says and run.
TEST_F(Installed, ReadmeExampleUsingTwoLibrariesRuns) {
  const std::string heading = "## Using the libraries from another project";
  const std::string program = readme_block(heading, "c");
  const std::string output = readme_block(heading, "text");
  ASSERT_NE(program, "");
  ASSERT_NE(output, "");
  kovatest::TempDir dir;
  kovatest::write_file(dir.file("myprog.c"), program);
  auto made = sh(std::string(KOVA_C_COMPILER) + " " + kSanFlags +
                     " myprog.c $(pkg-config --cflags --libs libvolcore libeigsys) -Wl,-rpath," +
                     shq(at("lib")) + " -o myprog",
                 {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")}, dir.path());
  ASSERT_EQ(made.status, 0) << explain(made);
  auto ran = kovatest::run({dir.file("myprog")}, "", dir.path(), {"LD_LIBRARY_PATH="});
  EXPECT_EQ(ran.status, 0) << explain(ran);
  EXPECT_EQ(ran.out, output);
}

TEST_F(Installed, FittingProgramFindsInstalledPluginByName) {
  kovatest::TempDir elsewhere;
  // No search folders of the user's: only the installation's own folder.
  const std::vector<std::string> env = {"KOVA_PLUGIN_PATH="};
  for (const char *name : {"fitmod_expo", "fitmod_expo.so"}) {
    auto r = kovatest::run({at("bin/krvex"), "-info", name}, "", elsewhere.path(), env);
    EXPECT_EQ(r.status, 0) << name << "\n" << explain(r);
    EXPECT_NE(r.out.find("kind: signal"), std::string::npos) << r.out;
  }
  auto missing =
      kovatest::run({at("bin/krvex"), "-info", "fitmod_nosuch"}, "", elsewhere.path(), env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("fitmod_nosuch"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find(fs::canonical(at("lib/kova/plugins")).string()), std::string::npos)
      << missing.err;
}

// An outside C program fits series held in memory with the fitting
// library, built with pkg-config's flags and through the CMake package;
// the library finds the installed plug-ins by name from its own folder.
TEST_F(Installed, OutsideProgramFitsSeriesInMemoryWithTheFittingLibrary) {
  const std::string expected =
      "series 0 (fitted): noise:constant=5.000 signal:a=20.000 signal:b=-0.500 R2=1.000\n"
      "series 1 (fitted): noise:constant=5.000 signal:a=30.000 signal:b=-0.250 R2=1.000\n"
      "series 2 (fitted): noise:constant=5.000 signal:a=40.000 signal:b=-0.125 R2=1.000\n";
  kovatest::TempDir dir, elsewhere;
  const std::string source = std::string(KOVA_CONSUMER_DIR) + "/fit_series.c";
  auto made = sh(std::string(KOVA_C_COMPILER) + " " + kSanFlags + " -std=c99 -Wall -Werror " +
                     shq(source) + " $(pkg-config --cflags --libs libkrfit) -lm -Wl,-rpath," +
                     shq(at("lib")) + " -o fit_series",
                 {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")}, dir.path());
  ASSERT_EQ(made.status, 0) << explain(made);
  EXPECT_TRUE(names_library(needed(dir.file("fit_series")), "krfit"));
  const std::vector<std::string> env = {"LD_LIBRARY_PATH=", "KOVA_PLUGIN_PATH="};
  auto ran = kovatest::run({dir.file("fit_series")}, "", elsewhere.path(), env);
  EXPECT_EQ(ran.status, 0) << explain(ran);
  EXPECT_EQ(ran.out, expected) << explain(ran);

  // The same program as a C project of its own through the CMake package.
  fs::create_directory(dir.file("proj"));
  kovatest::write_file(dir.file("proj/CMakeLists.txt"),
                       "cmake_minimum_required(VERSION 3.20)\nproject(fit LANGUAGES C)\n"
                       "find_package(kova 0.1 REQUIRED)\nadd_executable(fit_series " +
                           source + ")\ntarget_link_libraries(fit_series PRIVATE kova::krfit m)\n");
  auto conf = sh(std::string(KOVA_CMAKE_COMMAND) + " -S proj -B proj/build -DCMAKE_PREFIX_PATH=" +
                     shq(prefix_) + " -DCMAKE_C_FLAGS=" + shq(kSanFlags) +
                     " -DCMAKE_EXE_LINKER_FLAGS=" + shq(kSanFlags) + " && " + KOVA_CMAKE_COMMAND +
                     " --build proj/build",
                 {}, dir.path());
  ASSERT_EQ(conf.status, 0) << explain(conf);
  auto again = kovatest::run({dir.file("proj/build/fit_series")}, "", elsewhere.path(), env);
  EXPECT_EQ(again.status, 0) << explain(again);
  EXPECT_EQ(again.out, expected) << explain(again);
}

// The Python package, installed where the prefix's Python looks, imports
// with that folder on the path alone, finds the installation's libraries
// and plug-ins from its own place, and fits.
TEST_F(Installed, PythonPackageFitsFromTheMovedInstallation) {
  std::string site;
  for (const auto &e : fs::directory_iterator(at("lib")))
    if (e.path().filename().string().rfind("python3", 0) == 0) site = e.path() / "dist-packages";
  ASSERT_TRUE(fs::is_regular_file(site + "/kova/__init__.py")) << site;
  kovatest::TempDir elsewhere;
  auto r = kovatest::run(
      {"/usr/bin/python3", "-c",
       "import numpy as np, kova\n"
       "t = np.arange(40) * 0.5\n"
       "m = kova.fit(5 + 20 * np.exp(-0.5 * t), 'fitmod_expo', 'fitmod_const', times=t,\n"
       "             sbound={'b': (-1, 0)})\n"
       "print('%.3f %.3f' % (m['signal:a'], m['signal:b']), kova.model('fitmod_lin').file)\n"},
      "", elsewhere.path(), {"PYTHONPATH=" + site, "LD_LIBRARY_PATH=", "KOVA_PLUGIN_PATH="});
  EXPECT_EQ(r.status, 0) << explain(r);
  EXPECT_EQ(r.out,
            "20.000 -0.500 " + fs::canonical(at("lib/kova/plugins/fitmod_lin.so")).string() + "\n")
      << explain(r);
}

TEST_F(Installed, ViewerWithoutScreenFindsInstalledPluginByName) {
  kovatest::TempDir elsewhere;
  auto r = kovatest::run({at("bin/vplugrun"), "vplug_tstat", "-help"}, "", elsewhere.path(),
                         {"KOVA_ALLOW_ALL_PLUGINS=yes"});
  EXPECT_EQ(r.status, 0) << explain(r);
  EXPECT_NE(r.out.find(fs::canonical(at("lib/kova/plugins/vplug_tstat.so")).string()),
            std::string::npos)
      << r.out;
}

TEST_F(Installed, EveryProgramHasAPageThatRendersWithoutWarning) {
  std::set<std::string> programs, pages;
  for (const auto &e : fs::directory_iterator(at("bin"))) programs.insert(e.path().filename());
  for (const auto &e : fs::directory_iterator(at("share/man/man1"))) {
    const std::string page = e.path().string();
    pages.insert(e.path().stem());
    auto man = sh("man -l -Tutf8 " + shq(page), {"MANWIDTH=80"});
    EXPECT_EQ(man.status, 0) << page << "\n" << explain(man);
    EXPECT_EQ(man.err, "") << page;
    auto groff = sh("groff -ww -z -man " + shq(page));
    EXPECT_EQ(groff.status, 0) << page << "\n" << explain(groff);
    EXPECT_EQ(groff.err, "") << page;
  }
  EXPECT_EQ(pages, programs);
  // A page holds the program's own help (plain text when not to a terminal).
  auto krvex = sh("man -l " + shq(at("share/man/man1/krvex.1")), {"MANWIDTH=80"});
  EXPECT_NE(krvex.out.find("NAME\n       krvex - evaluate and fit"), std::string::npos)
      << krvex.out;
  EXPECT_NE(krvex.out.find("KOVA_PLUGIN_PATH"), std::string::npos) << krvex.out;
  EXPECT_NE(krvex.out.find("krvex -info PLUGIN"), std::string::npos) << krvex.out;
}

}  // namespace
