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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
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
                          "include/kova/fitmodel.h",
                          "include/kova/fitmod_plugin.h",
                          "lib/pkgconfig/kova-model.pc",
                          "lib/cmake/kova/KovaModelPlugin.cmake",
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
  for (const char *rel :
       {"include/kova/depth_private.h", "include/kova/depth_driver.h", "include/kova/eig_priv.h",
        "include/kova/thd_private.h", "include/kova/eispack_impl.h", "include/kova/plotcore.h",
        "include/kova/graf_private.h"})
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

// Every installed shared library with the headers that declare its
// interface: one public header for each library of this tree, the
// stand-ins' own (from the source tree when not installed: no public
// header needs them).
const std::map<std::string, std::vector<std::string>> &library_headers() {
  static const std::map<std::string, std::vector<std::string>> all = {
      {"volcore", {"libvolcore/libvolcore.h"}},
      {"eigsys", {"libeigsys/eigsys.h"}},
      {"graf", {"libgraf/libgraf.h"}},
      {"xhelp", {"libxhelp/xhelp.h"}},
      {"krfit", {"libkrfit/libkrfit.h"}},
      {"kova_parser", {"host/parser/kova_parser.h"}},
      {"kova_thd", {"host/thd/thd_dataset.h"}},
      {"kova_thdsession", {"host/thdsession/thd_session.h"}},
      {"kova_mri", {"host/mri/mri_image.h"}},
      {"kova_mricut", {"host/mricut/mri_cut.h"}},
      {"kova_util", {"host/kova/kova_util.h", "host/kova/kova_outfile.h"}},
      {"kova_uniq", {"host/uniq/uniq.h"}},
      {"kova_qbstream", {"host/qbstream/qb_stream.h"}},
      {"kova_minimize", {"host/minimize/minimize_1d.h"}},
      {"kova_xutil", {"host/xutil/bpt_xutil.h"}},
      {"kova_trace", {"host/dbgtrace/dbg_trace.h"}},
      {"kova_text", {"host/kovatext/kova_text.h"}},
      {"kova_web", {"host/kovaweb/kova_web.h"}},
  };
  return all;
}

// The functions `header` declares, as the C compiler lists them
// (-aux-info), and the variables it declares extern.
std::set<std::string> declared_by(const std::string &header, const std::string &include,
                                  const kovatest::TempDir &dir) {
  const std::string base = fs::path(header).filename();
  const std::string tu = dir.file("tu_" + base + ".c"), aux = dir.file("tu_" + base + ".aux");
  kovatest::write_file(tu, "#include \"" + base + "\"\n");
  auto r = kovatest::run({KOVA_C_COMPILER, "-fsyntax-only", "-aux-info", aux, "-I",
                          fs::path(header).parent_path().string(), "-I", include, tu});
  EXPECT_EQ(r.status, 0) << explain(r);
  std::set<std::string> names;
  std::istringstream lines(kovatest::read_file(aux));
  std::string line;
  while (std::getline(lines, line)) {
    // "/* PATH:LINE:NC */ extern TYPE NAME (PARAMETERS);"
    const auto close = line.find("*/");
    if (close == std::string::npos || line.rfind("/* ", 0) != 0) continue;
    const std::string where = line.substr(3, close - 3);
    if (where.find("/" + base + ":") == std::string::npos) continue;
    const auto paren = line.find(" (", close);
    if (paren == std::string::npos) continue;
    auto start = paren;
    while (start > 0 &&
           (std::isalnum(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '_'))
      --start;
    names.insert(line.substr(start, paren - start));
  }
  static const kovatest::Regex variable(
      R"(^\s*(?:KOVA_EXPORT\s+)?extern\s+[^;()]*?([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;)");
  std::istringstream text(kovatest::read_file(header));
  while (std::getline(text, line)) {
    std::vector<std::string> m;
    if (variable.search(line, &m)) names.insert(m[1]);
  }
  return names;
}

// The address sanitizer's own exports of an instrumented library (its
// registration of the library's globals and their ODR indicators).
bool sanitizer_name(const std::string &name) {
#ifdef KOVA_SANITIZED
  for (const char *prefix : {"__asan", "___asan", "__odr_asan"})
    if (name.rfind(prefix, 0) == 0) return true;
#else
  (void)name;
#endif
  return false;
}

// What a shared library exports (nm -D --defined-only), without the
// linker's own markers.
std::set<std::string> exported_by(const std::string &so) {
  auto r = kovatest::run({"/usr/bin/nm", "-D", "--defined-only", so});
  EXPECT_EQ(r.status, 0) << explain(r);
  std::set<std::string> names;
  std::istringstream lines(r.out);
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    name = name.substr(0, name.find('@'));
    if (name != "__bss_start" && name != "_edata" && name != "_end" && !sanitizer_name(name))
      names.insert(name);
  }
  return names;
}

