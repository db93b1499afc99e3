// Identifier codes: new unique codes and path-derived codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dset_fixture.h"
#include "test_util.h"
#include "uniq.h"

namespace {

using helpers_test::TestDataset;
using kovatest::TempDir;

// Every character from the code alphabet.
bool code_chars(const std::string &s) {
  // An empty string fails, so a code that is only the prefix does not pass.
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// "Tue Dec 16 11:15:00 2025": day, month, day of month, time, year.
bool date_text(const std::string &d) {
  static const char kShape[] =
      "Aaa Aaa #9 99:99:99 9999";  // A upper, a lower, 9 digit, # digit or blank
  // sizeof counts the terminating NUL, so the length being compared is 24.
  if (d.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < d.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    bool ok = kShape[i] == 'A'   ? std::isupper(c)
              : kShape[i] == 'a' ? std::islower(c)
              : kShape[i] == '9' ? std::isdigit(c)
              : kShape[i] == '#' ? (std::isdigit(c) || c == ' ')
                                 : c == static_cast<unsigned char>(kShape[i]);
    if (!ok) return false;
  }
  return true;
}

// 200 codes are drawn. Each must be 31 characters, start with UNIQ_PREFIX, use only letters,
// digits, '_' and '-' after it, never repeat, and carry a 24-character date whose last byte is
// NUL.
TEST(NewIdcode, UniqueCodesWithPrefixAndDate) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    BPT_idcode id = BPT_new_idcode();
    std::string code(id.str);
    ASSERT_EQ(code.size(), 31u);
    EXPECT_EQ(code.substr(0, 3), UNIQ_PREFIX);
    EXPECT_TRUE(code_chars(code.substr(3))) << code;
    EXPECT_TRUE(seen.insert(code).second) << "repeated code " << code;
    // "Tue Dec 16 11:15:00 2025": 24 characters, no newline.
    std::string date(id.date);
    EXPECT_EQ(date.size(), 24u) << date;
    EXPECT_TRUE(date_text(date)) << date;
    EXPECT_EQ(id.date[BPT_IDDATE - 1], '\0');
  }
}

// The same path always hashes to the same code and a different path to a different one. The caller
// frees each result with free(), and a null argument gives null.
TEST(Uniq, HashDependsOnlyOnItsArgument) {
  char *a = UNIQ_hashcode("/data/subj1/anat.native.hdr");
  char *b = UNIQ_hashcode("/data/subj1/anat.native.hdr");
  char *c = UNIQ_hashcode("/data/subj1/anat.standard.hdr");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, b);
  EXPECT_STRNE(a, c);
  EXPECT_EQ(std::strlen(a), 31u);
  EXPECT_EQ(std::string(a, 3), UNIQ_PREFIX);
  EXPECT_TRUE(code_chars(std::string(a + 3)));
  std::free(a);
  std::free(b);
  std::free(c);
  EXPECT_EQ(UNIQ_hashcode(nullptr), nullptr);
}

// The code BPT_hash_idcode must give for `hashed_path`, keeping `prefix`.
std::string expected_code(const std::string &prefix, const std::string &hashed_path) {
  // The hash's own three-character prefix is replaced by the dataset's, then the result is padded
  // with zeros to BPT_IDSIZE so that it compares equal to code(), which reads every byte.
  char *h = UNIQ_hashcode(hashed_path.c_str());
  std::string want = prefix + std::string(h + 3);
  std::free(h);
  want.resize(BPT_IDSIZE, '\0');
  return want;
}

class HashIdcode : public ::testing::Test {
 protected:
  // The working directory is saved and the temporary directory's real path resolved, so the
  // expected hash uses the same resolved form. Moving into sub lets ../anat.nii and link.nii name
  // the same file. "ABC" replaces the code's prefix.
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    char *real = realpath(dir_.path().c_str(), nullptr);
    real_dir_ = real;
    std::free(real);
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    kovatest::write_file(dir_.file("anat.nii"), "voxels");
    ASSERT_EQ(symlink(dir_.file("anat.nii").c_str(), dir_.file("sub/link.nii").c_str()), 0);
    ASSERT_EQ(chdir(dir_.file("sub").c_str()), 0);
    ds_.ds.idcode = BPT_new_idcode();
    std::memcpy(ds_.ds.idcode.str, "ABC", 3);
  }
  // Restoring the saved directory keeps later tests from running inside the temporary tree.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }

  TempDir dir_;
  std::string real_dir_;
  char old_cwd_[PATH_MAX];
  TestDataset ds_;
};

// All four spellings resolve to real_dir_/anat.nii, so each gives one code: "ABC" plus the hash of
// that path. The date field is never touched.
TEST_F(HashIdcode, SameFileThroughRelativePathsAndLinkGivesSameCode) {
  const std::string want = expected_code("ABC", real_dir_ + "/anat.nii");
  BPT_idcode before = ds_.ds.idcode;
  for (const char *path : {"../anat.nii", "./../sub/../anat.nii", "link.nii", "../sub/link.nii"}) {
    SCOPED_TRACE(path);
    // The code is reset on each pass, so each path starts from the "ABC" prefix.
    ds_.ds.idcode = before;
    BPT_hash_idcode(path, &ds_.ds);
    EXPECT_EQ(ds_.code(), want);
    EXPECT_EQ(std::memcmp(ds_.ds.idcode.date, before.date, BPT_IDDATE), 0) << "date untouched";
  }
}

// A path that does not resolve is hashed exactly as written.
TEST_F(HashIdcode, MissingFileHashesPathAsGiven) {
  BPT_hash_idcode("../no/such/file.nii", &ds_.ds);
  EXPECT_EQ(ds_.code(), expected_code("ABC", "../no/such/file.nii"));
}

// An empty or null path and a null dataset leave the code unchanged. So does each broken dataset
// below: bad datablock type, no datablock, dataset type 4 or -1, view -1, or a view equal to
// get_nspaces().
TEST_F(HashIdcode, NothingChangesForEmptyPathOrInvalidDataset) {
  const std::string before = ds_.code();
  BPT_hash_idcode("", &ds_.ds);
  BPT_hash_idcode(nullptr, &ds_.ds);
  BPT_hash_idcode("../anat.nii", nullptr);
  EXPECT_EQ(ds_.code(), before);

  struct Breakage {
    const char *what;
    void (*apply)(TestDataset &);
  };
  const Breakage cases[] = {
      {"datablock type", [](TestDataset &t) { t.datablk.type = 36; }},
      {"no datablock", [](TestDataset &t) { t.ds.datablk = nullptr; }},
      {"dataset type 4", [](TestDataset &t) { t.ds.type = 4; }},
      {"dataset type -1", [](TestDataset &t) { t.ds.type = -1; }},
      {"view -1", [](TestDataset &t) { t.ds.view_idx = -1; }},
      {"view past last", [](TestDataset &t) { t.ds.view_idx = get_nspaces(); }},
  };
  for (const Breakage &b : cases) {
    SCOPED_TRACE(b.what);
    // A fresh fixture is used per case, with ds_'s code copied in so that "before" applies.
    TestDataset t;
    t.ds.idcode = ds_.ds.idcode;
    b.apply(t);
    BPT_hash_idcode("../anat.nii", &t.ds);
    EXPECT_EQ(t.code(), before);
  }
}

}  // namespace
