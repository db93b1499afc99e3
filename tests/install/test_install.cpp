// Installation end to end: `cmake --install` into a scratch prefix, which
// is then moved (an installation must not depend on where it was put), two
// outside programs built against it (CMake package and pkg-config), the
// installed fitting program finding an installed plug-in by name, and every
// installed manual page rendered by man and groff without a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

#ifdef KOVA_SANITIZED
// The installed archives are instrumented: outside programs link the runtimes.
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

// What use_kova.c prints, computed by hand: depths of the first row (each
// voxel's distance to the nearest voxel of the other label) and the
// eigenvalues 2 - sqrt 2, 2, 2 + sqrt 2.
const char kExpected[] =
    "depth: 3 2 1 1 2 3\n"
    "eigen: 0.585786437627 2.000000000000 3.414213562373\n";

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
  for (const char *rel :
       {"bin/krvex", "bin/voxdepth", "bin/sidecat", "bin/helpweb", "lib/libvolcore.a",
        "lib/libeigsys.a", "lib/libgraf.a", "lib/libkova_thd.a", "include/kova/libvolcore.h",
        "include/kova/eigsys.h", "include/kova/thd_dataset.h", "include/kova/mri_image.h",
        "lib/kova/plugins/fitmod_expo.so", "lib/kova/plugins/fitmod_const.so",
        "lib/cmake/kova/kovaConfig.cmake", "lib/cmake/kova/kovaConfigVersion.cmake",
        "lib/cmake/kova/kovaTargets.cmake", "lib/pkgconfig/libvolcore.pc",
        "lib/pkgconfig/libeigsys.pc", "share/man/man1/krvex.1"})
    EXPECT_TRUE(fs::is_regular_file(at(rel))) << rel;
  // Private headers of the modules stay in the source tree.
  for (const char *rel : {"include/kova/depth_private.h", "include/kova/eig_priv.h",
                          "include/kova/thd_private.h", "include/kova/eispack_impl.h"})
    EXPECT_FALSE(fs::exists(at(rel))) << rel;
}

TEST_F(Installed, OutsideProgramBuiltWithFindPackageRuns) {
  const std::string build = scratch_->file("with-cmake");
  auto conf = sh(std::string(KOVA_CMAKE_COMMAND) + " -S " + shq(KOVA_CONSUMER_DIR) + " -B " +
                 shq(build) + " -DCMAKE_PREFIX_PATH=" + shq(prefix_) +
                 " -DCMAKE_C_FLAGS=" + shq(kSanFlags) + " -DCMAKE_EXE_LINKER_FLAGS=" +
                 shq(kSanFlags));
  ASSERT_EQ(conf.status, 0) << explain(conf);
  auto made = sh(std::string(KOVA_CMAKE_COMMAND) + " --build " + shq(build));
  ASSERT_EQ(made.status, 0) << explain(made);
  auto ran = kovatest::run({build + "/use_kova"});
  EXPECT_EQ(ran.status, 0) << explain(ran);
  EXPECT_EQ(ran.out, kExpected);
}

TEST_F(Installed, OutsideProgramBuiltWithPkgConfigRuns) {
  const std::string exe = scratch_->file("use_kova_pc");
  const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + at("lib/pkgconfig")};
  // A plain C compile: the header must be C, the flags must name every library.
  auto made = sh(std::string(KOVA_C_COMPILER) + " " + kSanFlags + " -o " + shq(exe) + " " +
                     shq(std::string(KOVA_CONSUMER_DIR) + "/use_kova.c") +
                     " $(pkg-config --cflags --libs libvolcore libeigsys)",
                 env);
  ASSERT_EQ(made.status, 0) << explain(made);
  auto ran = kovatest::run({exe});
  EXPECT_EQ(ran.status, 0) << explain(ran);
  EXPECT_EQ(ran.out, kExpected);
  // The plug-in folder is published too.
  auto dir = sh("pkg-config --variable=plugindir libvolcore", env);
  ASSERT_EQ(dir.status, 0) << explain(dir);
  EXPECT_TRUE(fs::equivalent(dir.out.substr(0, dir.out.find('\n')), at("lib/kova/plugins")))
      << dir.out;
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
  auto missing = kovatest::run({at("bin/krvex"), "-info", "fitmod_nosuch"}, "", elsewhere.path(),
                               env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("fitmod_nosuch"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find(fs::canonical(at("lib/kova/plugins")).string()), std::string::npos)
      << missing.err;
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
  EXPECT_NE(krvex.out.find("NAME\n       krvex - evaluate and fit"), std::string::npos) << krvex.out;
  EXPECT_NE(krvex.out.find("KOVA_PLUGIN_PATH"), std::string::npos) << krvex.out;
  EXPECT_NE(krvex.out.find("krvex -info PLUGIN"), std::string::npos) << krvex.out;
}

}  // namespace
