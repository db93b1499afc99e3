// sidecar.cpp -- see sidecar.h.
#include "sidecar.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "kova_outfile.h"

namespace kova_cli {

namespace {

bool ends_with(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Length of the UTF-8 character starting at s[i] (1 to 4), or 0 when the
// bytes there are not one.
size_t utf8_length(const std::string &s, size_t i) {
  // The lead-byte ranges and the lo/hi bounds on the second byte refuse overlong forms (C0, C1, E0
  // 80-9F, F0 80-8F), surrogates (ED A0-BF) and code points past U+10FFFF (F4 90 and up, F5-FF).
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A character cut off by the end of the string counts as invalid.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

std::string quoted_text(const std::string &s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          const size_t n = utf8_length(s, i);
          if (n == 0) {
            // Only the one bad byte is replaced. The next byte is examined afresh, so "\xC3("
            // becomes U+FFFD followed by "(".
            out += "\xEF\xBF\xBD";  // U+FFFD for a stray byte
          } else {
            out.append(s, i, n);
            i += n;
            continue;
          }
        }
    }
    ++i;
  }
  return out + "\"";
}

std::string number_text(double x) {
  // JSON has no inf or NaN.
  if (!std::isfinite(x)) return "null";
  char buf[40];
  // Whole numbers below 1e15 print in full, so 3.0 prints as "3". The test x == 0.0 also holds for
  // -0.0, which therefore prints as "0". 1e20 fails the size test and prints as "1e+20".
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", x == 0.0 ? 0.0 : x);  // whole numbers in full
    return buf;
  }
  // Tries one digit more each time until the text reads back to the same double: 0.1 stops at one
  // digit. Seventeen digits always read back exactly for a double.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  return buf;
}

// Write all of `text` to fd; false on an error.
bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted by a signal is retried. A short write continues from where it stopped,
    // and a return of 0 is treated as a failure so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Put `text` in place at `path` through a temporary file beside it
// (kova_outfile.h): the earlier file stays as it was unless the whole
// text is written.
bool write_atomically(const std::string &path, const std::string &text, std::string &why) {
  if (const char *held = KOVA_outfile_refusal(path.c_str())) {
    why = "cannot write " + quoted(path) + ": its name is held by " + held;
    return false;
  }
  char temp[PATH_MAX];
  const int fd = KOVA_outfile_temp(path.c_str(), ".", temp, sizeof temp);
  if (fd < 0) {
    why = "cannot create a file beside " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  int err = 0;
  // errno is cleared so that a failure that leaves errno unset can be told apart and reported as
  // EIO.
  errno = 0;
  if (!write_all(fd, text))
    err = errno != 0 ? errno : EIO;
  else if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    err = errno;
  // A close error is recorded only when nothing failed before, so the first cause is the one
  // reported.
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    // On any error the temporary file is discarded, so no partial file is left beside the target.
    KOVA_outfile_discard(temp, 1);
    why = "cannot write " + quoted(path) + ": " + std::strerror(err);
    return false;
  }
  // The commit happens only after the data is written, synced and closed.
  if (KOVA_outfile_commit(temp, path.c_str()) != 0) {
    why = "cannot put " + quoted(path) + " in place: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

Json Json::array(std::vector<Json> items) {
  Json j;
  j.kind_ = kArray;
  j.items_ = std::move(items);
  return j;
}

Json Json::object(Members members) {
  Json j;
  j.kind_ = kObject;
  j.members_ = std::move(members);
  return j;
}

std::string Json::text(int indent) const {
  switch (kind_) {
    case kNull: return "null";
    case kBool: return bool_ ? "true" : "false";
    case kInteger: return std::to_string(integer_);
    case kNumber: return number_text(number_);
    case kText: return quoted_text(text_);
    case kArray: {
      if (items_.empty()) return "[]";
      // Arrays of plain values stay on one line; others take a line each.
      bool plain = true;
      // An array is plain when none of its items is an array or an object.
      for (const Json &i : items_) plain = plain && i.kind_ != kArray && i.kind_ != kObject;
      const std::string pad(static_cast<size_t>(indent + 2), ' ');
      std::string out = "[";
      for (size_t k = 0; k < items_.size(); ++k) {
        // Plain arrays put ", " between items; other arrays start each item on a new line at
        // indent + 2. For example, [1, 2] stays on one line, while an array of objects puts each
        // object on its own line.
        out += k ? (plain ? ", " : ",\n" + pad) : (plain ? "" : "\n" + pad);
        out += items_[k].text(indent + 2);
      }
      return out + (plain ? "]" : "\n" + std::string(static_cast<size_t>(indent), ' ') + "]");
    }
    case kObject: {
      // A non-empty object always puts each member on its own line, regardless of how simple its
      // values are.
      if (members_.empty()) return "{}";
      const std::string pad(static_cast<size_t>(indent + 2), ' ');
      std::string out = "{\n";
      for (size_t k = 0; k < members_.size(); ++k) {
        out += pad + quoted_text(members_[k].first) + ": " + members_[k].second.text(indent + 2);
        out += k + 1 < members_.size() ? ",\n" : "\n";
      }
      return out + std::string(static_cast<size_t>(indent), ' ') + "}";
    }
  }
  // Reached only if kind_ held a value outside the Kind enum.
  return "null";
}

std::string sidecar_path(const std::string &dataset) {
  // "sub.nii.gz" becomes "sub.json" and "a.hdr" becomes "a.json". Any other name gets ".json"
  // appended: "map.HEAD" becomes "map.HEAD.json".
  for (const char *e : {".nii.gz", ".nii", ".hdr"})
    if (ends_with(dataset, e)) return dataset.substr(0, dataset.size() - std::strlen(e)) + ".json";
  return dataset + ".json";
}

bool write_sidecar(const std::string &dataset, const std::vector<SubBrick> &bricks,
                   const Json::Members &metadata, std::string &why) {
  std::vector<Json> list;
  for (size_t b = 0; b < bricks.size(); ++b) {
    // Index counts from 0; the cast to long long makes it a JSON integer, not a floating-point
    // number.
    Json::Members m = {{"Index", static_cast<long long>(b)}, {"Label", bricks[b].label}};
    if (!bricks[b].unit.empty()) m.emplace_back("Units", bricks[b].unit);
    m.emplace_back("Description", bricks[b].description);
    list.push_back(Json::object(std::move(m)));
  }
  Json::Members all = {{"Program", program()},
                       {"Version", version()},
                       {"CommandLine", command_line()},
                       {"SubBricks", Json::array(std::move(list))}};
  // The caller's metadata follows the four fixed members, in the caller's order.
  all.insert(all.end(), metadata.begin(), metadata.end());
  // The text ends with a newline.
  return write_atomically(sidecar_path(dataset), Json::object(std::move(all)).text() + "\n", why);
}

}  // namespace kova_cli
