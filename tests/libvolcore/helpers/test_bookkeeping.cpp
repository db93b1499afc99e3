// Brick counts, subset checks, storage choice, session search, line counts
// and the index note.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dset_fixture.h"
#include "test_util.h"

namespace {

using helpers_test::TestDataset;

// Five loaded bricks are built and all but brick 0 lose their voxels: brick 2 gets a file name and
// the on-disk code, brick 3 gets the code without a name, and brick 4 is no image. The expected
// counts are 1 loaded (brick 0) and 2 potential (bricks 0 and 2), so a brick counts as potential
// only with voxels, or with both the on-disk code and a file name.
TEST(CountBricks, LoadedAndLoadable) {
  TestDataset t(5);
  t.unload(1);
  t.unload(2);
  t.set_ondisk(2, "/data/x.nii");  // readable on demand
  t.unload(3);
  t.brick(3)->ondisk_code = MRI_ONDISK_FILE;  // code 4 but no file name
  mri_free(t.brick(4));
  // Clearing the slot after mri_free leaves no freed pointer in the array that the counts walk.
  t.datablk.brick->imarr[4] = nullptr;  // no image at all
  EXPECT_EQ(THD_count_databricks(&t.datablk), 1);
  EXPECT_EQ(THD_count_potential_databricks(&t.datablk), 2);

  // The array still holds five slots, yet both counts drop to 0, so brick_count bounds the walk.
  t.datablk.brick_count = 0;
  EXPECT_EQ(THD_count_databricks(&t.datablk), 0);
  EXPECT_EQ(THD_count_potential_databricks(&t.datablk), 0);
}

// Both counts return -1 for a null datablock, for a type other than THD_DATABLOCK_CODE, and for a
// null brick array.
TEST(CountBricks, InvalidDatablock) {
  EXPECT_EQ(THD_count_databricks(nullptr), -1);
  EXPECT_EQ(THD_count_potential_databricks(nullptr), -1);
  TestDataset t(2);
  t.datablk.type = 38;
  EXPECT_EQ(THD_count_databricks(&t.datablk), -1);
  EXPECT_EQ(THD_count_potential_databricks(&t.datablk), -1);
  t.datablk.type = THD_DATABLOCK_CODE;
  MRI_imarr *keep = t.datablk.brick;
  t.datablk.brick = nullptr;
  EXPECT_EQ(THD_count_databricks(&t.datablk), -1);
  EXPECT_EQ(THD_count_potential_databricks(&t.datablk), -1);
  // The array is put back so that the fixture's destructor can release it.
  t.datablk.brick = keep;
}

// Brick 2 is unloaded. A list passes only when it is nonempty and every index is in 0..3 and
// loaded. Order and repeats do not matter, and 4, the brick count itself, is already out of range.
TEST(SubsetLoaded, Table) {
  TestDataset t(4);
  t.unload(2);
  struct Case {
    std::vector<int> list;
    int want;
  };
  const Case cases[] = {
      {{0}, 1},    {{0, 1, 3}, 1}, {{3, 0, 3}, 1},
      {{0, 2}, 0}, {{2}, 0},       {{0, 4}, 0},  // the sub-brick count itself
      {{-1}, 0},   {{1, 99}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(THD_subset_loaded(&t.ds, static_cast<int>(c.list.size()), c.list.data()), c.want)
        << ::testing::PrintToString(c.list);
  // A zero count, a null list, a null dataset, a view equal to get_nspaces(), dataset type 4 and
  // datablock type 0 each give 0.
  const int ok[] = {0, 1};
  EXPECT_EQ(THD_subset_loaded(&t.ds, 0, ok), 0);
  EXPECT_EQ(THD_subset_loaded(&t.ds, 2, nullptr), 0);
  EXPECT_EQ(THD_subset_loaded(nullptr, 2, ok), 0);
  t.ds.view_idx = get_nspaces();
  EXPECT_EQ(THD_subset_loaded(&t.ds, 2, ok), 0);
  t.ds.view_idx = 0;
  t.ds.type = 4;
  EXPECT_EQ(THD_subset_loaded(&t.ds, 2, ok), 0);
  t.ds.type = 0;
  t.datablk.type = 0;
  EXPECT_EQ(THD_subset_loaded(&t.ds, 2, ok), 0);
}

// Storage choice over real files: "plain.dat" exists uncompressed, "packed.dat"
// only as packed.dat.gz.
class MallocMode : public ::testing::Test {
 protected:
  // KOVA_NOMMAP is cleared so that a value inherited from the environment cannot force malloc in
  // the cases that expect mapping.
  void SetUp() override {
    unsetenv("KOVA_NOMMAP");
    kovatest::write_file(dir_.file("plain.dat"), "xx");
    kovatest::write_file(dir_.file("packed.dat.gz"),
                         std::string("\x1f\x8b\x08\x00", 4));  // gzip magic
  }
  // The variable is cleared again so that a case that set it does not carry over into later tests.
  void TearDown() override { unsetenv("KOVA_NOMMAP"); }
  kovatest::TempDir dir_;
};

// Request 6 gives mode 4 only with total_bytes of at least 1000000, an uncompressed file, byte
// order 1 or 0, no KOVA_NOMMAP and map_off 0; any miss gives 2. For example, 999999 bytes stays at
// 2 while 1000000 maps. Request 4 gives 4 even when the file is small or missing, and request 2
// gives 2 even from a starting mode of 4.
TEST_F(MallocMode, Table) {
  struct Case {
    const char *what;
    long long bytes;
    int request;
    const char *file;
    int byte_order;
    bool env_nommap;
    int nommap_flag;
    int start_mode;
    int want;
  };
  const Case cases[] = {
      {"6, just under a million", 999999, 6, "plain.dat", 1, false, 0, 2, 2},
      {"6, a million maps", 1000000, 6, "plain.dat", 1, false, 0, 2, 4},
      {"6, a million, compressed", 1000000, 6, "packed.dat", 1, false, 0, 2, 2},
      {"6, a million, other order", 1000000, 6, "plain.dat", 2, false, 0, 2, 2},
      {"6, a million, order unset", 1000000, 6, "plain.dat", 0, false, 0, 2, 4},
      {"6, a million, KOVA_NOMMAP", 1000000, 6, "plain.dat", 1, true, 0, 2, 2},
      {"6, a million, no-map flag", 1000000, 6, "plain.dat", 1, false, 1, 2, 2},
      {"4 asked, small", 10, 4, "plain.dat", 1, false, 0, 2, 4},
      {"4 asked, missing file", 10, 4, "missing.dat", 1, false, 0, 2, 4},
      {"2 asked, big", 5000000, 2, "plain.dat", 1, false, 0, 4, 2},
      {"2 asked, compressed", 10, 2, "packed.dat", 2, false, 0, 2, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env_nommap)
      setenv("KOVA_NOMMAP", "YES", 1);
    else
      unsetenv("KOVA_NOMMAP");
    // Each case gets a fresh fixture, so both counts start at 2 before the call.
    TestDataset t(2);
    t.datablk.total_bytes = c.bytes;
    t.datablk.map_off = c.nommap_flag;
    t.datablk.storage_mode = c.start_mode;
    t.disk.byte_order = c.byte_order;
    std::snprintf(t.disk.data_path, sizeof t.disk.data_path, "%s", dir_.file(c.file).c_str());
    THD_force_malloc_type(&t.datablk, c.request);
    EXPECT_EQ(t.datablk.storage_mode, c.want);
    // A byte order of 0 is filled in with mri_short_order(), and a set order is kept.
    EXPECT_EQ(t.disk.byte_order, c.byte_order > 0 ? c.byte_order : mri_short_order());
    // Loaded voxels go exactly when the mode changed.
    EXPECT_EQ(THD_count_databricks(&t.datablk), c.want == c.start_mode ? 2 : 0);
    // The bricks have no file names, so once their voxels are dropped they are not loadable
    // either.
    EXPECT_EQ(THD_count_potential_databricks(&t.datablk), c.want == c.start_mode ? 2 : 0);
  }
}

// A null datablock, or one with a bad type, is left unchanged: mode 2, byte order 0 (not filled
// in) and the voxels are all kept.
TEST_F(MallocMode, InvalidDatablockIsLeftAlone) {
  THD_force_malloc_type(nullptr, 4);
  TestDataset t(1);
  t.datablk.type = 3;
  t.disk.byte_order = 0;
  THD_force_malloc_type(&t.datablk, 4);
  EXPECT_EQ(t.datablk.storage_mode, 2);
  EXPECT_EQ(t.disk.byte_order, 0);
  EXPECT_EQ(mri_data_pointer(t.brick(0)) != nullptr, true);
}

// Without a disk record, an explicit request for 4 still takes effect.
TEST_F(MallocMode, DatablockWithoutDiskRecord) {
  TestDataset t(1);
  t.datablk.diskloc_rec = nullptr;
  THD_force_malloc_type(&t.datablk, 4);
  EXPECT_EQ(t.datablk.storage_mode, 4);
}

// Three sessions: "anat" in sessions 0 and 2 (different views), "func" in 1.
class SessionSearch : public ::testing::Test {
 protected:
  // Each add returns the row the dataset takes, so other0_ being added first puts anat0_ at row 1
  // of session 0.
  void SetUp() override {
    ssl_ = THD_new_session_list();
    for (int s = 0; s < 3; ++s) {
      sess_[s] = THD_new_session(("/data/s" + std::to_string(s)).c_str());
      ASSERT_EQ(THD_session_list_add(ssl_, sess_[s]), 0);
    }
    anat0_.set_prefix("anat");
    anat2_.set_prefix("anat");
    // The view index set here is what the search reports back as view_index.
    anat2_.ds.view_idx = 2;
    func1_.set_prefix("func");
    other0_.set_prefix("other");
    anat0_.ds.idcode = BPT_new_idcode();
    anat2_.ds.idcode = BPT_new_idcode();
    func1_.ds.idcode = BPT_new_idcode();
    ASSERT_EQ(THD_session_add_dset(sess_[0], &other0_.ds), 0);
    ASSERT_EQ(THD_session_add_dset(sess_[0], &anat0_.ds), 1);
    ASSERT_EQ(THD_session_add_dset(sess_[1], &func1_.ds), 0);
    ASSERT_EQ(THD_session_add_dset(sess_[2], &anat2_.ds), 0);
  }
  void TearDown() override { THD_free_session_list(ssl_, 1); }

  THD_session_list *ssl_ = nullptr;
  THD_session *sess_[3] = {};
  TestDataset anat0_, anat2_, func1_, other0_;
};

// A preferred session in range is searched first. On a miss, every session is searched from 0, and
// a negative or too large preference means a plain search. For example, "anat" preferring 1 misses
// in session 1, then session 0 row 1 is found before session 2.
TEST_F(SessionSearch, ByNameWithPreferredSession) {
  struct Want {
    const char *name;
    int preferred;
    int sess, row, view;
    const THD_dataset *dset;
  };
  const Want cases[] = {
      {"anat", -1, 0, 1, 0, &anat0_.ds},  // every session from 0
      {"anat", 0, 0, 1, 0, &anat0_.ds},  {"anat", 2, 2, 0, 2, &anat2_.ds},
      {"anat", 1, 0, 1, 0, &anat0_.ds},  // preferred misses; the rest in order
      {"anat", 3, 0, 1, 0, &anat0_.ds},  // out of range: plain search
      {"func", 2, 1, 0, 0, &func1_.ds},  {"func", -7, 1, 0, 0, &func1_.ds},
  };
  for (const Want &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " preferring " << c.preferred);
    THD_find_result r = THD_dset_in_sessionlist(FIND_NAME, c.name, ssl_, c.preferred);
    EXPECT_EQ(r.dset, c.dset);
    EXPECT_EQ(r.sess_index, c.sess);
    EXPECT_EQ(r.dset_index, c.row);
    EXPECT_EQ(r.view_index, c.view);
  }
}

// The idcode search finds anat2_ in session 2. A freshly made code matches nothing, even with a
// preferred session.
TEST_F(SessionSearch, ByIdcode) {
  THD_find_result r = THD_dset_in_sessionlist(FIND_IDCODE, &anat2_.ds.idcode, ssl_, -1);
  EXPECT_EQ(r.dset, &anat2_.ds);
  EXPECT_EQ(r.sess_index, 2);
  BPT_idcode fresh = BPT_new_idcode();
  r = THD_dset_in_sessionlist(FIND_IDCODE, &fresh, ssl_, 1);
  EXPECT_EQ(r.dset, nullptr);
}

TEST_F(SessionSearch, MissesAndInvalidLists) {
  THD_find_result r = THD_dset_in_sessionlist(FIND_NAME, "absent", ssl_, 0);
  EXPECT_EQ(r.dset, nullptr);
  EXPECT_EQ(r.dset_index, -1);  // the last search's result

  // A list type other than THD_SESSIONLIST_CODE makes all four result fields -1. The type is
  // restored before the checks so that TearDown frees a valid list.
  ssl_->type = 106;
  r = THD_dset_in_sessionlist(FIND_NAME, "anat", ssl_, 0);
  ssl_->type = THD_SESSIONLIST_CODE;
  EXPECT_EQ(r.dset, nullptr);
  EXPECT_EQ(r.sess_index, -1);
  EXPECT_EQ(r.dset_index, -1);
  EXPECT_EQ(r.view_index, -1);

  // A null list and an empty list both miss.
  r = THD_dset_in_sessionlist(FIND_NAME, "anat", nullptr, 0);
  EXPECT_EQ(r.sess_index, -1);
  THD_session_list *empty = THD_new_session_list();
  r = THD_dset_in_sessionlist(FIND_NAME, "anat", empty, 0);
  EXPECT_EQ(r.view_index, -1);
  THD_free_session_list(empty, 1);
}

// The count is the number of '\n' characters plus one when nonempty text does not end in '\n'. For
// example, "x\n\ny" gives 2+1=3, "a\n" gives 1, and "" gives 0. "\r" adds nothing.
TEST(LineCount, Table) {
  struct Case {
    const char *text;
    int want;
  };
  const Case cases[] = {{"a\nb", 2}, {"a\n", 1},    {"\n", 1},         {"a", 1},
                        {"", 0},     {"\n\n\n", 3}, {"a\r\nb\r\n", 2}, {"x\n\ny", 3}};
  for (const Case &c : cases) EXPECT_EQ(THD_linecount(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(THD_linecount(nullptr), 0);
}

TEST(DsetIndexNote, StartsUnsetThenHoldsLastStore) {
  // No other test stores an index, so this sees the start state.
  EXPECT_EQ(KOVA_needs_dset_ijk(), -1);
  EXPECT_EQ(KOVA_needs_dset_tin(), -1);
  // The note is process-wide state, and each store replaces both values, negative ones included.
  KOVA_store_dset_index(1234, 7);
  EXPECT_EQ(KOVA_needs_dset_ijk(), 1234);
  EXPECT_EQ(KOVA_needs_dset_tin(), 7);
  KOVA_store_dset_index(-5, 0);
  EXPECT_EQ(KOVA_needs_dset_ijk(), -5);
  EXPECT_EQ(KOVA_needs_dset_tin(), 0);
}

}  // namespace
