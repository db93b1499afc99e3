// grafplot: plot the columns of a numeric text file as lines in a labelled
// frame, written as PostScript (or PNG through Ghostscript).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "columns.h"
#include "kova_outfile.h"
#include "libgraf.h"

extern char **environ;

namespace {

const char kUsage[] =
    "Usage: grafplot [options] [FILE]\n"
    "Plots the columns of FILE (standard input when FILE is missing or \"-\")\n"
    "as lines against the row number, in a labelled frame.  FILE holds numbers\n"
    "separated by blanks or commas, the same count on every line; empty lines\n"
    "and lines starting with '#' are skipped.\n"
    "\n";

const char kEpilogue[] =
    "\n"
    "Exit status: 0 on success, 1 on any error (message on standard error).\n";

const char *const kDefaultColours[] = {"black",  "red",        "blue",     "ForestGreen",
                                       "orange", "DarkViolet", "DarkCyan", "brown"};

struct Options {
  const char *input = "-";
  const char *output = nullptr;
  std::string title, xlabel, ylabel;
  bool xcolumn = false, logx = false, logy = false;
  double x0 = 0.0, dx = 1.0;
  bool have_ymin = false, have_ymax = false;
  double ymin = 0.0, ymax = 0.0;
  std::vector<std::string> colours;
  std::vector<std::string> legend;  // one name per plotted column
  std::vector<std::string> styles;  // line, points or both, per column
  double thick = 0.0, aspect = 1.3;
  int dpi = 100;
};

using grafplot::Table;

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char line[1024];
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  kova_cli::report(line);
}

// ------------------------------ command line ------------------------------

