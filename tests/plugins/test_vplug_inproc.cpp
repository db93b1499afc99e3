// The viewer plug-ins loaded into this test program, which plays the
// viewer: the allow variables and first_plugin_check, the dialogs as
// built, the progress meter of a run, and a rename whose header vanished
// after the session was read.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pluto.h"
#include "test_util.h"

namespace {

using init_fn = PLUGIN_interface *(*)(int);

// The handle is never closed, so loading the same name again returns the instance already loaded,
// with its state intact; null comes back if either dlopen or dlsym fails.
init_fn load(const char *name) {
  const std::string path = std::string(KOVA_PLUGIN_DIR) + "/" + name + ".so";
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr) << dlerror();
  return h != nullptr ? reinterpret_cast<init_fn>(dlsym(h, "PLUGIN_init")) : nullptr;
}

// Everything written to standard error while `fn` runs.
template <typename F>
std::string capture_stderr(F fn) {
  // Flushing first keeps earlier buffered output out of the capture. The second flush, before fd 2
  // is restored, pushes what fn wrote into the file.
  std::fflush(stderr);
  FILE *tmp = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(tmp), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// All five allow variables are cleared before the given ones are set and again on destruction, so
// each case starts with none set.
class Env {
 public:
  explicit Env(std::initializer_list<std::pair<const char *, const char *>> vars)
      : Env(std::vector<std::pair<const char *, const char *>>(vars)) {}
  explicit Env(const std::vector<std::pair<const char *, const char *>> &vars) {
    clear();
    for (const auto &kv : vars) setenv(kv.first, kv.second, 1);
  }
  ~Env() { clear(); }

 private:
  static void clear() {
    for (const char *v : {"KOVA_ALLOW_ALL_PLUGINS", "KOVA_ALLOW_DATASETRENAME_PLUGIN",
                          "KOVA_ALLOW_3DSTATISTIC_PLUGIN", "KOVA_ALLOW_COORDORDER_PLUGIN",
                          "KOVA_ALLOW_BRIKCOMPRESSOR_PLUGIN"})
      unsetenv(v);
  }
};

struct Plug {
  const char *file, *label, *tag;
};
// file is the shared object name, label appears in the refusal message, and tag is put into the
// plug-in's own allow variable name.
const Plug kPlugs[] = {{"vplug_dsname", "Dataset Rename", "DATASETRENAME"},
                       {"vplug_tstat", "3D+t Statistic", "3DSTATISTIC"},
                       {"vplug_axisorder", "Coord Order", "COORDORDER"},
                       {"vplug_packmode", "BRIK Compressor", "BRIKCOMPRESSOR"}};

// In the table, "YES", "yes" and "On" allow a build; "no", "NO", "0", "maybe" and unset do not. A
// refused build prints the message when first_plugin_check is 0 or above. A positive check adds a
// newline first, and any non-negative check ends at 0. A negative check prints nothing and stays
// as it was.
TEST(PluginInit, AllowVariablesAndFirstPluginCheck) {
  struct Case {
    const char *all, *own;  // values of the two variables (NULL: unset)
    int check;              // first_plugin_check before
    bool built;
    bool newline;  // a newline comes first
    bool message;
    int check_after;
  };
  const Case cases[] = {
      {"YES", nullptr, 1, true, false, false, 1},   {nullptr, "yes", -1, true, false, false, -1},
      {"no", "On", 0, true, false, false, 0},       {nullptr, nullptr, 1, false, true, true, 0},
      {nullptr, nullptr, 0, false, false, true, 0}, {nullptr, nullptr, -1, false, false, false, -1},
      {"NO", "0", 3, false, true, true, 0},         {"maybe", nullptr, -5, false, false, false, -5},
  };
  for (const Plug &pl : kPlugs) {
    init_fn init = load(pl.file);
    ASSERT_NE(init, nullptr);
    const std::string own = std::string("KOVA_ALLOW_") + pl.tag + "_PLUGIN";
    for (const Case &c : cases) {
      std::vector<std::pair<const char *, const char *>> vars;
      if (c.all != nullptr) vars.push_back({"KOVA_ALLOW_ALL_PLUGINS", c.all});
      if (c.own != nullptr) vars.push_back({own.c_str(), c.own});
      Env env(vars);
      first_plugin_check = c.check;
      PLUGIN_interface *p = nullptr;
      // init is called inside the capture so its message lands in err.
      const std::string err = capture_stderr([&] { p = init(0); });
      EXPECT_EQ(p != nullptr, c.built) << pl.file << " case " << (&c - cases);
      char line[160];
      // %17s right-aligns the label in 17 columns.
      std::snprintf(line, sizeof line,
                    " + plugin %17s: set KOVA_ALLOW_%s_PLUGIN to YES to allow it\n", pl.label,
                    pl.tag);
      const std::string want = std::string(c.newline ? "\n" : "") + (c.message ? line : "");
      EXPECT_EQ(err, want) << pl.file << " case " << (&c - cases);
      EXPECT_EQ(first_plugin_check, c.check_after);
      free_PLUGIN_interface(p);
      // One interface per plug-in: later calls build none.
      EXPECT_EQ(init(1), nullptr);
    }
  }
  // Puts the check back to 1 for later tests.
  first_plugin_check = 1;
}

// -------------------------------------------------------------- dialogs

std::string describe(const PLUGIN_interface *p) {
  // One header line with fields joined by "|" and "-" for a null, then one line per option and an
  // indented line per item. Numbers show lo, hi, decimals, default and the editable flag. Choices
  // show their count and the preset's label. Any other item shows its preset.
  std::string s =
      std::string(p->label) + "|" + p->description + "|" + (p->hint ? p->hint : "-") + "|" +
      (p->sequence ? p->sequence : "-") + "|" + (p->run_label[0] ? p->run_label[0] : "-") + "|" +
      (p->run_label[1] ? p->run_label[1] : "-") + "|" + std::to_string(p->call_type) + "\n";
  for (int o = 0; o < p->option_count; ++o) {
    const PLUGIN_option &opt = p->options[o];
    s += std::string(" ") + opt.label + "/" + opt.tag + "/" + std::to_string(opt.mandatory) + "/" +
         (opt.hint ? opt.hint : "-") + "\n";
    for (int i = 0; i < opt.item_count; ++i) {
      const PLUGIN_item &it = opt.items[i];
      s += std::string("  ") + it.label + ":";
      if (it.kind == PLUGIN_ITEM_DATASET)
        s += "dset " + std::to_string(it.masks[0]) + " " + std::to_string(it.masks[1]) + " " +
             std::to_string(it.masks[2]);
      else if (it.kind == PLUGIN_ITEM_NUMBER)
        s += "num " + std::to_string(it.lo) + " " + std::to_string(it.hi) + " " +
             std::to_string(it.decimals) + " " + std::to_string(it.def) + " " +
             std::to_string(it.editable);
      else if (it.choice_count > 0)
        s += "choice " + std::to_string(it.choice_count) + " " + it.choices[it.preset];
      else
        s += "text " + std::to_string(it.preset);
      s += std::string("/") + (it.hint ? it.hint : "-") + "\n";
    }
  }
  return s;
}

TEST(PluginInit, DialogsAreBuiltInOrder) {
  Env env({{"KOVA_ALLOW_ALL_PLUGINS", "YES"}});
  const char *const want[] = {
      "Dataset Rename|Dataset Renaming|Rename a "
      "Dataset|A:kovacontrol:dset|Rename+Keep|Rename+Close|88\n"
      " Input/Input/1/-\n  Dataset:dset 8191 4095 7951/-\n"
      " Output/Output/1/-\n  Prefix:text 19/-\n",
      "3D+t Statistic|Voxel Statistics of 3D+time Dataset|Voxel Statistics of 3D+time Dataset|"
      "A:newdset:statistics|-|-|88\n"
      " Input/Input/1/-\n  3D+time:dset 8191 1 1796/Choose input dataset\n"
      " Input/Input/1/Control parameters\n  Method:choice 4 Mean/Choose statistic to compute\n"
      "  Ignore:num 0 20 0 3 0/Number of points to ignore at start of time series\n"
      " Output/Output/1/-\n  Prefix:text 19/Name of output dataset\n",
      "Coord Order|Coordinate Order Display|Coordinate Order "
      "Display|A:kovacontrol:display|Set+Keep|Set+Close|88\n"
      " Input/Input/1/-\n  Order:choice 50 RAI/-\n",
      "BRIK Compressor|Control .BRIK compression|Control .BRIK "
      "compression|A:kovacontrol:dset|Set+Keep|Set+Close|88\n"
      " Input/Input/1/-\n  Mode:choice 4 NONE/-\n",
  };
  // The order and compression dialogs preselect from these globals, so both are set to known
  // values first.
  THD_coorder_fill("RAI", &GLOBAL_library.cord);
  THD_set_write_compression(-1);
  for (int k = 0; k < 4; ++k) {
    PLUGIN_interface *p = load(kPlugs[k].file)(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(describe(p), want[k]);
    free_PLUGIN_interface(p);
  }
  // The order list, and the preselection from the current order.
  PLUGIN_interface *p = load("vplug_axisorder")(0);
  // 50 entries: Dicom and Flipped, then 48 orders. LPI is at index 12 and PLS at 49. "XYZ" is not
  // in the list and "Dic" matches no entry, so both fall to index 0.
  const PLUGIN_item &order = p->options[0].items[0];
  std::string all;
  for (int i = 0; i < order.choice_count; ++i) all += std::string(order.choices[i]) + " ";
  EXPECT_EQ(all,
            "Dicom Flipped RAI RAS RPI RPS RIA RIP RSA RSP LAI LAS LPI LPS LIA LIP LSA LSP AIR ASR "
            "PIR PSR "
            "IAR IPR SAR SPR AIL ASL PIL PSL IAL IPL SAL SPL IRA SRA IRP SRP ARI PRI ARS PRS ILA "
            "SLA ILP SLP "
            "ALI PLI ALS PLS ");
  free_PLUGIN_interface(p);
  const struct {
    const char *current;
    int preset;
  } presets[] = {{"LPI", 12}, {"PLS", 49}, {"XYZ", 0}, {"Dic", 0}};
  for (const auto &c : presets) {
    // Copies 4 bytes, the three letters and the terminator.
    std::memcpy(GLOBAL_library.cord.orcode, c.current, 4);
    p = load("vplug_axisorder")(0);
    EXPECT_EQ(p->options[0].items[0].preset, c.preset) << c.current;
    free_PLUGIN_interface(p);
  }
  THD_coorder_fill("RAI", &GLOBAL_library.cord);
  // The compression dialog opens on the current method, on NONE for a
  // method it does not list.
  const struct { int method, preset; } modes[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}, {-2, 0}};
  for (const auto &c : modes) {
    THD_set_write_compression(c.method);
    p = load("vplug_packmode")(0);
    EXPECT_EQ(p->options[0].items[0].preset, c.preset) << c.method;
    free_PLUGIN_interface(p);
  }
  THD_set_write_compression(-1);
}

// Each run sets the orient code and the library order: Flipped stores "Fli" and LPI, Dicom stores
// "Dic" and RAI, and a listed order is stored as itself. Each run also redisplays once.
TEST(PluginMain, OrderAndModeReachTheViewer) {
  Env env({{"KOVA_ALLOW_ALL_PLUGINS", "YES"}});
  PLUGIN_interface *p = load("vplug_axisorder")(0);
  const struct {
    const char *choice, *argopt, *order;
    int first, xxsign;
  } orders[] = {{"Flipped", "Fli", "LPI", 0, -1},
                {"Dicom", "Dic", "RAI", 0, 1},
                {"SAL", "SAL", "SAL", 2, -1}};
  for (const auto &c : orders) {
    const int before = GLOBAL_library.redisplays;
    ASSERT_EQ(PLUTO_set_item_value(p, 0, 0, c.choice, nullptr, 0), 0);
    EXPECT_EQ(PLUTO_run_main(p), nullptr);
    EXPECT_STREQ(GLOBAL_argopt.orient_code, c.argopt);
    EXPECT_STREQ(GLOBAL_library.cord.orcode, c.order);
    EXPECT_EQ(GLOBAL_library.cord.first, c.first);
    EXPECT_EQ(GLOBAL_library.cord.xxsign, c.xxsign);
    EXPECT_EQ(GLOBAL_library.redisplays, before + 1);
  }
  free_PLUGIN_interface(p);
  p = load("vplug_packmode")(0);
  const struct {
    const char *mode;
    int method;
  } modes[] = {{"COMPRESS", 2}, {"NONE", -1}, {"GZIP", 0}, {"BZIP2", 1}};
  for (const auto &c : modes) {
    ASSERT_EQ(PLUTO_set_item_value(p, 0, 0, c.mode, nullptr, 0), 0);
    EXPECT_EQ(PLUTO_run_main(p), nullptr);
    EXPECT_EQ(THD_get_write_compression(), c.method) << c.mode;
  }
  free_PLUGIN_interface(p);
  THD_set_write_compression(-1);
}

// ------------------------------------------------------- runs on a session

void write_pair(const std::string &dir, const char *prefix, int view, int nvals,
                const float *values, int nvox) {
  // An nvox × 1 × 1 float dataset with nvals bricks. values is laid out brick after brick: voxel v
  // of brick t is values[t*nvox + v]. Each brick gets its own malloc'd copy before being handed to
  // EDIT_substitute_brick.
  THD_dataset *ds = THD_new_dataset(THD_int3{{nvox, 1, 1}}, nullptr, nvals, MRI_KIND_FLOAT);
  ds->view_idx = view;
  for (int t = 0; t < nvals; ++t) {
    auto *d = static_cast<float *>(std::malloc(sizeof(float) * nvox));
    for (int v = 0; v < nvox; ++v) d[v] = values[t * nvox + v];
    EDIT_substitute_brick(ds, t, MRI_KIND_FLOAT, d);
  }
  // ASSERT in a void function returns early on failure, so a dataset that fails to write is not
  // deleted.
  ASSERT_EQ(THD_write_3dim_dataset(dir.c_str(), prefix, ds, 1), 1);
  THD_delete_dataset(ds, 0);
}

// Every percentage the meter hook reports, in order.
std::vector<int> g_meter;
void watch(PLUGIN_interface *, int percent) { g_meter.push_back(percent); }

// 3 voxels with 5 points each: the meter starts at 0, moves to 100 × k / 3 after each voxel (33,
// 66, 100), then reports 100 once more. Option 2 holds the output prefix "m".
TEST(PluginMain, MeterCountsVoxelsThenFills) {
  Env env({{"KOVA_ALLOW_ALL_PLUGINS", "YES"}});
  kovatest::TempDir dir;
  const float v[3 * 5] = {1, 2, 3, 2, 4, 6, 3, 6, 9, 4, 8, 12, 5, 10, 15};
  write_pair(dir.path(), "three", 0, 5, v, 3);
  ASSERT_EQ(PLUTO_open_session(dir.path().c_str()), 1);
  PLUGIN_interface *p = load("vplug_tstat")(0);
  ASSERT_EQ(PLUTO_set_item_value(p, 0, 0, "three", nullptr, 0), 0);
  ASSERT_EQ(PLUTO_set_item_value(p, 2, 0, "m", nullptr, 0), 0);
  PLUTO_set_meter_watch(watch);
  g_meter.clear();
  EXPECT_EQ(PLUTO_run_main(p), nullptr);
  PLUTO_set_meter_watch(nullptr);
  EXPECT_EQ(g_meter, (std::vector<int>{0, 33, 66, 100, 100}));
  EXPECT_TRUE(kovatest::file_exists(dir.file("m.native.hdr")));
  free_PLUGIN_interface(p);
  PLUTO_close_sessions();
}

// Views 0 and 2 of "a" are read as a.native and a.standard. The native header is deleted after the
// session is read and before the run. The run still succeeds, renaming the files that are left and
// removing a.native.img. Both views then carry prefix "b", and the name "a" finds nothing.
TEST(PluginMain, RenameWithAVanishedHeaderAndNullInput) {
  Env env({{"KOVA_ALLOW_ALL_PLUGINS", "YES"}});
  kovatest::TempDir dir;
  const float v[2] = {1, 2};
  write_pair(dir.path(), "a", 0, 1, v, 2);
  write_pair(dir.path(), "a", 2, 1, v, 2);
  ASSERT_EQ(PLUTO_open_session(dir.path().c_str()), 2);
  PLUGIN_interface *p = load("vplug_dsname")(0);
  EXPECT_STREQ(p->main_fn(nullptr),
               "***********************\nRENAME_main: NULL input\n***********************");
  ASSERT_EQ(PLUTO_set_item_value(p, 0, 0, "a.standard", nullptr, 0), 0);
  ASSERT_EQ(PLUTO_set_item_value(p, 1, 0, "b", nullptr, 0), 0);
  ASSERT_EQ(unlink(dir.file("a.native.hdr").c_str()), 0);
  EXPECT_EQ(PLUTO_run_main(p), nullptr);  // a missing file is no error
  for (const char *f : {"b.native.img", "b.standard.hdr", "b.standard.img"})
    EXPECT_TRUE(kovatest::file_exists(dir.file(f))) << f;
  EXPECT_FALSE(kovatest::file_exists(dir.file("a.native.img")));
  // Both views carry the new prefix in memory.
  for (const char *name : {"b.native", "b.standard"}) {
    THD_dataset *ds = PLUTO_dataset_by_name(name);
    ASSERT_NE(ds, nullptr) << name;
    EXPECT_STREQ(ds->datablk->diskloc_rec->prefix, "b");
  }
  EXPECT_EQ(PLUTO_dataset_by_name("a"), nullptr);
  free_PLUGIN_interface(p);
  PLUTO_close_sessions();
}

// A rename blocked by a stray data file under the new name leaves every
// view's record as it was: the same prefix and files, and no dataset of
// the new name in the session.
TEST(PluginMain, BlockedRenameKeepsTheRecords) {
  Env env({{"KOVA_ALLOW_ALL_PLUGINS", "YES"}});
  kovatest::TempDir dir;
  const float v[2] = {1, 2};
  write_pair(dir.path(), "a", 0, 1, v, 2);
  write_pair(dir.path(), "a", 1, 1, v, 2);
  kovatest::write_file(dir.file("b.aligned.img"), "stray");
  ASSERT_EQ(PLUTO_open_session(dir.path().c_str()), 2);
  PLUGIN_interface *p = load("vplug_dsname")(0);
  ASSERT_EQ(PLUTO_set_item_value(p, 0, 0, "a", nullptr, 0), 0);
  ASSERT_EQ(PLUTO_set_item_value(p, 1, 0, "b", nullptr, 0), 0);
  EXPECT_NE(PLUTO_run_main(p), nullptr);
  for (const char *name : {"a.native", "a.aligned"}) {
    THD_dataset *ds = PLUTO_dataset_by_name(name);
    ASSERT_NE(ds, nullptr) << name;
    EXPECT_STREQ(ds->datablk->diskloc_rec->prefix, "a");
    EXPECT_TRUE(kovatest::file_exists(ds->datablk->diskloc_rec->header_path)) << name;
    EXPECT_TRUE(kovatest::file_exists(ds->datablk->diskloc_rec->data_path)) << name;
  }
  EXPECT_EQ(PLUTO_dataset_by_name("b"), nullptr);
  EXPECT_FALSE(kovatest::file_exists(dir.file("b.native.hdr")));
  free_PLUGIN_interface(p);
  PLUTO_close_sessions();
}

}  // namespace

