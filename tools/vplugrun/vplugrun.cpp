// vplugrun -- a viewer without a screen: loads viewer plug-ins, shows
// their dialogs as text, and runs them on a session folder with option
// values taken from the command line.
//
//   vplugrun [viewer options] PLUGIN [-help | ITEM=VALUE ...] [-- PLUGIN ...]
//
// Each PLUGIN group is one press of the plug-in's run button; the groups
// run in order in one viewer, so a setting made by one plug-in holds for
// the next.  The first failing run ends the program with status 1.
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "kova_util.h"
#include "plugin_search.h"
#include "pluto.h"

namespace {

const char kUsage[] =
    "Usage: vplugrun [viewer options] PLUGIN [-help | ITEM=VALUE ...] [-- PLUGIN ...]\n"
    "\n"
    "Loads a viewer plug-in and builds its dialog and runs it on the datasets\n"
    "of a session folder, as one press of its run button.  Several runs,\n"
    "separated by --, happen in order in the same viewer.\n"
    "\n"
    "  PLUGIN             a path (holding a '/', such as ./mine.so), loaded as\n"
    "                     given, or the name of a plug-in, looked for in each\n"
    "                     absolute folder of KOVA_PLUGIN_PATH (colon separated),\n"
    "                     then in the installation's plug-in folder, then in the\n"
    "                     build tree's; never in the current folder\n"
    "  PLUGIN -help       show the plug-in's dialog: options, items, choices,\n"
    "                     defaults, ranges, hints and its help text\n"
    "  ITEM=VALUE         value of the item labelled ITEM (any case);\n"
    "  N.ITEM=VALUE       of that item in option N (1 = first) when labels repeat.\n"
    "                     Items not given keep their defaults; dataset items\n"
    "                     take a dataset of the session: PREFIX.VIEW, a file\n"
    "                     name of it, or PREFIX (current view first).\n"
    "\n"
    "Viewer options:\n";

const char kEpilogue[] =
    "\n"
    "The plug-ins load only when KOVA_ALLOW_ALL_PLUGINS, or their own\n"
    "KOVA_ALLOW_..._PLUGIN variable, is YES.  A message returned by a run is\n"
    "printed on standard error and the exit status is 1.  On a terminal a\n"
    "progress bar shows long work.\n";

// The index is the code plus one: NONE is -1, GZIP is 0, BZIP2 is 1 and COMPRESS is 2.
// compress_code and compress_name both depend on this order.
const char *const kCompressNames[] = {"NONE", "GZIP", "BZIP2", "COMPRESS"};

// One PLUGIN group. values keeps each ITEM=VALUE text as given, applied in command-line order.
// help means the dialog is printed instead of a run.
struct Run {
  std::string plugin;
  std::vector<std::string> values;
  bool help = false;
};

// Viewer settings that main applies before the session is opened. The defaults are the current
// folder, view 0, order RAI and no compression.
struct Options {
  std::string session = ".";
  int view = 0;
  std::string orient = "RAI";
  int compress = COMPRESS_NONE;
  bool state = false;
  std::vector<Run> runs;
};

using kova_cli::fail;
using kova_cli::quoted;

bool parse_int(const char *s, int *out) {
  char *end = nullptr;
  // errno is cleared first so that a stale ERANGE is not read as an overflow of this number.
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // The whole string must be one base-10 number that fits an int. "12x", an empty string and
  // values beyond long or int range all return false.
  if (end == s || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// A compression name, or a code (-1 .. 2 name the methods; the viewer
// keeps any other code as it is given).
int compress_code(const char *s) {
  // Names match in any case: "gzip" is at index 1, so it gives code 1 - 1 = 0. A numeric form is
  // accepted next, but only from -1 to 2.
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(s, kCompressNames[i]) == 0) return i - 1;
  int v = 0;
  if (parse_int(s, &v) && v >= -1 && v <= 2) return v;
  fail(std::string("option -compress: ") + quoted(s) +
       " is not NONE, GZIP, BZIP2, COMPRESS or a code -1 to 2");
}

const char *compress_name(int code) {
  // Code 1 gives kCompressNames[2], which is "BZIP2". Any code outside -1 .. 2 prints as
  // "unknown".
  return (code >= -1 && code <= 2) ? kCompressNames[code + 1] : "unknown";
}

int view_code(const char *v) {
  // The returned index is the one main stores as the viewer's current view. Names are compared
  // exactly against each view the library has.
  for (int k = 0; k < get_nspaces(); ++k)
    if (std::strcmp(v, THD_view_name(k)) == 0) return k;
  fail(std::string("option -view: no view ") + quoted(v) + " (native, aligned, standard)");
}

kova_cli::Spec spec(Options &o) {
  using kova_cli::Option;
  kova_cli::Spec p("vplugrun", kUsage, kEpilogue, 21);
  p.options = {
      Option{"-session", "DIR",
             "the session folder (default: the current folder);\n"
             "it holds datasets as pairs PREFIX.VIEW.hdr/.img[.gz]\n"
             "and as single files PREFIX.nii[.gz] (view native)",
             [&o](char **v) { o.session = v[0]; }},
      Option{"-view", "VIEW", "current view: native (default), aligned, standard",
             [&o](char **v) { o.view = view_code(v[0]); }},
      Option{"-orient", "CODE", "coordinate display order at start (default RAI)",
             [&o](char **v) {
               THD_coorder c;
               // The code is parsed into a scratch c only to reject bad text early; just the text
               // is kept. main fills the real coordinate order from it later.
               if (THD_coorder_fill(v[0], &c) != 0)
                 fail(std::string("option -orient: ") + quoted(v[0]) +
                      " is not Dicom, Flipped or a code like RAI");
               o.orient = v[0];
             }},
      Option{"-compress", "MODE",
             "write compression at start: NONE (default), GZIP,\n"
             "BZIP2, COMPRESS, or its code -1 .. 2",
             [&o](char **v) { o.compress = compress_code(v[0]); }},
      Option{"-state", "",
             "after the runs, print the coordinate order and the\n"
             "write compression",
             [&o](char **) { o.state = true; }},
  };
  return p;
}

// The runs from argv[i...]: PLUGIN [-help | ITEM=VALUE ...], separated by "--".
std::vector<Run> parse_runs(int i, int argc, char **argv) {
  std::vector<Run> runs;
  if (i >= argc) kova_cli::usage_error("no plug-in given");
  while (i < argc) {
    Run r;
    r.plugin = argv[i++];
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
      const std::string a = argv[i];
      if (a == "-help" || a == "-h")
        r.help = true;
      else if (a.find('=') == std::string::npos)
        fail(quoted(a) + " is not ITEM=VALUE (" + r.plugin + " -help shows the items)");
      else
        r.values.push_back(a);
    }
    if (i < argc) ++i;  // the "--"
    if (r.plugin.empty() || r.plugin[0] == '-') fail("expected a plug-in after '--'");
    runs.push_back(r);
  }
  return runs;
}

Options parse_args(int argc, char **argv) {
  Options o;
  const int first = kova_cli::Parser(spec(o)).parse(argc, argv);
  o.runs = parse_runs(first, argc, argv);
  return o;
}

// ---- loading ----------------------------------------------------------

std::string plugin_path(const std::string &name) {
  std::string file, why;
  if (!kova_cli::find_plugin(name, file, why)) fail(quoted(name) + ": " + why);
  char real[PATH_MAX];
  // Using the real path as the key means one file reached by two names, such as a link and its
  // target, is loaded only once. If realpath fails, the name find_plugin returned is used.
  return realpath(file.c_str(), real) != nullptr ? real : file;
}

// Loads are cached per path, so a plug-in named in several groups runs PLUGIN_init once and each
// later group gets the same interface. RTLD_NOW resolves all of its symbols here, so a missing one
// fails at load and not in the middle of a run. Every failure ends the program through fail.
PLUGIN_interface *load_plugin(const std::string &path,
                              std::map<std::string, PLUGIN_interface *> &loaded) {
  auto hit = loaded.find(path);
  if (hit != loaded.end()) return hit->second;
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) fail(quoted(path) + ": cannot load plug-in: " + dlerror());
  using init_fn = PLUGIN_interface *(*)(int);
  auto init = reinterpret_cast<init_fn>(dlsym(handle, "PLUGIN_init"));
  if (init == nullptr) fail("'" + path + "' has no PLUGIN_init");
  PLUGIN_interface *p = init(0);
  if (p == nullptr) fail("plug-in '" + path + "' built no dialog");
  loaded[path] = p;
  return p;
}

