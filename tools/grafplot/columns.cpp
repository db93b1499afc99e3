// The column reader of grafplot; see columns.h.
#include "columns.h"

#include <errno.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace grafplot {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; }

const char *skip_separators(const char *p, const char *end) {
  while (p < end && is_separator(*p)) p++;
  return p;
}

const char *field_end(const char *p, const char *end) {
  while (p < end && !is_separator(*p)) p++;
  return p;
}

// A field for a message: at most 40 bytes, unprintable ones as '?'.
std::string shown_field(const char *p, const char *end) {
  std::string s(p, std::min<size_t>(end - p, 40));
  for (char &c : s)
    if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
  return s;
}

// The field [p, end) as a finite number.  The common forms go through
// std::from_chars (no locale, no copy); the rest (hexadecimal, values out
// of range or below the normal range, which are refused as strtod refuses
// them) through strtod on a terminated copy.
bool field_value(const char *p, const char *end, double *v) {
  const char *from = p;
  if (*from == '+' && end - from > 1 && from[1] != '-' && from[1] != '+') from++;
  const std::from_chars_result r = std::from_chars(from, end, *v);
  if (r.ec == std::errc() && r.ptr == end && (std::isnormal(*v) || *v == 0.0)) return true;
  const std::string copy(p, end);
  if (copy.find('\0') != std::string::npos) return false;
  char *stop;
  errno = 0;
  *v = strtod(copy.c_str(), &stop);
  return stop == copy.c_str() + copy.size() && stop != copy.c_str() && errno == 0 &&
         std::isfinite(*v);
}

// Finds line ends in one block: the first CR or LF from a place on.  The
// next LF is remembered, so text whose lines end with CR alone is not
// searched to the block's end for every line.
class LineEnds {
 public:
  explicit LineEnds(const char *end) : end_(end) {}
  const char *from(const char *p) {
    if (lf_ == nullptr || lf_ < p) {
      lf_ = static_cast<const char *>(memchr(p, '\n', end_ - p));
      if (!lf_) lf_ = end_;
    }
    const char *cr = static_cast<const char *>(memchr(p, '\r', lf_ - p));
    return cr ? cr : lf_;
  }

 private:
  const char *end_;
  const char *lf_ = nullptr;
};

}  // namespace

long parse_numbers(const char *begin, const char *end, std::vector<double> *values,
                   std::string *bad) {
  long count = 0;
  for (const char *p = skip_separators(begin, end); p < end; p = skip_separators(p, end)) {
    const char *stop = field_end(p, end);
    double v;
    if (!field_value(p, stop, &v)) {
      *bad = shown_field(p, stop);
      return -1;
    }
    values->push_back(v);
    count++;
    p = stop;
  }
  return count;
}

bool ColumnReader::fail(const std::string &why) {
  error_ = shown_ + ", line " + std::to_string(line_) + ": " + why;
  return false;
}

bool ColumnReader::take_line(const char *begin, const char *end) {
  line_++;
  bytes_ += end - begin + 1;
  const char *p = skip_separators(begin, end);
  if (p == end || *p == '#') return true;
  std::string bad;
  const long n = parse_numbers(p, end, &t_->values, &bad);
  if (n < 0) return fail("'" + bad + "' is not a number");
  if (t_->ncol == 0) t_->ncol = (size_t)n;
  if ((size_t)n != t_->ncol)
    return fail(std::to_string(n) + " numbers, but line " + std::to_string(t_->line_of_row[0]) +
                " has " + std::to_string(t_->ncol) + " (ragged input)");
  t_->line_of_row.push_back(line_);
  return true;
}

void ColumnReader::expect(size_t bytes) {
  if (t_->rows() == 0 || bytes_ == 0) return;
  const double rows_per_byte = (double)t_->rows() / (double)bytes_;
  const size_t more_rows = (size_t)(rows_per_byte * (double)bytes * 1.02) + 16;
  t_->line_of_row.reserve(t_->rows() + more_rows);
  t_->values.reserve(t_->values.size() + more_rows * t_->ncol);
}

bool ColumnReader::add(const char *data, size_t size) {
  if (!error_.empty()) return false;
  if (size == 0) return true;
  const char *end = data + size;
  const char *p = data;
  // The second half of a CR LF or LF CR pair that the last block cut.
  if (pair_ != '\0' && *p == pair_) p++;
  pair_ = '\0';
  LineEnds ends(end);
  while (p < end) {
    const char *stop = ends.from(p);
    if (stop == end) {
      partial_.append(p, end);
      break;
    }
    bool ok;
    if (!partial_.empty()) {
      partial_.append(p, stop);
      ok = take_line(partial_.data(), partial_.data() + partial_.size());
      partial_.clear();
    } else {
      ok = take_line(p, stop);
    }
    if (!ok) return false;
    // LF, CR, CR LF and LF CR each end one line.
    const char other = *stop == '\n' ? '\r' : '\n';
    p = stop + 1;
    if (p == end)
      pair_ = other;
    else if (*p == other)
      p++;
  }
  return true;
}

bool ColumnReader::finish() {
  if (!error_.empty()) return false;
  if (!partial_.empty()) {
    const std::string last = std::move(partial_);
    partial_.clear();
    if (!take_line(last.data(), last.data() + last.size())) return false;
  }
  if (t_->rows() == 0) {
    error_ = shown_ + " holds no numbers";
    return false;
  }
  return true;
}

}  // namespace grafplot