// Symbols are hidden unless the library's header declares them: the
// library exports exactly its header's functions and variables.
TEST_F(Installed, EachLibraryExportsExactlyWhatItsHeaderDeclares) {
  kovatest::TempDir dir;
  std::set<std::string> covered;
  for (const auto &e : fs::directory_iterator(at("lib"))) {
    const std::string file = e.path().filename();
    if (file.size() < 7 || file.compare(file.size() - 3, 3, ".so") != 0) continue;
    const std::string lib = file.substr(3, file.size() - 6);
    SCOPED_TRACE(file);
    auto known = library_headers().find(lib);
    ASSERT_NE(known, library_headers().end()) << "no header listed for " << file;
    covered.insert(lib);
    std::set<std::string> declared;
    for (const std::string &rel : known->second) {
      const std::string base = fs::path(rel).filename();
      const std::string installed = at("include/kova/" + base);
      const std::string header =
          fs::exists(installed) ? installed : std::string(KOVA_SOURCE_DIR) + "/" + rel;
      const auto names = declared_by(header, at("include/kova"), dir);
      EXPECT_FALSE(names.empty()) << header;
      declared.insert(names.begin(), names.end());
    }
    const std::string base = fs::path(known->second.front()).filename();
    const auto exported = exported_by(e.path());
    std::string only_exported, only_declared;
    for (const auto &n : exported)
      if (!declared.count(n)) only_exported += " " + n;
    for (const auto &n : declared)
      if (!exported.count(n)) only_declared += " " + n;
    EXPECT_EQ(only_exported, "") << "exported but not declared by " << base;
    EXPECT_EQ(only_declared, "") << "declared by " << base << " but not exported";
  }
  EXPECT_EQ(covered.size(), library_headers().size());
  // The depth modules' short names stay inside the library.
  const auto volcore = exported_by(at("lib/libvolcore.so"));
  for (const char *internal : {"usage", "sqr", "getIndex", "processIndex", "erosion", "Cleanup",
                               "debugNx", "debugOutImage"})
    EXPECT_EQ(volcore.count(internal), 0u) << internal;
  for (const char *record : {"zzzplt_", "zzpltr_", "zzdash_"})
    EXPECT_EQ(exported_by(at("lib/libgraf.so")).count(record), 0u) << record;
}

