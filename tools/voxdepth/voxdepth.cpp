// voxdepth -- depth map of a labelled or mask dataset.
//
//   voxdepth -i INPUT [-o OUTPUT] [-m MARCHING_PARABOLAS|EROSION]
//            [-s] [-e] [-d] [-noedge] [-overwrite]
//
// The flag letters may also be given together ("-sd").  -noedge turns the
// edge rule off; -overwrite lets an existing output dataset be replaced.
// Exit status 0 on success, 1 on bad arguments or failure.  -help lists it
// all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "libvolcore.h"
#include "sidecar.h"
#include "thd_dataset.h"

namespace {

// Parsed settings. The defaults are the marching-parabolas metric with the edge rule on.
// have_output is set by -o even when its name is empty, so parse() can tell "-o ''" apart from no
// -o at all.
struct Options {
  std::string input, output;
  int metric = DEPTH_MARCHING_PARABOLAS;
  bool root = false, edge = true, debug = false, overwrite = false, have_output = false;
};

const char kUsage[] =
    "Usage: voxdepth -i INPUT [-o OUTPUT] [-m METRIC] [-s] [-e] [-d] [-noedge] [-overwrite]\n"
    "\n"
    "Depth map of a labelled or mask dataset (.nii, .nii.gz or a .hdr/.img\n"
    "pair): every voxel of a label gets its distance in mm to the nearest voxel\n"
    "of another label, or (-m EROSION) the number of erosion passes it survives.\n"
    "The map is written as a new single-precision dataset, with a JSON sidecar\n"
    "beside it (the same name ending in .json) that says what its values are.\n"
    "\n";

const char kEpilogue[] =
    "\n"
    "The flag letters s, e and d may also be given together (\"-sd\").  Without\n"
    "-o the output is named after the input: its folder and prefix followed by\n"
    "the metric word (MarParab or Erosion) and, in debug mode, Debug.  An output\n"
    "dataset that exists already is replaced only with -overwrite.\n"
    "\n"
    "Exit status:\n"
    "  0  the depth map was written\n"
    "  1  bad arguments, or the map could not be made or written (one line on\n"
    "     standard error names the cause and its code: -1 not enough memory,\n"
    "     -2 the input cannot be read, -4 the output was not written, -5 the\n"
    "     grid is too small, -6 unusable voxel sizes, -7 a label beyond the\n"
    "     32-bit integer range, -57 erosion of data that are not unsigned bytes)\n";

// Flag letters s, e, d (alone or together); false for any other letter.
bool take_flags(const char *arg, Options &o) {
  // Accepts only '-' followed by one or more letters, all of them s, e or d. For "-sd", strspn
  // gives 2, which equals the length 2, so it is taken. For "-sx", strspn gives 1 against a length
  // of 2, so it is refused. A bare "-" is refused by the arg[1] test.
  if (arg[0] != '-' || arg[1] == '\0' || std::strspn(arg + 1, "sed") != std::strlen(arg + 1))
    return false;
  for (const char *c = arg + 1; *c; ++c) {
    if (*c == 's') o.root = true;
    // 'e' only sets what is already the default, so it matters only to undo an earlier -noedge.
    if (*c == 'e') o.edge = true;
    if (*c == 'd') o.debug = true;
  }
  return true;
}

// The match is exact and case-sensitive, so "erosion" is refused with a usage error that names
// both valid words.
int metric_code(const char *v) {
  if (!std::strcmp(v, "MARCHING_PARABOLAS")) return DEPTH_MARCHING_PARABOLAS;
  if (!std::strcmp(v, "EROSION")) return DEPTH_EROSION;
  kova_cli::usage_error("option -m: unknown metric " + kova_cli::quoted(v) +
                        " (MARCHING_PARABOLAS or EROSION)");
}

// Every callback captures o by reference, so the returned Spec must not outlive o. parse() builds
// and uses it in one expression.
kova_cli::Spec spec(Options &o) {
  using kova_cli::Option;
  kova_cli::Spec p("voxdepth", kUsage, kEpilogue);
  p.options = {
      Option{"-i", "INPUT", "the labelled or mask dataset (required)",
             [&o](char **v) { o.input = v[0]; }},
      Option{"-o", "OUTPUT", "the output dataset (default: see below)",
             [&o](char **v) { o.output = v[0], o.have_output = true; }},
      Option{"-m", "METRIC",
             "MARCHING_PARABOLAS: distance by marching parabolas\n"
             "(default); EROSION: count of erosion passes (the input\n"
             "must hold unsigned bytes)",
             [&o](char **v) { o.metric = metric_code(v[0]); }},
      kova_cli::text("  for MARCHING_PARABOLAS only:"),
      Option{"-s", "", "square root the output: distances, not squared",
             [&o](char **) { o.root = true; }},
      Option{"-e", "", "the edge of the field of view bounds every label\n(default)",
             [&o](char **) { o.edge = true; }},
      Option{"-noedge", "", "the edge of the field of view is no boundary",
             [&o](char **) { o.edge = false; }},
      Option{"-d", "", "debug mode: a built-in test object replaces the input",
             [&o](char **) { o.debug = true; }},
      kova_cli::text(""),
      Option{"-overwrite", "", "replace an existing output dataset",
             [&o](char **) { o.overwrite = true; }},
  };
  // An argument that none of the listed options takes is tried as a group of flag letters such as
  // "-se". Anything else goes to unknown_option.
  p.other = [&o](const char *arg) {
    if (!take_flags(arg, o)) kova_cli::unknown_option(arg);
    return true;
  };
  return p;
}

void parse(int argc, char **argv, Options &o) {
  kova_cli::Parser(spec(o)).parse(argc, argv);
  // Both checks run after all arguments are read, so -i and -o may appear in any order.
  if (o.input.empty()) kova_cli::usage_error("no input dataset (-i) given");
  if (o.have_output && o.output.empty()) kova_cli::fail("the output name given with -o is empty");
  if (!o.output.empty() && o.output.find('/') == std::string::npos)
    o.output = "./" + o.output;  // a bare name goes to the current folder
}

// Turns a failure code from voxdepthToFile into the cause printed by main, which appends the
// number as "(code N)". A code not listed here is reported only as "failed".
const char *explain(int rc) {
  switch (rc) {
    case DEPTH_ERR_MEMORY: return "not enough memory";
    case DEPTH_ERR_OPEN: return "the input dataset cannot be read";
    case DEPTH_ERR_METRIC: return "unknown metric";
    case DEPTH_ERR_WRITE: return "the output dataset was not written";
    case DEPTH_ERR_GRID: return "the grid is too small (needs nx >= 2, ny >= 2, nz >= 1)";
    case DEPTH_ERR_NOT_BYTES: return "the erosion metric needs an unsigned-byte mask";
    case DEPTH_ERR_LABELS:
      return "a label of the input is beyond the 32-bit integer range (labels that large "
             "would merge)";
    case DEPTH_ERR_VOXSIZE:
      return "the input's voxel sizes must be finite and positive, and neither so small nor so "
             "large that squared distances leave single precision";
    default: return "failed";
  }
}

// What the map holds and how it was made, beside it as JSON.
void write_sidecar(const Options &o, const std::string &written) {
  // label and unit start as empty strings and are filled by depthMapMeaning from the metric and
  // the -s choice.
  const char *label = "", *unit = "";
  depthMapMeaning(o.metric, o.root, &label, &unit, nullptr);
  std::string what;
  // For marching parabolas the text follows -s: "distance" when the output is square-rooted,
  // "squared distance" when it is not. The edge clause is added only while the edge rule is on.
  if (o.metric == DEPTH_EROSION)
    what = "number of erosion passes (six-neighbour) each voxel of the mask survives, plus one";
  else
    what = std::string(o.root ? "distance" : "squared distance") +
           " from each voxel to the nearest voxel of another label" +
           (o.edge ? " (the edge of the field of view bounds every non-zero label)" : "");
  const kova_cli::Json::Members about = {
      {"Input", o.debug ? kova_cli::Json() : kova_cli::Json(o.input)},
      {"Metric", o.metric == DEPTH_EROSION ? "EROSION" : "MARCHING_PARABOLAS"},
      {"SquareRoot", o.root},
      {"EdgeIsBoundary", o.edge},
      {"DebugTestObject", o.debug}};
  std::string why;
  // This runs only after the map was written, so a failure here leaves the map file in place and
  // exits with the reason.
  if (!kova_cli::write_sidecar(written, {{label, unit, what}}, about, why))
    kova_cli::fail("the depth map was written, but not its sidecar: " + why);
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  parse(argc, argv, o);
  // This must come before voxdepthToFile, whose write of the output dataset is what -overwrite
  // governs.
  THD_set_overwrite(o.overwrite);
  char *written = nullptr;
  // A null output name lets the call choose the name itself; the epilogue gives the rule as the
  // input's folder and prefix plus the metric word. The name actually used comes back in written.
  const int rc = voxdepthToFile(o.input.c_str(), o.output.empty() ? nullptr : o.output.c_str(),
                                o.metric, o.root, o.edge, o.debug, &written);
  if (rc != 0) kova_cli::fail(std::string(explain(rc)) + " (code " + std::to_string(rc) + ")");
  // The name is copied before std::free releases the buffer that voxdepthToFile allocated. The
  // sidecar is then placed beside the file that was really written.
  const std::string path = written;
  std::free(written);
  write_sidecar(o, path);
  kova_cli::finish_stdout();
  return 0;
}
