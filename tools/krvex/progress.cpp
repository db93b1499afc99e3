// progress.cpp -- the progress bar; see progress.h.
#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace krvex {

namespace {

// A monotonic clock, so changes to the wall clock do not disturb rates or redraw spacing.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// "1:02:03" or "2:03".
void format_duration(double seconds, char *out, size_t size) {
  // Rounds to the nearest second and clamps negatives to zero; e.g. 3725.6 gives 3726, shown as
  // 1:02:06.
  const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  if (s >= 3600)
    std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
}

}  // namespace

ProgressBar::ProgressBar(const char *what, int64_t total)
    : what_(what),
      total_(total),
      shown_(isatty(STDERR_FILENO) == 1 && total > 0),
      start_(now_seconds()) {}

void ProgressBar::update(int64_t done) {
  if (!shown_) return;
  const double t = now_seconds();
  // last_draw_ starts at -1, so the first update always draws; later ones within 0.2 s of the last
  // draw are dropped.
  if (last_draw_ >= 0.0 && t - last_draw_ < 0.2) return;
  last_draw_ = t;
  draw(done);
}

void ProgressBar::finish() {
  if (!shown_) return;
  draw(total_);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ProgressBar::draw(int64_t done) {
  const int width = 30;
  // Multiplied in int64 before dividing: 150 of 600 done gives 30*150/600 = 7 '#'.
  const int filled = static_cast<int>(width * done / total_);
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
  bar[width] = '\0';
  const double elapsed = now_seconds() - start_;
  const double rate = elapsed > 0 ? done / elapsed : 0.0;
  char left[32] = "--:--";
  // Time left is what remains divided by the mean rate so far; once done reaches total, the
  // elapsed time replaces it.
  if (rate > 0) format_duration((total_ - done) / rate, left, sizeof left);
  if (done >= total_) format_duration(elapsed, left, sizeof left);
  std::fprintf(stderr, "\r[%s] %lld/%lld %s  %.0f/s  %s %s ", bar, static_cast<long long>(done),
               static_cast<long long>(total_), what_, rate, left,
               done >= total_ ? "total" : "left");
  std::fflush(stderr);
}

}  // namespace krvex
