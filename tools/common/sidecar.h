// sidecar.h -- the JSON sidecar written beside every map a program writes:
// what each sub-brick holds, how it was made (program, version, command
// line) and whatever else the program knows (models, bounds, degrees of
// freedom, units).  Readers of the maps that never see the labels in the
// dataset's header read them here.
//
// C++ inside the programs only; nothing here crosses a C interface.
#ifndef KOVA_TOOLS_SIDECAR_H
#define KOVA_TOOLS_SIDECAR_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kova_cli {

// A JSON value: null, true/false, a number, text, an array or an object
// (members kept in the order given).
class Json {
 public:
  using Members = std::vector<std::pair<std::string, Json>>;

  Json() = default;  // null
  Json(bool b) : kind_(kBool), bool_(b) {}
  Json(int n) : kind_(kInteger), integer_(n) {}
  Json(long n) : kind_(kInteger), integer_(n) {}
  Json(long long n) : kind_(kInteger), integer_(n) {}
  Json(double x) : kind_(kNumber), number_(x) {}
  Json(const char *s) : kind_(kText), text_(s != nullptr ? s : "") {}
  Json(std::string s) : kind_(kText), text_(std::move(s)) {}
  static Json array(std::vector<Json> items);
  static Json object(Members members);

  // The value as JSON text: objects and arrays of objects one member a
  // line, indented by two spaces a level from `indent`; text as valid
  // UTF-8 (a byte that is not part of a UTF-8 character becomes U+FFFD);
  // a number that is not finite as null; numbers in the fewest digits
  // that read back to the same double.
  std::string text(int indent = 0) const;

 private:
  enum Kind { kNull, kBool, kInteger, kNumber, kText, kArray, kObject };
  Kind kind_ = kNull;
  bool bool_ = false;
  long long integer_ = 0;
  double number_ = 0.0;
  std::string text_;
  std::vector<Json> items_;
  Members members_;
};

// One sub-brick of a map: its label, the unit of its values ("" when it
// has none worth naming) and a sentence on what it holds.
struct SubBrick {
  std::string label, unit, description;
};

// The sidecar of the dataset whose header or single file is `dataset`:
// the same name with ".json" for ".nii", ".nii.gz" or ".hdr".
std::string sidecar_path(const std::string &dataset);

// Write the sidecar of `dataset`: an object of "Program", "Version",
// "CommandLine" (this program's, see command_line()), "SubBricks" (one
// object per sub-brick: "Index", "Label", "Units" when given,
// "Description"), then `metadata` in its order.  Written to a temporary
// file beside it and renamed, so a failed write leaves any earlier sidecar
// as it was and no partial file.  False, with `why`, on failure.
bool write_sidecar(const std::string &dataset, const std::vector<SubBrick> &bricks,
                   const Json::Members &metadata, std::string &why);

}  // namespace kova_cli

#endif