// ---- the dialog as text ------------------------------------------------

void print_wrapped(const std::string &lead, const std::vector<std::string> &words) {
  std::string line = lead;
  bool first = true;
  for (const std::string &w : words) {
    // A word is moved to a new line when it would push the line past 78 characters. Continuation
    // lines are indented by the lead's width. The first word on a line is always added, so an
    // overlong word still prints whole.
    if (!first && line.size() + 1 + w.size() > 78) {
      std::printf("%s\n", line.c_str());
      line = std::string(lead.size(), ' ');
      first = true;
    }
    line += (first ? "" : " ") + w;
    first = false;
  }
  std::printf("%s\n", line.c_str());
}

// Item numbers are integers scaled by ten to the power dec. For v = 1234 and dec = 2, s is 100 and
// the text is "12.34". With dec = 0 the plain integer is printed.
std::string number_text(int v, int dec) {
  double s = 1.0;
  for (int i = 0; i < dec; ++i) s *= 10.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", dec, v / s);
  return buf;
}

void print_item(const PLUGIN_item &it) {
  // The label is padded to 10 columns after six spaces. "Dist" gets 6 spaces; an empty label, or
  // one of 10 or more characters, gets a single space.
  const std::string lead =
      "      " + std::string(it.label) +
      std::string(it.label[0] && std::strlen(it.label) < 10 ? 10 - std::strlen(it.label) : 1, ' ');
  const std::string pad(lead.size(), ' ');
  if (it.kind == PLUGIN_ITEM_DATASET) {
    std::printf("%sdataset (masks %d %d %d)\n", lead.c_str(), it.masks[0], it.masks[1],
                it.masks[2]);
    std::vector<std::string> fits;
    // Lists every dataset of the current session, across all rows and views, that
    // PLUTO_dataset_fits accepts for this item's masks. These are the names a dataset item can
    // take.
    THD_session_list *ssl = GLOBAL_library.sslist;
    THD_session *sess = ssl != nullptr && ssl->session_count > 0
                            ? ssl->session_arr[GLOBAL_library.sess_index]
                            : nullptr;
    for (int r = 0; sess != nullptr && r < sess->row_count; ++r)
      for (int v = 0; v < get_nspaces(); ++v) {
        THD_dataset *ds = get_session_dset(sess, r, v);
        if (ds != nullptr && PLUTO_dataset_fits(ds, it.masks, nullptr, 0))
          fits.push_back(PLUTO_dataset_name(ds));
      }
    if (fits.empty()) fits.push_back("(none)");
    print_wrapped(pad + "fitting datasets in the session: ", fits);
  } else if (it.kind == PLUGIN_ITEM_NUMBER) {
    // When the item is not editable the step is also shown: one unit of the last decimal when
    // there are decimals, "whole numbers" when there are none.
    std::printf("%snumber from %s to %s%s, default %s\n", lead.c_str(),
                number_text(it.lo, it.decimals).c_str(), number_text(it.hi, it.decimals).c_str(),
                it.editable
                    ? ""
                    : (it.decimals > 0 ? (" in steps of " + number_text(1, it.decimals)).c_str()
                                       : ", whole numbers"),
                number_text(it.def, it.decimals).c_str());
  } else if (it.choice_count > 0) {
    std::printf("%schoice of %d, preselected: %s\n", lead.c_str(), it.choice_count,
                it.choices[it.preset]);
    std::vector<std::string> words(it.choices, it.choices + it.choice_count);
    print_wrapped(pad, words);
  } else {
    // For a text item, preset holds the field width, not a choice index.
    std::printf("%stext, %d characters wide\n", lead.c_str(), it.preset);
  }
  if (it.hint != nullptr) std::printf("%shint: %s\n", pad.c_str(), it.hint);
}

