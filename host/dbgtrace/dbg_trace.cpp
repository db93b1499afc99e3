// The routine trace: entry, status and exit lines, the call-depth record
// and the 32-line history ring.
#include "dbg_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
int DBG_stoff = 0;
int DBG_num = 1;
const char *DBG_rout[DBG_MAX_DEPTH] = {"main"};
int DBG_hist = 0;
int DBG_trace = 0;
FILE *DBG_fp = nullptr;
char **hist_status = nullptr;
int nhist_status = 0;
char last_status[DBG_LINE_MAX] = "";
}

namespace {

// Long enough for any depth marker a line can carry; deeper calls are
// drawn with this many characters at most.
constexpr int kMarkMax = 256;
char plus_marks[kMarkMax + 1];
char minus_marks[kMarkMax + 1];
char space_marks[kMarkMax + 1];

const char *marks(char *buf, char c) {
  if (buf[0] == '\0') std::memset(buf, c, kMarkMax);
  return buf;
}

int mark_count() { return DBG_num < 0 ? 0 : (DBG_num > kMarkMax ? kMarkMax : DBG_num); }

const char *rout_at(int depth) {
  if (depth < 0 || depth >= DBG_MAX_DEPTH || DBG_rout[depth] == nullptr) return "?";
  return DBG_rout[depth];
}

// Name of the caller of the routine at the current depth, or "none" at
// the outermost depth.
const char *caller_name() { return DBG_num > 1 ? rout_at(DBG_num - 2) : "none"; }

// Copies at most DBG_LINE_MAX - 1 bytes of `src`; longer texts are cut.
void copy_line(char *dst, const char *src) {
  size_t n = std::strlen(src);
  if (n > DBG_LINE_MAX - 1) n = DBG_LINE_MAX - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Prints (when asked) and records one formatted line.
void emit_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void emit_line(const char *fmt, ...) {
  if (!DBG_hist && DBG_trace < 2) return;
  char line[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (DBG_trace >= 2) {
    FILE *fp = DBG_fp ? DBG_fp : stdout;
    std::fprintf(fp, "%s\n", line);
    std::fflush(fp);
  }
  if (hist_status == nullptr && DBG_setup_hist_status() != 0) return;
  copy_line(hist_status[nhist_status], line);
  nhist_status = (nhist_status + 1) % DBG_HIST_LINES;
  hist_status[nhist_status][0] = '\0';
}

}  // namespace

extern "C" int DBG_setup_hist_status(void) {
  if (hist_status != nullptr) return 0;
  char **ring = static_cast<char **>(std::calloc(DBG_HIST_LINES, sizeof(char *)));
  char *lines = static_cast<char *>(std::calloc(DBG_HIST_LINES, DBG_LINE_MAX));
  if (ring == nullptr || lines == nullptr) {
    std::free(ring);
    std::free(lines);
    return -1;
  }
  for (int i = 0; i < DBG_HIST_LINES; ++i) ring[i] = lines + static_cast<size_t>(i) * DBG_LINE_MAX;
  hist_status = ring;
  nhist_status = 0;
  return 0;
}

extern "C" int QB_clock_time(void) {
  static struct timespec start;
  static bool started = false;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!started) {
    start = now;
    started = true;
  }
  long long ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
  return static_cast<int>(ms & 0x7fffffff);
}

extern "C" void DBG_enter(const char *name, const char *file, int line) {
  if (DBG_stoff) return;
  if (DBG_num >= 0 && DBG_num < DBG_MAX_DEPTH) DBG_rout[DBG_num] = name;
  ++DBG_num;
  int n = mark_count();
  emit_line("%*.*s%s [%d]: {ENTRY (file=%s line=%d) from %s {%d ms}", n, n, marks(plus_marks, '+'),
            name, DBG_num, file, line, caller_name(), QB_clock_time());
  last_status[0] = '\0';
}

extern "C" void DBG_status(const char *text) {
  if (DBG_stoff) return;
  if (text == nullptr) text = "";
  int n = mark_count();
  emit_line("%*.*s%s -- %.1666s {%d ms}", n, n, marks(space_marks, ' '), rout_at(DBG_num - 1), text,
            QB_clock_time());
  copy_line(last_status, text);
}

extern "C" void DBG_leave(const char *file, int line) {
  if (DBG_stoff) return;
  int n = mark_count();
  emit_line("%*.*s%s [%d]: EXIT} (file=%s line=%d) to %s {%d ms}", n, n, marks(minus_marks, '-'),
            rout_at(DBG_num - 1), DBG_num, file, line, caller_name(), QB_clock_time());
  if (DBG_num > 1) --DBG_num;
  last_status[0] = '\0';
}
