// The JSON sidecar writer of the programs' maps: what it writes is read
// back by Python's json module (text, numbers, nesting, the command line
// through shlex), and a failed write leaves the earlier sidecar as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cli.h"
#include "sidecar.h"
#include "test_util.h"

namespace {

using kova_cli::Json;
using kovatest::TempDir;

const char *const kPython = "/usr/bin/python3";

// Python's reading of the sidecar at `path`: `expr` evaluated with the
// parsed object as `d`, printed.
std::string python_reads(const std::string &path, const std::string &expr) {
  kovatest::RunResult r = kovatest::run(
      {kPython, "-c",
       "import json, shlex, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\nprint(" +
           expr + ")",
       path});
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

// The command line as a program's Parser records it.
void parse_command_line(std::vector<std::string> words) {
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  kova_cli::Spec spec("mapper", "Usage: mapper ...\n", "");
  spec.other = [](const char *) { return true; };
  kova_cli::Parser(spec).parse(static_cast<int>(argv.size()), argv.data());
}

TEST(Sidecar, NamesBesideTheDataset) {
  const struct {
    const char *dataset, *sidecar;
  } cases[] = {{"out/maps.nii.gz", "out/maps.json"},
               {"maps.nii", "maps.json"},
               {"d/x.native.hdr", "d/x.native.json"},
               {"sub-01_desc-depth_dseg.nii.gz", "sub-01_desc-depth_dseg.json"},
               {"plain", "plain.json"}};
  for (const auto &c : cases) EXPECT_EQ(c.sidecar, kova_cli::sidecar_path(c.dataset));
}

TEST(Sidecar, TextNumbersAndCommandLineReadBackByPython) {
  TempDir dir;
  const std::vector<std::string> words = {"/bin/mapper", "-label",      "it's \"quoted\"", "a b",
                                          "tab\there",   "back\\slash", "caf\xC3\xA9",     ""};
  parse_command_line(words);
  const std::string nasty = std::string("q\" b\\ nl\n cr\r ctl\x01 del\x7f ") +
                            "\xE2\x82\xAC \xF0\x9F\x98\x80 bad\xFF\xC3 \xED\xA0\x80 end";
  const std::vector<kova_cli::SubBrick> bricks = {{"depth (mm)", "mm", "distance"},
                                                  {nasty, "", "no unit"}};
  const Json::Members meta = {
      {"Numbers", Json::array({0.1, 1e-300, 1.0 / 3, 5e20, -0.0, 42, 2.5e-7, 1e15,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()})},
      {"Whole", Json::array({-7, 0, 9007199254740993LL})},
      {"Flags", Json::array({true, false, Json()})},
      {"Nested", Json::object({{"Empty", Json::array({})},
                               {"EmptyObject", Json::object({})},
                               {"List", Json::array({Json::object({{"Name", "a"}})})}})}};
  const std::string dataset = dir.file("maps.nii.gz");
  std::string why;
  ASSERT_TRUE(kova_cli::write_sidecar(dataset, bricks, meta, why)) << why;
  const std::string path = dir.file("maps.json");
  EXPECT_EQ("('mapper', '" + std::string(kova_cli::version()) +
                "', [0, 1], ['Index', 'Label', 'Units', 'Description'], "
                "['Index', 'Label', 'Description'])\n",
            python_reads(path,
                         "repr((d['Program'], d['Version'], [b['Index'] for b in "
                         "d['SubBricks']], list(d['SubBricks'][0]), "
                         "list(d['SubBricks'][1])))"));
  // Text: every character kept, each byte outside UTF-8 as U+FFFD.
  EXPECT_EQ(
      "'q\" b\\\\ nl\\n cr\\r ctl\\x01 del\\x7f \\u20ac \\U0001f600 bad\\ufffd\\ufffd "
      "\\ufffd\\ufffd\\ufffd end'\n",
      python_reads(path, "ascii(d['SubBricks'][1]['Label'])"));
  // Numbers: each reads back as the same double; those that are not
  // finite as null.
  EXPECT_EQ("([True, True, True, True, True, True, True, True], [None, None])\n",
            python_reads(path,
                         "repr(([x == y for x, y in zip(d['Numbers'], [0.1, 1e-300, 1/3, "
                         "5e20, -0.0, 42, 2.5e-7, 1e15])], d['Numbers'][8:]))"));
  // The command line splits back into the words given.
  EXPECT_EQ("True\n", python_reads(path,
                                   "shlex.split(d['CommandLine']) == ['/bin/mapper', "
                                   "'-label', 'it\\'s \"quoted\"', 'a b', 'tab\\there', "
                                   "'back\\\\slash', 'caf\\xe9', '']"));
  EXPECT_EQ(
      "({'Empty': [], 'EmptyObject': {}, 'List': [{'Name': 'a'}]}, [-7, 0, "
      "9007199254740993], [True, False, None])\n",
      python_reads(path, "repr((d['Nested'], d['Whole'], d['Flags']))"));
}

TEST(Sidecar, FailedWriteLeavesTheEarlierOne) {
  TempDir dir;
  parse_command_line({"/bin/mapper"});
  const std::string dataset = dir.file("maps.nii");
  std::string why;
  ASSERT_TRUE(kova_cli::write_sidecar(dataset, {{"a", "", "first"}}, {}, why)) << why;
  const std::string first = kovatest::read_file(dir.file("maps.json"));
  ASSERT_NE(std::string::npos, first.find("\"first\""));
  // A folder that cannot be written to: refused, the old sidecar intact.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0555));
  const bool written = kova_cli::write_sidecar(dataset, {{"a", "", "second"}}, {}, why);
  chmod(dir.path().c_str(), 0755);
  if (geteuid() != 0) {
    EXPECT_FALSE(written);
    EXPECT_NE(std::string::npos, why.find("maps.json")) << why;
    EXPECT_EQ(first, kovatest::read_file(dir.file("maps.json")));
  }
  // A folder where the sidecar would go: refused, nothing left behind.
  ASSERT_EQ(0, mkdir(dir.file("dir.json").c_str(), 0755));
  EXPECT_FALSE(kova_cli::write_sidecar(dir.file("dir.nii"), {}, {}, why));
  EXPECT_NE(std::string::npos, why.find("dir.json")) << why;
  EXPECT_EQ("dir.json\nmaps.json\n", kovatest::run({"/bin/ls", "-A", dir.path()}).out);
}

}  // namespace
