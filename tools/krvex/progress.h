// progress.h -- a one-line progress bar on standard error, shown only
// when standard error is a terminal.
#ifndef KOVA_KRVEX_PROGRESS_H
#define KOVA_KRVEX_PROGRESS_H

#include <cstdint>

namespace krvex {

class ProgressBar {
 public:
  // `what` names the items ("voxels"); `total` of them are to be done.
  ProgressBar(const char *what, int64_t total);
  // Redraw (at most a few times a second) with `done` items finished.
  void update(int64_t done);
  // Draw the final state and end the line.
  void finish();
  bool shown() const { return shown_; }

 private:
  void draw(int64_t done);
  const char *what_;
  int64_t total_;
  bool shown_;
  double start_, last_draw_ = -1.0;
};

}  // namespace krvex

#endif
