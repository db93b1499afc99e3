// thd_labels.cpp -- sub-brick labels: kept per datablock, stored in the
// file as one plain-text header extension.
#include <cstdlib>
#include <cstring>
#include <string>

#include "thd_private.h"

namespace {

// First line of the extension text that carries the labels.
const char kLabelTag[] = "kova brick labels";

// Each label becomes one line of the extension text, so line breaks are refused, as are labels of
// THD_LABEL_MAX characters or more.
bool acceptable_label(const char *label) {
  const size_t n = std::strlen(label);
  return n < THD_LABEL_MAX && std::strpbrk(label, "\r\n") == nullptr;
}

}  // namespace

namespace thd {

void drop_labels(THD_datablock *datablk) {
  if (datablk->brick_label == nullptr) return;
  // brick_count must still equal the array's length here.
  for (int i = 0; i < datablk->brick_count; ++i) std::free(datablk->brick_label[i]);
  std::free(datablk->brick_label);
  datablk->brick_label = nullptr;
}

// With no label array there is nothing to resize. Otherwise, going from 4 to 2 frees labels 2 and
// 3 before the realloc, and going from 2 to 4 sets the new slots 2 and 3 to null.
bool resize_labels(THD_datablock *datablk, int old_count, int new_count) {
  if (datablk->brick_label == nullptr) return true;
  for (int i = new_count; i < old_count; ++i) std::free(datablk->brick_label[i]);
  void *grown = std::realloc(datablk->brick_label, sizeof(char *) * static_cast<size_t>(new_count));
  if (grown == nullptr) return false;
  datablk->brick_label = static_cast<char **>(grown);
  for (int i = old_count; i < new_count; ++i) datablk->brick_label[i] = nullptr;
  return true;
}

std::string labels_text(const THD_datablock *datablk) {
  // With no labels the text is empty, so no extension needs to be written.
  if (datablk->brick_label == nullptr) return "";
  std::string text = std::string(kLabelTag) + "\n";
  for (int i = 0; i < datablk->brick_count; ++i) {
    const char *label = datablk->brick_label[i];
    // A missing label becomes an empty line, so line i always belongs to brick i.
    text += label != nullptr ? label : "";
    text += '\n';
  }
  return text;
}

void labels_from_text(THD_dataset *dset, const char *data, size_t size) {
  // strnlen keeps the text inside the extension even when it has no terminating zero.
  const std::string text(data, strnlen(data, size));
  const std::string head = std::string(kLabelTag) + "\n";
  if (text.compare(0, head.size(), head) != 0) return;
  size_t at = head.size();
  for (int i = 0; i < dset->datablk->brick_count && at < text.size(); ++i) {
    const size_t end = text.find('\n', at);
    // A last line without a newline is ignored, and lines beyond the brick count are never read.
    if (end == std::string::npos) break;
    const std::string label = text.substr(at, end - at);
    // Empty lines leave a brick unlabelled, and EDIT_brick_label quietly refuses labels that are
    // not acceptable.
    if (!label.empty()) EDIT_brick_label(dset, i, label.c_str());
    at = end + 1;
  }
}

}  // namespace thd

extern "C" int EDIT_brick_label(THD_dataset *dset, int ival, const char *label) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->datablk) || ival < 0 ||
      ival >= dset->datablk->brick_count || (label != nullptr && !acceptable_label(label)))
    return -1;
  THD_datablock *datablk = dset->datablk;
  char *copy = nullptr;
  // A null label clears the slot; any other label is duplicated, so the caller keeps its own
  // string.
  if (label != nullptr && (copy = strdup(label)) == nullptr) return -1;
  // The array is created only when a non-null label is first set, with one slot per brick, all
  // null.
  if (datablk->brick_label == nullptr) {
    if (copy == nullptr) return 0;
    datablk->brick_label = static_cast<char **>(
        std::calloc(static_cast<size_t>(datablk->brick_count), sizeof(char *)));
    if (datablk->brick_label == nullptr) {
      std::free(copy);
      return -1;
    }
  }
  std::free(datablk->brick_label[ival]);
  datablk->brick_label[ival] = copy;
  return 0;
}

extern "C" const char *THD_brick_label(const THD_dataset *dset, int ival) {
  if (!ISVALID_DSET(dset) || !ISVALID_DATABLOCK(dset->datablk) || ival < 0 ||
      ival >= dset->datablk->brick_count || dset->datablk->brick_label == nullptr)
    return nullptr;
  // The returned string belongs to the datablock and changes when the label is set again.
  return dset->datablk->brick_label[ival];
}