extern "C" int c_pluto_header_ok(void);

TEST(Toolkit, HeaderWorksFromC) { EXPECT_EQ(c_pluto_header_ok(), 1); }

// Methods 0, 1 and 2 add .gz, .bz2 and .Z. A name already ending in .gz is kept for methods 0 and
// -1, and -1 and 7 leave the name plain. Each result is released with free, and a null name gives
// null. THD_is_file gives 1 only for an existing file that is not a folder. The set/get pairs
// include 3 and -2, values the compression dialog does not list, and each is read back as set.
TEST(Toolkit, CompressionSuffixesAndPlainFiles) {
  const struct {
    const char *name;
    int method;
    const char *want;
  } cases[] = {{"a.img", 0, "a.img.gz"}, {"a.img.gz", 0, "a.img.gz"}, {"a.img", 1, "a.img.bz2"},
               {"a.img", 2, "a.img.Z"},  {"a.img", -1, "a.img"},      {"a.img.gz", -1, "a.img.gz"},
               {"a.img", 7, "a.img"}};
  for (const auto &c : cases) {
    char *got = COMPRESS_add_suffix(c.name, c.method);
    EXPECT_STREQ(got, c.want) << c.name << " " << c.method;
    std::free(got);
  }
  EXPECT_EQ(COMPRESS_add_suffix(nullptr, 0), nullptr);
  kovatest::TempDir dir;
  kovatest::write_file(dir.file("f"), "x");
  EXPECT_EQ(THD_is_file(dir.file("f").c_str()), 1);
  EXPECT_EQ(THD_is_file(dir.path().c_str()), 0);  // a folder
  EXPECT_EQ(THD_is_file(dir.file("none").c_str()), 0);
  EXPECT_EQ(THD_is_file(nullptr), 0);
  for (int m : {3, -2, 1, -1}) {
    THD_set_write_compression(m);
    EXPECT_EQ(THD_get_write_compression(), m);
  }
}
