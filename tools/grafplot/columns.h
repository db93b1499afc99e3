// The column reader of grafplot: numbers separated by blanks or commas,
// the same count on every line; empty lines and lines starting with '#'
// are skipped.  A line ends with LF, CR LF, LF CR or a lone CR, as the
// line reader of the text tools reads them.
#ifndef GRAFPLOT_COLUMNS_H
#define GRAFPLOT_COLUMNS_H

#include <cstddef>
#include <string>
#include <vector>

namespace grafplot {

// The numbers of the input, row by row.
struct Table {
  size_t ncol = 0;
  std::vector<double> values;     // ncol per row
  std::vector<long> line_of_row;  // input line of each row
  size_t rows() const { return line_of_row.size(); }
  double at(size_t row, size_t col) const { return values[row * ncol + col]; }
};

// Reads the input a block at a time into a table.  `shown` names the
// input in messages.  Feed it every byte with add(), then finish(); each
// returns false once the input is refused, with the reason in error().
class ColumnReader {
 public:
  ColumnReader(Table *table, std::string shown) : t_(table), shown_(std::move(shown)) {}
  // Room for about `bytes` more of input, from the length of the lines
  // read so far.
  void expect(size_t bytes);
  bool add(const char *data, size_t size);
  bool finish();
  const std::string &error() const { return error_; }

 private:
  bool take_line(const char *begin, const char *end);
  bool fail(const std::string &why);

  Table *t_;
  std::string shown_;
  std::string partial_;  // a line not yet ended
  char pair_ = '\0';     // the byte that would complete the last line end as a pair
  long line_ = 0;
  size_t bytes_ = 0;  // bytes of the lines taken
  std::string error_;
};

// Parses the numbers between begin and end (a line without its newline)
// onto *values and returns how many; -1 with *bad the offending field when
// one is not a finite number.
long parse_numbers(const char *begin, const char *end, std::vector<double> *values,
                   std::string *bad);

}  // namespace grafplot

#endif