void print_dialog(const PLUGIN_interface *p, const std::string &path) {
  std::printf("%s: %s\n", p->label, p->description);
  std::printf("  plug-in %s, built %s\n", path.c_str(), p->build_date);
  if (p->sequence != nullptr) std::printf("  menu: %s\n", p->sequence);
  std::printf("  run buttons: %s, %s\n", p->run_label[0] ? p->run_label[0] : "Run+Keep",
              p->run_label[1] ? p->run_label[1] : "Run+Close");
  if (p->hint != nullptr) std::printf("  hint: %s\n", p->hint);
  std::printf("\nOptions (ITEM=VALUE, or N.ITEM=VALUE for option N):\n");
  // Options are numbered from 1, matching the N in N.ITEM=VALUE.
  for (int o = 0; o < p->option_count; ++o) {
    const PLUGIN_option &opt = p->options[o];
    std::printf(" %d. %s [tag %s, %s]\n", o + 1, opt.label, opt.tag,
                opt.mandatory ? "mandatory" : "optional");
    if (opt.hint != nullptr) std::printf("      hint: %s\n", opt.hint);
    for (int i = 0; i < opt.item_count; ++i) print_item(opt.items[i]);
  }
  std::printf("\nHelp:\n%s\n", p->helpstring);
}

// ---- values -------------------------------------------------------------