std::vector<std::string> split_list(const std::string &s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    parts.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

kova_cli::Spec spec(Options *o) {
  using kova_cli::Option;
  using kova_cli::to_double;
  kova_cli::Spec p("grafplot", kUsage, kEpilogue, 19);
  p.options = {
      Option{"-o", "NAME",
             "write to NAME (default: PostScript on standard output).\n"
             "A NAME ending in .png is rendered by Ghostscript (gs).\n"
             "An existing NAME is replaced only once the new file is\n"
             "complete.",
             [o](char **v) {
               if (!*v[0]) kova_cli::fail("option -o needs a file name");
               o->output = v[0];
             }},
      Option{"-x", "", "the first column holds the x values", [o](char **) { o->xcolumn = true; }},
      Option{"-x0", "X", "x of row 0 (default 0)",
             [o](char **v) { o->x0 = to_double("-x0", v[0], -HUGE_VAL, HUGE_VAL); }},
      Option{"-dx", "D", "x of row i is X + D*i (default 1; not 0)",
             [o](char **v) {
               o->dx = to_double("-dx", v[0], -HUGE_VAL, HUGE_VAL);
               if (o->dx == 0.0) kova_cli::fail("option -dx: 0 is out of range (not 0)");
             }},
      Option{"-title", "TEXT", "title above the frame", [o](char **v) { o->title = v[0]; }},
      Option{"-xlabel", "TEXT", "title of the x axis", [o](char **v) { o->xlabel = v[0]; }},
      Option{"-ylabel", "TEXT",
             "title of the y axis (texts may hold ^{superscripts}\n"
             "and _{subscripts})",
             [o](char **v) { o->ylabel = v[0]; }},
      Option{"-logx", "", "logarithmic x axis (every value on it must be positive)",
             [o](char **) { o->logx = true; }},
      Option{"-logy", "", "logarithmic y axis", [o](char **) { o->logy = true; }},
      Option{"-ymin", "Y", "fixed lower end of the y axis",
             [o](char **v) {
               o->ymin = to_double("-ymin", v[0], -HUGE_VAL, HUGE_VAL), o->have_ymin = true;
             }},
      Option{"-ymax", "Y", "fixed upper end of the y axis",
             [o](char **v) {
               o->ymax = to_double("-ymax", v[0], -HUGE_VAL, HUGE_VAL), o->have_ymax = true;
             }},
      Option{"-colors", "LIST",
             "line colours, comma-separated: names, #rgb, #rrggbb or\n"
             "RGB:r/g/b (default: black,red,blue,ForestGreen,...)",
             [o](char **v) { o->colours = split_list(v[0]); }},
      Option{"-legend", "LIST",
             "names of the plotted columns, comma-separated, shown with\n"
             "their line and marker in the upper right of the frame",
             [o](char **v) { o->legend = split_list(v[0]); }},
      Option{"-style", "LIST",
             "how each column is drawn, comma-separated: line, points\n"
             "(a marker at each point: square, plus, cross, diamond,\n"
             "triangle, circle in turn) or both; missing entries are\n"
             "line (default: line)",
             [o](char **v) {
               o->styles = split_list(v[0]);
               for (const std::string &st : o->styles)
                 if (st != "line" && st != "points" && st != "both")
                   kova_cli::fail("option -style: '" + st + "' is not line, points or both");
             }},
      Option{"-thick", "W",
             "line width in thousandths of the plot height, 0 to 100\n"
             "(default 0: the thinnest line)",
             [o](char **v) { o->thick = to_double("-thick", v[0], 0, 100); }},
      Option{"-aspect", "A", "plot width over height, 0.5 to 1.4 (default 1.3)",
             [o](char **v) { o->aspect = to_double("-aspect", v[0], 0.5, 1.4); }},
      Option{
          "-dpi", "N", "PNG resolution, 20 to 1200 (default 100)",
          [o](char **v) { o->dpi = static_cast<int>(kova_cli::to_long("-dpi", v[0], 20, 1200)); }},
  };
  bool have_file = false;
  p.other = [o, have_file](const char *arg) mutable {
    if (arg[0] == '-' && arg[1] != '\0') kova_cli::unknown_option(arg);
    if (have_file)
      kova_cli::fail(std::string("more than one input file (") + kova_cli::quoted(arg) + ")");
    o->input = arg;
    have_file = true;
    return true;
  };
  return p;
}

void parse_args(int argc, char **argv, Options *o) { kova_cli::Parser(spec(o)).parse(argc, argv); }

// -------------------------------- input --------------------------------

// Reads the whole input into *t, a large block at a time.
bool read_table(const char *path, Table *t) {
  const bool from_stdin = strcmp(path, "-") == 0;
  const char *shown = from_stdin ? "standard input" : path;
  const int fd = from_stdin ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    say("cannot read '%s': %s", path, strerror(errno));
    return false;
  }
  struct stat st;
  const size_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? (size_t)st.st_size : 0;
  grafplot::ColumnReader reader(t, shown);
  std::vector<char> block(1 << 20);
  size_t total = 0;
  bool ok = true, estimated = false;
  for (;;) {
    const ssize_t got = read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      say("error reading %s: %s", shown, strerror(errno));
      ok = false;
      break;
    }
    if (got == 0) break;
    total += (size_t)got;
    if (!reader.add(block.data(), (size_t)got)) break;
    if (!estimated && size > total) {
      reader.expect(size - total);  // room for the rest, from this block's lines
      estimated = true;
    }
  }
  if (ok && !reader.finish()) {
    say("%s", reader.error().c_str());
    ok = false;
  }
  if (!from_stdin) close(fd);
  return ok;
}

// ------------------------------- ranges -------------------------------

struct Axis {
  double lo = 0, hi = 1;    // ends of the axis (user values)
  long nmaj = 1, nmin = 1;  // divisions
  bool log = false;
};

