// Numeric text files ("1D" files): one row per line, numbers separated by
// white space or commas, '#' comment lines.
#include "mri_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_separator(char c) {
  // The newline is missing because read_line strips line ends; a CR inside a line counts as a
  // separator.
  return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\f' || c == '\v';
}

// Parse one line into `row`.  Returns false with `why` set on a bad token.
bool parse_row(const std::string &line, std::vector<float> &row, std::string &why) {
  // row is cleared first, so the caller may reuse the same vector for every line.
  row.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    while (i < n && is_separator(line[i])) ++i;
    if (i >= n) break;
    size_t j = i;
    while (j < n && !is_separator(line[j])) ++j;
    std::string token = line.substr(i, j - i);
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(token.c_str(), &end);
    // The whole token must convert; the NUL check catches a NUL byte read from the file, because
    // c_str() would end the string there and *end would look like a clean finish.
    if (end == token.c_str() || *end != '\0' || token.find('\0') != std::string::npos) {
      why = "not a number: '" + token.substr(0, 40) + "'";
      return false;
    }
    // Finite values beyond float range, such as 1e39, are rejected, while NaN and infinities pass
    // and convert unchanged.
    if (std::isfinite(v) && std::fabs(v) > FLT_MAX) {
      why = "number '" + token.substr(0, 40) + "' is out of single-precision range";
      return false;
    }
    row.push_back(static_cast<float>(v));
    i = j;
  }
  return true;
}

bool is_blank_or_comment(const std::string &line) {
  for (char c : line) {
    // The line is skipped when its first non-separator character is '#', so "  # note" is a
    // comment; an empty line is blank.
    if (c == '#') return true;
    if (!is_separator(c)) return false;
  }
  return true;
}

MRI_image *fail(const char *fname, long lineno, const std::string &why) {
  // A lineno of 0 marks an error that belongs to the whole file, so no line is named.
  if (lineno > 0)
    std::fprintf(stderr, "** mri_read_ascii: file '%s' line %ld: %s\n", fname, lineno, why.c_str());
  else
    std::fprintf(stderr, "** mri_read_ascii: file '%s': %s\n", fname, why.c_str());
  return nullptr;
}

// Read one line into `line` without its end: LF, CR-LF, a lone CR or LF-CR.
// Returns the character that ended it (EOF at end of input).
int read_line(FILE *fp, std::string &line) {
  line.clear();
  int c;
  while ((c = std::fgetc(fp)) != EOF && c != '\n' && c != '\r')
    line.push_back(static_cast<char>(c));
  if (c != EOF) {
    // Only the opposite character of a CR-LF or LF-CR pair is consumed, so "\n\n" still ends two
    // lines.
    const int pair = c == '\n' ? '\r' : '\n';
    int next = std::fgetc(fp);
    if (next != pair && next != EOF) std::ungetc(next, fp);
  }
  return c;
}

}  // namespace

extern "C" MRI_image *mri_read_ascii(const char *fname) {
  if (fname == nullptr || *fname == '\0') {
    std::fprintf(stderr, "** mri_read_ascii: no file name given\n");
    return nullptr;
  }
  FILE *fp = std::fopen(fname, "rb");
  // errno is read right after fopen fails, before any other call can change it.
  if (fp == nullptr) return fail(fname, 0, std::string("cannot open: ") + std::strerror(errno));
  struct stat st;
  // A folder is refused before reading; when fstat fails, reading goes ahead.
  if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(fp);
    return fail(fname, 0, "is a folder, not a file");
  }

  std::vector<float> values, row;
  std::string line, why;
  long lineno = 0, ncols = -1, nrows = 0;
  bool ok = true;
  int c = 0;
  while (ok && c != EOF) {
    c = read_line(fp, line);
    // A last line without an end is still counted when it is non-empty, but reaching EOF right
    // after a line end adds no line.
    if (c == EOF && line.empty()) break;
    ++lineno;
    if (is_blank_or_comment(line)) continue;
    if (!parse_row(line, row, why)) {
      ok = false;
      break;
    }
    // The first data row fixes the column count that every later row must match.
    if (ncols < 0) ncols = static_cast<long>(row.size());
    if (static_cast<long>(row.size()) != ncols) {
      why = "has " + std::to_string(row.size()) + " numbers where earlier rows have " +
            std::to_string(ncols);
      ok = false;
      break;
    }
    // The running total stays within INT_MAX so mri_new's voxel count cannot overflow.
    if (static_cast<long long>(values.size()) + ncols > INT_MAX) {
      why = "too many numbers";
      ok = false;
      break;
    }
    values.insert(values.end(), row.begin(), row.end());
    ++nrows;
  }
  const bool read_error = std::ferror(fp) != 0;
  // errno is saved before fclose, which may overwrite it.
  const int read_errno = errno;
  std::fclose(fp);
  // A parse error is reported with its line ahead of a read error, which has no line.
  if (!ok) return fail(fname, lineno, why);
  if (read_error) return fail(fname, 0, std::string("read error: ") + std::strerror(read_errno));
  if (nrows == 0) return fail(fname, 0, "holds no numbers");

  // values holds the rows one after another, so row r starts at r*ncols, matching voxel (x, y) at
  // x + nx*y.
  MRI_image *im = mri_new(static_cast<int>(ncols), static_cast<int>(nrows), MRI_KIND_FLOAT);
  if (im == nullptr) return fail(fname, 0, "out of memory");
  std::memcpy(im->im, values.data(), sizeof(float) * values.size());
  // The name copy is released by mri_free; if strdup fails, fname is simply NULL.
  im->fname = strdup(fname);
  return im;
}

extern "C" MRI_image *mri_read_1D(const char *fname) {
  MRI_image *rows = mri_read_ascii(fname);
  if (rows == nullptr) return nullptr;
  // rows always has voxels and nz 1, so the transpose fails only when memory runs out.
  MRI_image *cols = mri_transpose(rows);
  mri_free(rows);
  if (cols == nullptr) std::fprintf(stderr, "** mri_read_1D: out of memory for '%s'\n", fname);
  return cols;
}

extern "C" long mri_ascii_row_line(const char *fname, int row) {
  if (fname == nullptr || row < 0) return 0;
  FILE *fp = std::fopen(fname, "rb");
  if (fp == nullptr) return 0;
  std::string line;
  long lineno = 0, found = 0;
  int rows_seen = 0, c = 0;
  // Lines are read and skipped exactly as mri_read_ascii does, so the numbers match its messages.
  while (found == 0 && c != EOF) {
    c = read_line(fp, line);
    if (c == EOF && line.empty()) break;
    ++lineno;
    if (is_blank_or_comment(line)) continue;
    // rows_seen counts data rows from 0, so row 0 is the first non-blank, non-comment line.
    if (rows_seen++ == row) found = lineno;
  }
  std::fclose(fp);
  return found;
}