void set_value(PLUGIN_interface *p, const std::string &arg, const std::string &plugin) {
  char why[1024];
  // A non-zero result means the text was refused, and why holds the reason. The -help hint is
  // added only when that reason reports an unknown item.
  if (PLUTO_set_value_text(p, arg.c_str(), why, sizeof why) == 0) return;
  const bool unknown = std::strstr(why, ": no item '") != nullptr;
  fail(unknown ? std::string(why) + " (" + plugin + " -help shows the items)" : std::string(why));
}

// ---- progress bar ---------------------------------------------------------

int g_drawn = -1;

void draw_meter(PLUGIN_interface *p, int percent) {
  if (percent == g_drawn) return;
  g_drawn = percent;
  // With a width of 40, 37% gives 37 * 40 / 100 = 14 hashes and 26 spaces. "\r" redraws the same
  // terminal line, and a repeated percent is skipped above.
  const int width = 40, full = percent * width / 100;
  std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", p->label, full,
               "########################################", width - full, "", percent);
  if (percent >= 100) {
    std::fputc('\n', stderr);
    g_drawn = -1;
  }
  std::fflush(stderr);
}

// Prints the settings as the runs left them, which may differ from the start-up options.
void print_state() {
  const int m = THD_get_write_compression();
  std::printf("coordinate order: %s\n", GLOBAL_library.cord.orcode);
  std::printf("orientation code: %s\n", GLOBAL_argopt.orient_code);
  std::printf("write compression: %s (%d)\n", compress_name(m), m);
  kova_cli::finish_stdout();
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parse_args(argc, argv);
  // The coordinate order, view and compression are set before the session is opened and before any
  // plug-in is loaded, so every run sees them.
  THD_coorder_fill(o.orient.c_str(), &GLOBAL_library.cord);
  std::snprintf(GLOBAL_argopt.orient_code, sizeof GLOBAL_argopt.orient_code, "%s",
                o.orient.c_str());
  GLOBAL_library.view_index = o.view;
  THD_set_write_compression(o.compress);
  // If the session folder cannot be opened, the program exits 1 before any plug-in is loaded.
  if (PLUTO_open_session(o.session.c_str()) < 0) return 1;
  // The bar is registered only when standard error is a terminal, so redirected output gets no
  // carriage-return lines.
  if (isatty(STDERR_FILENO)) PLUTO_set_meter_watch(draw_meter);

  std::map<std::string, PLUGIN_interface *> loaded;
  int status = 0;
  for (const Run &r : o.runs) {
    const std::string path = plugin_path(r.plugin);
    PLUGIN_interface *p = load_plugin(path, loaded);
    // A help group prints the dialog and does not run, and the groups after it still run.
    if (r.help) {
      print_dialog(p, path);
      kova_cli::finish_stdout();
      continue;
    }
    for (const std::string &v : r.values) set_value(p, v, r.plugin);
    char why[512];
    if (PLUTO_check_values(p, why, sizeof why) != 0)
      fail(std::string(why) + " (" + r.plugin + " -help shows the items)");
    // Both values are taken just before the run. A rise in the failure count means a dataset was
    // not stored even though no message came back. The compression snapshot lets a change made by
    // the run be noticed.
    const int failures = PLUTO_failure_count();
    const int method = THD_get_write_compression();
    const char *msg = PLUTO_run_main(p);
    if (msg != nullptr) {
      std::fprintf(stderr, "%s\n", msg);
      status = 1;
      break;
    }
    if (PLUTO_failure_count() != failures) {
      std::fprintf(stderr, "** vplugrun: %s: its new dataset could not be stored\n", p->label);
      status = 1;
      break;
    }
    const int now = THD_get_write_compression();
    // The note is shown only when this run switched the compression to BZIP2 or COMPRESS.
    if (now != method && (now == COMPRESS_BZIP2 || now == COMPRESS_COMPRESS))
      INFO_message(
          "vplugrun: write compression %s: data files are written gzip-compressed (.gz), "
          "the one compression this dataset library writes",
          compress_name(now));
  }
  // The state is printed only when every run succeeded.
  if (status == 0 && o.state) print_state();
  // The map holds one interface per real path, so each one is freed exactly once.
  for (auto &kv : loaded) free_PLUGIN_interface(kv.second);
  PLUTO_close_sessions();
  return status;
}