// A linear axis over [lo, hi] with round ends: steps of 1, 2 or 5 times a
// power of ten, about five of them.
Axis linear_axis(double lo, double hi) {
  if (lo == hi) {
    const double pad = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
    lo -= pad;
    hi += pad;
  }
  const double rough = (hi - lo) / 5.0;
  const double p = std::pow(10.0, std::floor(std::log10(rough)));
  const double m = rough / p;
  const double mant = m < 1.5 ? 1.0 : (m < 3.5 ? 2.0 : (m < 7.5 ? 5.0 : 10.0));
  const double step = mant * p;
  Axis a;
  a.lo = std::floor(lo / step + 1e-9) * step;
  a.hi = std::ceil(hi / step - 1e-9) * step;
  a.nmaj = std::lround((a.hi - a.lo) / step);
  a.nmin = mant == 2.0 ? 4 : 5;
  return a;
}

// A logarithmic axis over whole decades around [lo, hi] (both positive).
Axis log_axis(double lo, double hi) {
  Axis a;
  a.log = true;
  double d1 = std::floor(std::log10(lo) + 1e-9), d2 = std::ceil(std::log10(hi) - 1e-9);
  if (d2 <= d1) d2 = d1 + 1;
  a.lo = std::pow(10.0, d1);
  a.hi = std::pow(10.0, d2);
  a.nmaj = (long)(d2 - d1);
  a.nmin = 1;
  return a;
}

const double kFloatLimit = 1e37;  // values must fit single precision, with room

bool check_values(const std::vector<double> &v, const std::vector<long> &lines, bool log,
                  const char *axis) {
  for (size_t i = 0; i < v.size(); i++) {
    if (std::fabs(v[i]) > kFloatLimit) {
      say("line %ld: %g is too large to plot", lines[i], v[i]);
      return false;
    }
    if (log && !(v[i] >= 1e-30)) {
      say("line %ld: %g cannot go on the logarithmic %s axis (values must be 1e-30 or more)",
          lines[i], v[i], axis);
      return false;
    }
  }
  return true;
}

// ------------------------------- output -------------------------------

bool ends_with_png(const std::string &name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char &c : tail) c = (char)tolower((unsigned char)c);
  return tail == ".png";
}

bool write_postscript(const memplot *plot, const std::string &name, const std::string &shown) {
  memplot_to_postscript(name.c_str(), plot);
  if (ps_status() != 0) {
    const int err = ps_error();
    say("writing '%s' failed: %s", shown.c_str(), err ? strerror(err) : "unknown error");
    return false;
  }
  return true;
}

