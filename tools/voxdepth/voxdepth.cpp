// voxdepth -- depth map of a labelled or mask dataset.
//
//   voxdepth -i INPUT [-o OUTPUT] [-m MARCHING_PARABOLAS|EROSION]
//            [-s] [-e] [-d] [-noedge] [-overwrite]
//
// The flag letters may also be given together ("-sd").  -noedge turns the
// edge rule off; -overwrite lets an existing output dataset be replaced.
// Exit status 0 on success, 1 on bad arguments or failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libvolcore.h"
#include "thd_dataset.h"

namespace {

struct Options {
  std::string input, output;
  int metric = DEPTH_MARCHING_PARABOLAS;
  bool root = false, edge = true, debug = false, overwrite = false, have_output = false;
};

int bad_usage(const char *fmt, const char *what) {
  std::fprintf(stderr, fmt, what);
  usage();
  return 1;
}

// Flag letters s, e, d (alone or together); false for any other letter.
bool take_flags(const char *arg, Options &o) {
  if (arg[0] != '-' || arg[1] == '\0') return false;
  for (const char *c = arg + 1; *c; ++c) {
    switch (*c) {
      case 's': o.root = true; break;
      case 'e': o.edge = true; break;
      case 'd': o.debug = true; break;
      default: return false;
    }
  }
  return true;
}

// Parse argv; returns -1 to go on, otherwise the exit status.
int parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const bool has_value = i + 1 < argc;
    if (!std::strcmp(a, "-help") || !std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      usage();
      return 0;
    } else if (!std::strcmp(a, "-i") || !std::strcmp(a, "-o") || !std::strcmp(a, "-m")) {
      if (!has_value) return bad_usage("** voxdepth: option %s needs a value\n", a);
      const char *v = argv[++i];
      if (a[1] == 'i') {
        o.input = v;
      } else if (a[1] == 'o') {
        o.output = v;
        o.have_output = true;
      } else if (!std::strcmp(v, "MARCHING_PARABOLAS")) {
        o.metric = DEPTH_MARCHING_PARABOLAS;
      } else if (!std::strcmp(v, "EROSION")) {
        o.metric = DEPTH_EROSION;
      } else {
        return bad_usage("** voxdepth: unknown metric '%s'\n", v);
      }
    } else if (!std::strcmp(a, "-noedge")) {
      o.edge = false;
    } else if (!std::strcmp(a, "-overwrite")) {
      o.overwrite = true;
    } else if (!take_flags(a, o)) {
      return bad_usage("** voxdepth: unknown argument '%s'\n", a);
    }
  }
  if (o.input.empty()) return bad_usage("%s", "** voxdepth: no input dataset (-i) given\n");
  if (o.have_output && o.output.empty()) {
    std::fprintf(stderr, "** voxdepth: the output name given with -o is empty\n");
    return 1;
  }
  if (!o.output.empty() && o.output.find('/') == std::string::npos) {
    o.output = "./" + o.output;  // a bare name goes to the current folder
  }
  return -1;
}

const char *explain(int rc) {
  switch (rc) {
    case DEPTH_ERR_MEMORY: return "not enough memory";
    case DEPTH_ERR_OPEN: return "the input dataset cannot be read";
    case DEPTH_ERR_METRIC: return "unknown metric";
    case DEPTH_ERR_WRITE: return "the output dataset was not written";
    case DEPTH_ERR_GRID: return "the grid is too small (needs nx >= 2, ny >= 2, nz >= 1)";
    case DEPTH_ERR_NOT_BYTES: return "the erosion metric needs an unsigned-byte mask";
    case DEPTH_ERR_VOXSIZE:
      return "the input's voxel sizes must be finite and positive, and neither so small nor so "
             "large that squared distances leave single precision";
    default: return "failed";
  }
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  int status = parse(argc, argv, o);
  if (status >= 0) return status;
  THD_set_overwrite(o.overwrite);
  char *in = strdup(o.input.c_str());
  char *out = o.output.empty() ? nullptr : strdup(o.output.c_str());
  if (in == nullptr || (!o.output.empty() && out == nullptr)) {
    std::fprintf(stderr, "** voxdepth: not enough memory\n");
    std::free(in);
    return 1;
  }
  int rc = getVoxdepths(in, out, o.metric, o.root, o.edge, o.debug);
  if (rc != 0) {
    // The names were released by getVoxdepths.
    std::fprintf(stderr, "** voxdepth: %s (code %d)\n", explain(rc), rc);
    return 1;
  }
  std::free(in);
  std::free(out);
  if (std::fflush(stdout) != 0) return 1;
  return 0;
}