// An outside program makes the in-memory plot through the installed
// plotting library alone and writes it as PostScript, which Ghostscript
// draws without an error.
TEST_F(Installed, OutsideProgramDrawsAPlotThroughTheInstalledLibrary) {
  kovatest::TempDir dir;
  auto made =
      sh(std::string(KOVA_C_COMPILER) + " " + kSanFlags + " " +
             shq(std::string(KOVA_CONSUMER_DIR) + "/plot.c") +
             " $(pkg-config --cflags --libs libgraf) -lm -Wl,-rpath," + shq(at("lib")) + " -o plot",
         {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")}, dir.path());
  ASSERT_EQ(made.status, 0) << explain(made);
  auto ran =
      kovatest::run({dir.file("plot"), dir.file("sine.ps")}, "", dir.path(), {"LD_LIBRARY_PATH="});
  ASSERT_EQ(ran.status, 0) << explain(ran);
  // A frame with ticks and labels, 100 curve segments and the title.
  int lines = 0;
  ASSERT_EQ(std::sscanf(ran.out.c_str(), "lines: %d", &lines), 1) << ran.out;
  EXPECT_GT(lines, 150);
  const std::string ps = kovatest::read_file(dir.file("sine.ps"));
  EXPECT_EQ(ps.rfind("%!PS", 0), 0u);
  EXPECT_NE(ps.find("1 0 0 setrgbcolor"), std::string::npos);
  auto gs = kovatest::run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                           "-sDEVICE=nullpage", dir.file("sine.ps")});
  EXPECT_EQ(gs.status, 0) << explain(gs);
  EXPECT_EQ(gs.err, "");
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

// The value of "LABEL = VALUE" in krvex's fit report (NaN when missing).
double reported(const std::string &out, const std::string &label) {
  std::vector<std::string> m;
  if (!kovatest::Regex(label + R"( = ([-+0-9.eE]+))").search(out, &m)) return NAN;
  return std::stod(m[1]);
}

// The README's model plug-in, built outside the tree against the moved
// installation with its CMake function and with pkg-config's flags: a
// shared object naming no library and exporting only its entry points,
// which krvex finds by name through KOVA_PLUGIN_PATH, describes, evaluates
// and fits back to the parameters its series was made from.
TEST_F(Installed, ModelPluginBuiltOutsideTheTreeFitsFoundByName) {
  const std::string heading = "### A model plug-in of your own";
  const std::string source = readme_block(heading, "cpp");
  const std::string project = readme_block(heading, "cmake");
  ASSERT_NE(source, "");
  ASSERT_NE(project, "");
  kovatest::TempDir dir;
  kovatest::write_file(dir.file("rise.cpp"), source);
  kovatest::write_file(dir.file("CMakeLists.txt"), project);
  auto conf = sh(std::string(KOVA_CMAKE_COMMAND) + " -S . -B by-cmake -DCMAKE_CXX_COMPILER=" +
                     shq(KOVA_CXX_COMPILER) + " -DCMAKE_PREFIX_PATH=" + shq(prefix_),
                 {}, dir.path());
  ASSERT_EQ(conf.status, 0) << explain(conf);
  auto made = sh(std::string(KOVA_CMAKE_COMMAND) + " --build by-cmake", {}, dir.path());
  ASSERT_EQ(made.status, 0) << explain(made);
  fs::create_directory(dir.file("by-pkg-config"));
  auto flags = sh(std::string(KOVA_CXX_COMPILER) +
                      " rise.cpp $(pkg-config --cflags --libs kova-model) -o by-pkg-config/rise.so",
                  {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")}, dir.path());
  ASSERT_EQ(flags.status, 0) << explain(flags);

  for (const char *way : {"by-cmake", "by-pkg-config"}) {
    SCOPED_TRACE(way);
    const std::string folder = dir.file(way), so = folder + "/rise.so";
    ASSERT_TRUE(fs::is_regular_file(so));
    EXPECT_TRUE(needed(so).empty()) << dynamic_section(so);
    EXPECT_EQ(exported_by(so),
              (std::set<std::string>{"initialize_model", "signal_model", "ZQP_forced_loads"}));
    const std::vector<std::string> env = {"KOVA_PLUGIN_PATH=" + folder};
    auto info = kovatest::run({at("bin/krvex"), "-info", "rise"}, "", dir.path(), env);
    ASSERT_EQ(info.status, 0) << explain(info);
    EXPECT_NE(info.out.find("Rise"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("kind: signal"), std::string::npos) << info.out;
    auto series = kovatest::run(
        {at("bin/krvex"), "-eval", "rise", "-params", "3,2", "-nt", "40", "-dt", "0.25"}, "",
        dir.path(), env);
    ASSERT_EQ(series.status, 0) << explain(series);
    kovatest::write_file(dir.file("rise.1D"), series.out);
    auto fit = kovatest::run({at("bin/krvex"), "-fit", "-signal", "rise", "-noise", "fitmod_const",
                              "-input", dir.file("rise.1D"), "-dt", "0.25"},
                             "", dir.path(), env);
    ASSERT_EQ(fit.status, 0) << explain(fit);
    EXPECT_NEAR(reported(fit.out, R"(signal\[0\] a)"), 3.0, 1e-3) << fit.out;
    EXPECT_NEAR(reported(fit.out, R"(signal\[1\] tau)"), 2.0, 1e-3) << fit.out;
  }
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
  std::vector<std::string> env = {"PYTHONPATH=" + site, "LD_LIBRARY_PATH=", "KOVA_PLUGIN_PATH="};
  std::stringstream extra(KOVA_PYTHON_ENV);
  for (std::string entry; std::getline(extra, entry, '|');)
    if (!entry.empty()) env.push_back(entry);
  auto r = kovatest::run(
      {"/usr/bin/python3", "-c",
       "import numpy as np, kova\n"
       "t = np.arange(40) * 0.5\n"
       "m = kova.fit(5 + 20 * np.exp(-0.5 * t), 'fitmod_expo', 'fitmod_const', times=t,\n"
       "             sbound={'b': (-1, 0)})\n"
       "print('%.3f %.3f' % (m['signal:a'], m['signal:b']), kova.model('fitmod_lin').file)\n"},
      "", elsewhere.path(), env);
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
    // Within 80 columns (UTF-8 counted per letter).
    std::istringstream lines(man.out);
    std::string line;
    while (std::getline(lines, line)) {
      size_t letters = 0;
      for (unsigned char c : line) letters += (c & 0xC0) != 0x80;
      EXPECT_LE(letters, 80u) << page << ": " << line;
    }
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
  // Its examples are the README's, as the installed program is typed.
  EXPECT_NE(krvex.out.find("EXAMPLES\n       krvex -help\n"), std::string::npos) << krvex.out;
  EXPECT_NE(krvex.out.find("krvex -info fitmod_sine_ap\n"), std::string::npos) << krvex.out;
}

}  // namespace