// Waits for the helper process; its exit status, or 128 + signal, or -1.
int wait_for(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The supersampling factor for a PNG resolution: 4, less where the drawn
// resolution would pass 1200 dpi.
int supersampling(int dpi) { return std::max(1, std::min(4, 1200 / dpi)); }

// PostScript that keeps every line at least one pixel of the PNG wide (the
// plot's thinnest lines are 1/4096 of its height), so that thin lines stay
// solid after the averaging.  The plot's unit is 504/4096 points.
std::string thinnest_line(int dpi) {
  char text[160];
  snprintf(text, sizeof text,
           "/setlinewidth { dup %.6f lt { pop %.6f } if //setlinewidth } bind def",
           72.0 * 4096.0 / (504.0 * dpi), 72.0 * 4096.0 / (504.0 * dpi));
  return text;
}

// The Ghostscript program: the first executable `gs` in the absolute
// folders of PATH, looked up once.  An empty or relative entry of PATH
// names the current folder (or one below it) and is skipped, so a `gs`
// planted where the user stands never runs.  Empty when there is none.
const std::string &ghostscript() {
  static const std::string found = [] {
    const char *path = getenv("PATH");
    std::string rest = path ? path : "";
    size_t at = 0;
    while (at <= rest.size()) {
      size_t colon = rest.find(':', at);
      if (colon == std::string::npos) colon = rest.size();
      const std::string folder = rest.substr(at, colon - at);
      at = colon + 1;
      if (folder.empty() || folder[0] != '/') continue;
      const std::string file = folder + "/gs";
      struct stat st;
      if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
        return file;
    }
    return std::string();
  }();
  return found;
}

// Renders the PostScript read from `ps_fd` as PNG into `png_fd`, turned
// upright.  Ghostscript sees no file name: it reads standard input and
// writes standard output, so no character of the user's path can reach it
// as a device or a pipe.
bool render_png(int ps_fd, int png_fd, const Options &o, const std::string &shown) {
  // The page holds the plot turned a quarter: its height spans 504 points
  // from x = 36 and its width runs up from y = 36.
  const long width = std::lround(72.0 + 504.0 * o.aspect), height = 576;
  // Smooth edges by drawing at `scale` times the resolution and averaging
  // each scale-by-scale block of pixels: the result depends only on the
  // area the strokes cover, not on how the lines are cut into segments.
  const int scale = supersampling(o.dpi);
  const std::string args[] = {"gs",
                              "-q",
                              "-dSAFER",
                              "-dBATCH",
                              "-dNOPAUSE",
                              "-sDEVICE=png16m",
                              "-r" + std::to_string(o.dpi * scale),
                              "-dDownScaleFactor=" + std::to_string(scale),
                              "-dDEVICEWIDTHPOINTS=" + std::to_string(width),
                              "-dDEVICEHEIGHTPOINTS=" + std::to_string(height),
                              "-dFIXEDMEDIA",
                              "-sOutputFile=-",
                              "-sstdout=%stderr",
                              "-c",
                              "<< /BeginPage { pop 0 " + std::to_string(height) +
                                  " translate -90 rotate } >> setpagedevice " +
                                  thinnest_line(o.dpi),
                              "-_"};
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string &gs = ghostscript();
  if (gs.empty()) {
    say("cannot run Ghostscript for '%s': no gs in the absolute folders of PATH", shown.c_str());
    return false;
  }
  if (lseek(ps_fd, 0, SEEK_SET) != 0) {
    say("cannot read back the plot for '%s': %s", shown.c_str(), strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_adddup2(&io, ps_fd, 0);
  posix_spawn_file_actions_adddup2(&io, png_fd, 1);
  pid_t pid;
  int err;
  {
    sigset_t old;  // Ghostscript is registered before any signal lands
    KOVA_outfile_hold_signals(&old);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &old);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    err = posix_spawn(&pid, gs.c_str(), &io, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err == 0) KOVA_outfile_set_helper(pid);
    KOVA_outfile_release_signals(&old);
  }
  posix_spawn_file_actions_destroy(&io);
  if (err != 0) {
    say("cannot run Ghostscript (%s) for '%s': %s", gs.c_str(), shown.c_str(), strerror(err));
    return false;
  }
  const int status = wait_for(pid);
  KOVA_outfile_set_helper(0);
  if (status != 0) {
    say("Ghostscript could not render '%s' (status %d)", shown.c_str(), status);
    return false;
  }
  struct stat st;
  if (fstat(png_fd, &st) != 0 || st.st_size == 0) {
    say("Ghostscript wrote no picture for '%s'", shown.c_str());
    return false;
  }
  return true;
}

// A temporary beside the output file (kova_outfile.h), removed unless
// committed: closed and renamed into place.
struct Temp {
  char name[PATH_MAX] = "";
  int fd = -1;
  Temp() = default;
  Temp(const Temp &) = delete;
  Temp &operator=(const Temp &) = delete;
  ~Temp() {
    if (fd >= 0) close(fd);
    KOVA_outfile_discard(name, 1);
  }
  bool open(const std::string &target) {
    fd = KOVA_outfile_temp(target.c_str(), ".", name, sizeof name);
    if (fd < 0) name[0] = '\0';
    return fd >= 0;
  }
  // False with errno set when closing or renaming fails.
  bool commit(const std::string &target) {
    const int closed = close(fd);
    fd = -1;
    if (closed != 0) return false;
    const bool ok = KOVA_outfile_commit(name, target.c_str()) == 0;
    name[0] = '\0';  // in place, or removed by the failed commit
    return ok;
  }
};

// Writes the plot to o.output (or standard output).  A file is built as a
// temporary beside the target and renamed into place once complete.
bool write_output(const memplot *plot, const Options &o) {
  if (!o.output) return write_postscript(plot, "-", "standard output");
  const std::string target = o.output;
  if (const char *kind = KOVA_outfile_refusal(target.c_str())) {
    say("will not write '%s': it is %s, not a regular file", target.c_str(), kind);
    return false;
  }
  Temp ps, png;
  if (!ps.open(target)) {
    say("cannot write '%s': %s", target.c_str(), strerror(errno));
    return false;
  }
  bool ok = write_postscript(plot, ps.name, target);
  Temp *done = &ps;
  if (ok && ends_with_png(target)) {
    if (!png.open(target)) {
      say("cannot write '%s': %s", target.c_str(), strerror(errno));
      return false;
    }
    ok = render_png(ps.fd, png.fd, o, target);
    done = &png;
  }
  if (ok && !done->commit(target)) {
    say("cannot write '%s': %s", target.c_str(), strerror(errno));
    ok = false;
  }
  return ok;
}

// -------------------------------- plot --------------------------------

struct Rgb {
  float r, g, b;
};

// A "#" colour must hold exactly three or six hexadecimal digits; the
// library would read a shorter or garbled one as some other colour.
bool well_formed_hash(const std::string &c) {
  if (c.empty() || c[0] != '#') return true;
  const size_t digits = c.size() - 1;
  return (digits == 3 || digits == 6) &&
         c.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
}

// The colour of a -colors entry; false with a message for an unknown one.
bool colour_of(const std::string &c, Rgb *v) {
  if (!well_formed_hash(c) || find_color_name(c.c_str(), &v->r, &v->g, &v->b) < 0) {
    say("unknown colour '%s' (use a name, #rgb, #rrggbb or RGB:r/g/b)", c.c_str());
    return false;
  }
  return true;
}

void draw_line(const std::vector<double> &x, const std::vector<double> &y) {
  graf_real fx = (graf_real)x[0], fy = (graf_real)y[0];
  frstpt_(&fx, &fy);
  if (x.size() == 1) {  // a lone point: a dot where the pen now is
    graf_real px = graf_state()->penx, py = graf_state()->peny;
    phdot_(&px, &py);
    return;
  }
  for (size_t i = 1; i < x.size(); i++) {
    graf_real px = (graf_real)x[i], py = (graf_real)y[i];
    zzphys_(&px, &py);
    zzline_(&graf_state()->penx, &graf_state()->peny, &px, &py);
  }
}

// Marker shapes, as closed or open strokes on a unit square centred on the
// point: square, plus, cross, diamond, triangle, circle (an octagon).
struct Stroke {
  float x1, y1, x2, y2;
};
const std::vector<std::vector<Stroke>> &marker_shapes() {
  static const std::vector<std::vector<Stroke>> shapes = [] {
    std::vector<std::vector<Stroke>> s = {
        {{-1, -1, 1, -1}, {1, -1, 1, 1}, {1, 1, -1, 1}, {-1, 1, -1, -1}},
        {{-1, 0, 1, 0}, {0, -1, 0, 1}},
        {{-1, -1, 1, 1}, {-1, 1, 1, -1}},
        {{0, -1, 1, 0}, {1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}},
        {{-1, -0.8f, 1, -0.8f}, {1, -0.8f, 0, 1}, {0, 1, -1, -0.8f}},
    };
    std::vector<Stroke> circle;
    for (int k = 0; k < 8; k++) {
      const double a1 = M_PI / 8 + k * M_PI / 4, a2 = a1 + M_PI / 4;
      circle.push_back(
          {(float)std::cos(a1), (float)std::sin(a1), (float)std::cos(a2), (float)std::sin(a2)});
    }
    s.push_back(circle);
    return s;
  }();
  return shapes;
}

const graf_real kMarkerHalf = 0.006f;  // half a marker's width, physical units

// Draws marker `shape` centred on the physical point (px, py).
void draw_marker(size_t shape, graf_real px, graf_real py) {
  for (const Stroke &k : marker_shapes()[shape % marker_shapes().size()]) {
    graf_real x1 = px + kMarkerHalf * k.x1, y1 = py + kMarkerHalf * k.y1;
    graf_real x2 = px + kMarkerHalf * k.x2, y2 = py + kMarkerHalf * k.y2;
    zzline_(&x1, &y1, &x2, &y2);
  }
}

void draw_markers(const std::vector<double> &x, const std::vector<double> &y, size_t shape) {
  for (size_t i = 0; i < x.size(); i++) {
    graf_real px = (graf_real)x[i], py = (graf_real)y[i];
    zzphys_(&px, &py);
    draw_marker(shape, px, py);
  }
}

std::string style_of(const Options &o, size_t column) {
  return column < o.styles.size() ? o.styles[column] : "line";
}

// The legend in the upper right corner of the frame (x2, y2): per named
// column a short sample of its line or marker and its name.
void draw_legend(const Options &o, const std::vector<Rgb> &rgbs, graf_real x2, graf_real y2) {
  size_t longest = 0;
  for (const std::string &name : o.legend) longest = std::max(longest, name.size());
  const graf_real advance = 12.0f / 1000.0f * (graf_state()->pgxhi - graf_state()->pgxlo);
  const graf_real sample = 0.05f, gap = 0.015f;
  const graf_real left = x2 - 0.02f - sample - gap - advance * (graf_real)longest;
  for (size_t c = 0; c < o.legend.size(); c++) {
    if (o.legend[c].empty()) continue;
    const graf_real y = y2 - 0.03f - 0.035f * (graf_real)c;
    const Rgb &v = rgbs[c % rgbs.size()];
    mplot_colour(v.r, v.g, v.b);
    const std::string style = style_of(o, c);
    if (style != "points") {
      graf_real xa = left, xb = left + sample, ya = y, yb = y;
      zzline_(&xa, &ya, &xb, &yb);
    }
    if (style != "line") draw_marker(c, left + sample / 2.0f, y);
    mplot_colour(0, 0, 0);
    grafkit_pwritf_phys(left + sample + gap, y, o.legend[c].c_str(), 12, 0, -1);
  }
}

int plot(const Options &o, const Table &t) {
  const size_t ncol = t.ncol;
  if (o.xcolumn && ncol < 2) {
    say("-x needs at least two columns; the input has %zu", ncol);
    return 1;
  }
  const size_t first_y = o.xcolumn ? 1 : 0, nrow = t.rows();
  std::vector<double> x(nrow);
  std::vector<std::vector<double>> ys(ncol - first_y, std::vector<double>(nrow));
  for (size_t i = 0; i < nrow; i++) {
    x[i] = o.xcolumn ? t.at(i, 0) : o.x0 + o.dx * (double)i;
    for (size_t c = first_y; c < ncol; c++) ys[c - first_y][i] = t.at(i, c);
  }
  if (!check_values(x, t.line_of_row, o.logx, "x")) return 1;
  for (const auto &y : ys)
    if (!check_values(y, t.line_of_row, o.logy, "y")) return 1;
  std::vector<std::string> colours = o.colours;
  if (colours.empty()) colours.assign(std::begin(kDefaultColours), std::end(kDefaultColours));
  if (o.legend.size() > ys.size()) {
    say("-legend names %zu columns; the input has %zu to plot", o.legend.size(), ys.size());
    return 1;
  }
  if (o.styles.size() > ys.size()) {
    say("-style names %zu columns; the input has %zu to plot", o.styles.size(), ys.size());
    return 1;
  }
  std::vector<Rgb> rgbs;
  for (const std::string &c : colours) {
    Rgb v{};
    if (!colour_of(c, &v)) return 1;
    rgbs.push_back(v);
  }

  double xlo = x[0], xhi = x[0], ylo = ys[0][0], yhi = ys[0][0];
  for (double v : x) xlo = std::min(xlo, v), xhi = std::max(xhi, v);
  for (const auto &y : ys)
    for (double v : y) ylo = std::min(ylo, v), yhi = std::max(yhi, v);
  if (o.have_ymin) ylo = o.ymin;
  if (o.have_ymax) yhi = o.ymax;
  if (!(ylo < yhi) && (o.have_ymin || o.have_ymax)) {
    say("-ymin must be below -ymax and the data's other end");
    return 1;
  }
  if (o.logy && !(ylo > 0.0)) {
    say("-ymin must be positive on a logarithmic y axis");
    return 1;
  }
  Axis ax = o.logx ? log_axis(xlo, xhi) : linear_axis(xlo, xhi);
  Axis ay = o.logy ? log_axis(ylo, yhi) : linear_axis(ylo, yhi);
  // The asked ends stay as they are.
  if (o.have_ymin && !o.logy) ay.lo = ylo;
  if (o.have_ymax && !o.logy) ay.hi = yhi;

  memplot *mp = mplot_create((float)o.aspect);
  if (!mp) {
    say("out of memory");
    return 1;
  }
  const graf_real aspect = (graf_real)o.aspect;
  memplt_(&aspect);
  const graf_real fx1 = 0.16f, fx2 = aspect - 0.04f, fy1 = 0.12f, fy2 = 0.90f;
  const graf_real ux1 = (graf_real)ax.lo, ux2 = (graf_real)ax.hi;
  const graf_real uy1 = (graf_real)ay.lo, uy2 = (graf_real)ay.hi;
  const graf_int ltype = 1 + (o.logy ? 1 : 0) + (o.logx ? 2 : 0);
  if (setmap_(&fx1, &fx2, &fy1, &fy2, &ux1, &ux2, &uy1, &uy2, &ltype) != 0) {
    say("the data's range cannot be mapped in single precision");
    mplot_free(mp);
    return 1;
  }
  mplot_colour(0, 0, 0);
  mplot_width(0);
  grafkit_tick4(10, 5, 10, 5);
  grafkit_labmod(10, 10);
  grafkit_perimm((int)ax.nmaj, (int)ax.nmin, (int)ay.nmaj, (int)ay.nmin, 1);
  const graf_real mid = (fx1 + fx2) / 2.0f;
  if (!o.title.empty()) grafkit_pwritf_phys(mid, 0.95f, o.title.c_str(), 16, 0, 0);
  if (!o.xlabel.empty()) grafkit_pwritf_phys(mid, 0.035f, o.xlabel.c_str(), 12, 0, 0);
  if (!o.ylabel.empty())
    grafkit_pwritf_phys(0.035f, (fy1 + fy2) / 2.0f, o.ylabel.c_str(), 12, 90, 0);

  setclp_(&fx1, &fx2, &fy1, &fy2);
  mplot_width((float)(o.thick / 1000.0));
  for (size_t c = 0; c < ys.size(); c++) {
    const Rgb &v = rgbs[c % rgbs.size()];
    mplot_colour(v.r, v.g, v.b);
    const std::string style = style_of(o, c);
    if (style != "points") draw_line(x, ys[c]);
    if (style != "line") draw_markers(x, ys[c], c);
  }
  mplot_width(0);
  if (!o.legend.empty()) draw_legend(o, rgbs, fx2, fy2);
  const graf_real zero = 0.0f, one = 1.0f;
  setclp_(&zero, &aspect, &zero, &one);

  int status = 0;
  if (mplot_lost(mp) > 0) {
    say("out of memory: %d lines of the plot were lost", mplot_lost(mp));
    status = 1;
  } else if (!write_output(mp, o)) {
    status = 1;
  }
  mplot_free(mp);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    Options o;
    parse_args(argc, argv, &o);
    Table t;
    if (!read_table(o.input, &t)) return 1;
    return plot(o, t);
  } catch (const std::bad_alloc &) {
    say("out of memory");
    return 1;
  }
}
