// thd_open.cpp -- opening a NIfTI-1 or NIfTI-2 dataset and loading its
// voxels.
//
// The header is parsed and checked by the NIfTI library; every size the
// rest of the code relies on is checked again here, and the voxels are
// read with exact byte counts so a short file is an error rather than
// silently padded.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "kova_util.h"
#include "nifti2_io.h"
#include "thd_private.h"

namespace {

// Largest dataset this library holds in memory (bytes of all sub-bricks).
const int64_t kMaxBytes = int64_t(1) << 40;

void open_error(const std::string &name, const char *why) {
  std::fprintf(stderr, "** THD_open_dataset: cannot open '%s': %s\n", name.c_str(), why);
}

// The voxel types read, with the kind each is held as in memory: the
// package's own four as they are; int8 as short and uint16 as int, which
// hold every value exactly; the wider integers and float64 as float, which
// rounds integers beyond 2^24 in magnitude to the nearest float (as a
// float32 file holds them) and refuses a float64 value beyond the float
// range when the voxels are read.
struct VoxelType {
  int datatype;
  const char *name;
  int bytes;
  int kind;
};
const VoxelType kVoxelTypes[] = {
    {DT_UINT8, "uint8", 1, MRI_KIND_BYTE},      {DT_INT8, "int8", 1, MRI_KIND_SHORT},
    {DT_INT16, "int16", 2, MRI_KIND_SHORT},     {DT_UINT16, "uint16", 2, MRI_KIND_INT},
    {DT_INT32, "int32", 4, MRI_KIND_INT},       {DT_UINT32, "uint32", 4, MRI_KIND_FLOAT},
    {DT_INT64, "int64", 8, MRI_KIND_FLOAT},     {DT_UINT64, "uint64", 8, MRI_KIND_FLOAT},
    {DT_FLOAT32, "float32", 4, MRI_KIND_FLOAT}, {DT_FLOAT64, "float64", 8, MRI_KIND_FLOAT},
};

const VoxelType *voxel_type(int datatype) {
  for (const VoxelType &t : kVoxelTypes)
    if (t.datatype == datatype) return &t;
  return nullptr;
}

int ori_of_nifti(int code) {
  switch (code) {
    case NIFTI_R2L: return THD_AXIS_RL;
    case NIFTI_L2R: return THD_AXIS_LR;
    case NIFTI_P2A: return THD_AXIS_PA;
    case NIFTI_A2P: return THD_AXIS_AP;
    case NIFTI_I2S: return THD_AXIS_IS;
    case NIFTI_S2I: return THD_AXIS_SI;
    default: return -1;
  }
}

// Steps are signed in right-to-left, anterior-to-posterior,
// inferior-to-superior terms.
float signed_step(int ori, float size) {
  static const int sign[6] = {+1, -1, -1, +1, +1, -1};
  return sign[ori] * std::fabs(size);
}

// The header fields read as stored in the file, whichever NIfTI version
// it is: the library quietly turns non-positive dimensions and zero voxel
// sizes into 1.
struct RawHeader {
  int version = 1;
  int datatype = 0;
  int64_t dim[8] = {0};
  double pixdim[8] = {0};
  double vox_offset = 0;
  int xyzt_units = 0;
};

template <typename T>
T field(const unsigned char *buf, size_t at, bool swap) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, buf + at, sizeof(T));
  if (swap)
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// Read the header fields this library relies on straight from the file,
// and check the header's size, magic and dimension count in the byte
// order its size gives, before the NIfTI library sees the file (it trusts
// a header whose size and magic disagree, or a NIfTI-2 dimension count,
// and overruns its own buffers).  False when the file is not a NIfTI-1 or
// NIfTI-2 header.
bool read_raw_header(const std::string &name, RawHeader *h) {
  unsigned char buf[540];
  gzFile gz = gzopen(name.c_str(), "rb");
  if (gz == nullptr) return false;
  const int got = gzread(gz, buf, sizeof buf);
  gzclose(gz);
  if (got < 348) return false;
  int version = 0;
  bool swap = false;
  for (bool sw : {false, true}) {
    const int32_t size = field<int32_t>(buf, 0, sw);
    if (size == 348) version = 1, swap = sw;
    if (size == 540) version = 2, swap = sw;
  }
  if (version == 0 || (version == 2 && got < 540)) return false;
  if (version == 1) {
    if (std::memcmp(buf + 344, "n+1", 4) != 0 && std::memcmp(buf + 344, "ni1", 4) != 0)
      return false;
    h->datatype = field<int16_t>(buf, 70, swap);
    for (int i = 0; i < 8; ++i) {
      h->dim[i] = field<int16_t>(buf, 40 + 2 * i, swap);
      h->pixdim[i] = field<float>(buf, 76 + 4 * i, swap);
    }
    h->vox_offset = field<float>(buf, 108, swap);
    h->xyzt_units = buf[123];
  } else {
    if (std::memcmp(buf + 4, "n+2", 4) != 0 && std::memcmp(buf + 4, "ni2", 4) != 0) return false;
    h->datatype = field<int16_t>(buf, 12, swap);
    for (int i = 0; i < 8; ++i) {
      h->dim[i] = field<int64_t>(buf, 16 + 8 * i, swap);
      h->pixdim[i] = field<double>(buf, 104 + 8 * i, swap);
    }
    h->vox_offset = static_cast<double>(field<int64_t>(buf, 168, swap));
    h->xyzt_units = field<int32_t>(buf, 500, swap);
  }
  h->version = version;
  return true;
}

// Bytes before the voxels of a single file: the header and the
// extension flag.
int header_bytes(int version) { return version == 2 ? 544 : 352; }

struct Found {
  std::string header, stem;
  int view = 0;
  int form = THD_STORAGE_PAIR;
};

// Strip a trailing ".VIEW" from a pair's stem and note the view.
void take_view(Found &f) {
  const int v = thd::strip_view(f.stem);
  if (v >= 0) f.view = v;
}

// Find the header file of the dataset called `name`.
bool locate(const std::string &name, Found &f) {
  struct Ending {
    const char *text;
    int form;
  };
  static const Ending endings[] = {{".nii.gz", THD_STORAGE_SINGLE},
                                   {".nii", THD_STORAGE_SINGLE},
                                   {".hdr", THD_STORAGE_PAIR},
                                   {".img.gz", THD_STORAGE_PAIR},
                                   {".img", THD_STORAGE_PAIR}};
  for (const Ending &e : endings) {
    if (!thd::ends_with(name, e.text)) continue;
    f.stem = name.substr(0, name.size() - std::strlen(e.text));
    f.form = e.form;
    f.header = e.form == THD_STORAGE_SINGLE ? name : f.stem + ".hdr";
    if (e.form == THD_STORAGE_PAIR) take_view(f);
    return thd::file_exists(f.header);
  }
  // A prefix: each view's pair, then a bare pair, then a single file.
  for (int v = 0; v < get_nspaces(); ++v) {
    std::string head = name + "." + THD_view_name(v) + ".hdr";
    if (thd::file_exists(head)) {
      f.header = head;
      f.stem = name;
      f.view = v;
      f.form = THD_STORAGE_PAIR;
      return true;
    }
  }
  f.view = 0;
  f.stem = name;
  if (thd::file_exists(name + ".hdr")) {
    f.header = name + ".hdr";
    take_view(f);
    return true;
  }
  for (const char *ext : {".nii", ".nii.gz"}) {
    if (thd::file_exists(name + ext)) {
      f.header = name + ext;
      f.form = THD_STORAGE_SINGLE;
      return true;
    }
  }
  return false;
}

// The header's voxel offset, checked: a finite whole number of bytes, not
// negative, and in a single file past its header (352 bytes for NIfTI-1,
// 544 for NIfTI-2).
bool checked_offset(double v, int version, int form, const std::string &name, int64_t *offset) {
  char why[160];
  const int head = header_bytes(version);
  if (!std::isfinite(v)) {
    std::snprintf(why, sizeof why, "voxel offset %g is not a finite number", v);
  } else if (v < 0) {
    std::snprintf(why, sizeof why, "voxel offset %.9g is negative", v);
  } else if (form == THD_STORAGE_SINGLE && v < head) {
    std::snprintf(why, sizeof why, "voxel offset %.9g lies inside the %d-byte header", v, head);
  } else if (v != std::floor(v) || v > 9.0e15) {
    std::snprintf(why, sizeof why, "voxel offset %.9g is not a usable byte position", v);
  } else {
    *offset = static_cast<int64_t>(v);
    return true;
  }
  open_error(name, why);
  return false;
}

// Check that `path` is a regular file this process can read; print why not.
bool readable_file(const std::string &path, const char *what) {
  // O_NONBLOCK: a FIFO must not make the open wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::string why;
  if (fd < 0) {
    why = std::string(what) + " cannot be read: " + std::strerror(errno);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0)
      why = std::string(what) + " cannot be examined: " + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
      why = std::string(what) + " is a folder";
    else if (!S_ISREG(st.st_mode))
      why = std::string(what) + " is not a regular file";
    close(fd);
  }
  if (why.empty()) return true;
  open_error(path, why.c_str());
  return false;
}

// Sizes from the header, checked: grid, sub-brick count, voxel kind, and
// the voxel offset.  The dimensions are taken from the header as stored
// (the NIfTI library quietly turns non-positive ones into 1).
bool checked_sizes(const std::string &name, int form, int n[3], int *brick_count,
                   const VoxelType **type, int64_t *offset) {
  RawHeader raw;
  if (!read_raw_header(name, &raw)) {
    open_error(name,
               "not a NIfTI-1 or NIfTI-2 header (its size or magic is wrong, or it is cut short)");
    return false;
  }
  const int64_t *dim = raw.dim;
  if (!checked_offset(raw.vox_offset, raw.version, form, name, offset)) return false;
  const int64_t nd = dim[0];
  if (nd < 1 || nd > 7) {
    open_error(name, "bad dimension count in header");
    return false;
  }
  int64_t vox = 1, vals = 1;
  for (int i = 1; i <= 7; ++i) {
    int64_t d = i <= nd ? dim[i] : 1;
    if (d < 1) {
      open_error(name, "non-positive dimension in header");
      return false;
    }
    if (d > INT_MAX) {
      open_error(name, "dimensions too large");
      return false;
    }
    if (i <= 3) {
      n[i - 1] = static_cast<int>(d);
      vox *= d;
    } else {
      vals *= d;
    }
    if (vox > INT_MAX || vals > INT_MAX) {
      open_error(name, "dimensions too large");
      return false;
    }
  }
  *type = voxel_type(raw.datatype);
  if (*type == nullptr) {
    std::string why =
        "unsupported voxel type (NIfTI datatype " + std::to_string(raw.datatype) + "; read are";
    for (const VoxelType &t : kVoxelTypes) why += std::string(" ") + t.name;
    open_error(name, (why + ")").c_str());
    return false;
  }
  // vox and vals are each below 2^31: their product times the voxel size
  // could pass 2^63, so compare by division.
  const int widest = std::max((*type)->bytes, mri_kind_size((*type)->kind));
  if (vox * vals > kMaxBytes / widest) {
    open_error(name, "dataset too large");
    return false;
  }
  *brick_count = static_cast<int>(vals);
  return true;
}

void copy_matrix(const nifti_dmat44 &m, float out[3][4]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out[r][c] = static_cast<float>(m.m[r][c]);
}

void fill_axes(THD_axes *ax, const nifti_image *nim) {
  nifti_dmat44 m;
  int code = 0;
  if (nim->sform_code > 0) {
    m = nim->sto_xyz;
    code = nim->sform_code;
  } else if (nim->qform_code > 0) {
    m = nim->qto_xyz;
    code = nim->qform_code;
  } else {
    m = nifti_make_orthog_dmat44(1, 0, 0, 0, 1, 0, 0, 0, 1);
    for (int r = 0; r < 3; ++r)
      m.m[r][r] = std::fabs(nim->pixdim[r + 1]) > 0 ? std::fabs(nim->pixdim[r + 1]) : 1;
    for (int r = 0; r < 3; ++r) m.m[r][3] = 0;
  }
  int oc[3] = {NIFTI_L2R, NIFTI_P2A, NIFTI_I2S};
  nifti_dmat44_to_orientation(m, &oc[0], &oc[1], &oc[2]);
  int ori[3];
  const int fallback[3] = {THD_AXIS_LR, THD_AXIS_PA, THD_AXIS_IS};
  for (int i = 0; i < 3; ++i) {
    ori[i] = ori_of_nifti(oc[i]);
    if (ori[i] < 0) ori[i] = fallback[i];
  }
  float size[3];
  for (int i = 0; i < 3; ++i) {
    float p = static_cast<float>(std::fabs(nim->pixdim[i + 1]));
    size[i] = (std::isfinite(p) && p > 0) ? p : 1.0f;
  }
  ax->orient_x = ori[0];
  ax->orient_y = ori[1];
  ax->orient_z = ori[2];
  ax->step_x = signed_step(ori[0], size[0]);
  ax->step_y = signed_step(ori[1], size[1]);
  ax->step_z = signed_step(ori[2], size[2]);
  float *orgs[3] = {&ax->origin_x, &ax->origin_y, &ax->origin_z};
  for (int i = 0; i < 3; ++i) {
    int b = ori[i] / 2;
    *orgs[i] = static_cast<float>((b < 2 ? -1.0 : 1.0) * m.m[b][3]);
  }
  ax->xyz_code = code;
  copy_matrix(m, ax->to_xyz);
  // Both of the file's mappings, each with its own code, go back out
  // unchanged while the grid stays as read.
  ax->qform_code = nim->qform_code > 0 ? nim->qform_code : 0;
  ax->sform_code = nim->sform_code > 0 ? nim->sform_code : 0;
  if (ax->qform_code > 0) copy_matrix(nim->qto_xyz, ax->qto_xyz);
  if (ax->sform_code > 0) copy_matrix(nim->sto_xyz, ax->sto_xyz);
}

// Seconds between sub-bricks from the header file's fourth voxel size
// and time unit (none given: seconds); 0 when it is not a usable step.
// The unit the file gives goes to *units (0 for seconds or none).
float time_step_of(const std::string &header, int *units) {
  *units = 0;
  RawHeader raw;
  if (!read_raw_header(header, &raw)) return 0.0f;
  double dt = raw.pixdim[4];
  const int unit = XYZT_TO_TIME(raw.xyzt_units);
  if (unit == NIFTI_UNITS_MSEC)
    dt /= 1e3;
  else if (unit == NIFTI_UNITS_USEC)
    dt /= 1e6;
  else if (unit != NIFTI_UNITS_SEC && unit != NIFTI_UNITS_UNKNOWN)
    return 0.0f;
  if (!(std::isfinite(dt) && dt > 0.0 && dt < 3.4e38)) return 0.0f;
  if (unit == NIFTI_UNITS_MSEC || unit == NIFTI_UNITS_USEC) *units = unit;
  return static_cast<float>(dt);
}

// The data file that goes with the header.
std::string data_file_of(const Found &f) {
  if (f.form == THD_STORAGE_SINGLE) return f.header;
  std::string img = f.header.substr(0, f.header.size() - 4) + ".img";
  if (!thd::file_exists(img) && thd::file_exists(img + ".gz")) img += ".gz";
  return img;
}

void load_error(const char *file, const char *why) {
  std::fprintf(stderr, "** THD_load_datablock: cannot read '%s': %s\n", file, why);
}

// Integers held exactly in a wider kind.
template <typename Raw, typename Out>
void widen(const void *raw, void *out, int64_t n) {
  const auto *r = static_cast<const Raw *>(raw);
  auto *o = static_cast<Out *>(out);
  for (int64_t i = 0; i < n; ++i) o[i] = static_cast<Out>(r[i]);
}

// Voxels to float, each rounded once to the nearest float; with `scaled`,
// raw * slope + inter computed in double first.  A finite value beyond
// the float range stops the conversion: its index goes to *bad.
template <typename Raw>
bool to_float(const void *raw, float *out, int64_t n, bool scaled, double slope, double inter,
              int64_t *bad) {
  const auto *r = static_cast<const Raw *>(raw);
  for (int64_t i = 0; i < n; ++i) {
    if (!scaled && std::is_integral<Raw>::value) {
      out[i] = static_cast<float>(r[i]);  // below 2^64: always inside the float range
      continue;
    }
    const double v = scaled ? static_cast<double>(r[i]) * slope + inter : static_cast<double>(r[i]);
    if (std::fabs(v) > FLT_MAX && std::isfinite(v)) {
      *bad = i;
      return false;
    }
    out[i] = static_cast<float>(v);
  }
  return true;
}

bool to_float_of(int datatype, const void *raw, float *out, int64_t n, bool scaled, double slope,
                 double inter, int64_t *bad) {
  switch (datatype) {
    case DT_UINT8: return to_float<uint8_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_INT8: return to_float<int8_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_INT16: return to_float<int16_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_UINT16: return to_float<uint16_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_INT32: return to_float<int32_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_UINT32: return to_float<uint32_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_INT64: return to_float<int64_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_UINT64: return to_float<uint64_t>(raw, out, n, scaled, slope, inter, bad);
    case DT_FLOAT32: return to_float<float>(raw, out, n, scaled, slope, inter, bad);
    default: return to_float<double>(raw, out, n, scaled, slope, inter, bad);
  }
}

// Turn one sub-brick's voxels as read (`datatype`, already in this
// machine's byte order) into the image's kind; the raw array is released.
// NULL after a message when memory is short or a value does not fit.
void *convert_voxels(void *raw, int datatype, const MRI_image *im, const THD_diskloc *dk,
                     int brick) {
  const int64_t n = im->nvox;
  void *out = std::malloc(static_cast<size_t>(n > 0 ? n : 1) * static_cast<size_t>(im->pixel_size));
  if (out == nullptr) {
    std::free(raw);
    load_error(dk->data_path, "out of memory");
    return nullptr;
  }
  bool ok = true;
  int64_t bad = 0;
  if (datatype == DT_INT8 && im->kind == MRI_KIND_SHORT)
    widen<int8_t, int16_t>(raw, out, n);
  else if (datatype == DT_UINT16 && im->kind == MRI_KIND_INT)
    widen<uint16_t, int32_t>(raw, out, n);
  else
    ok = to_float_of(datatype, raw, static_cast<float *>(out), n, dk->scl_slope != 0.0f,
                     dk->scl_slope, dk->scl_inter, &bad);
  if (!ok) {
    char why[160];
    std::snprintf(why, sizeof why,
                  "voxel %lld of sub-brick %d is beyond the single-precision range%s",
                  static_cast<long long>(bad), brick, dk->scl_slope != 0.0f ? " once scaled" : "");
    load_error(dk->data_path, why);
    std::free(out);
    out = nullptr;
  }
  std::free(raw);
  return out;
}

// Read exactly `bytes` bytes; false on a short read or an error.
bool read_exact(gzFile gz, void *buf, size_t bytes) {
  auto *p = static_cast<unsigned char *>(buf);
  while (bytes > 0) {
    unsigned chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    int got = gzread(gz, p, chunk);
    if (got <= 0) return false;
    p += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

// Whether the data file can hold the voxels the header declares (`need`
// bytes up to their end): an uncompressed file must have them all; a
// compressed one can hold no more than gzip's largest ratio allows.  Checked
// before any record is made, so a header declaring a huge dataset over a
// small file costs nothing.  False after a message.
bool data_file_holds(const std::string &data, int64_t offset, int64_t need) {
  struct stat st;
  if (stat(data.c_str(), &st) != 0) {
    open_error(data, "data file missing");
    return false;
  }
  if (COMPRESS_filecode(data.c_str()) == COMPRESS_GZIP) {
    const int64_t most = (int64_t)st.st_size * 1100 + 4096;
    if (need / 1100 > most / 1100) {
      open_error(data, "compressed data file is far too small for the voxels the header declares");
      return false;
    }
    return true;
  }
  if ((int64_t)st.st_size < offset) {
    const std::string why =
        "voxel offset " + std::to_string(offset) + " lies past the end of the data file";
    open_error(data, why.c_str());
    return false;
  }
  if ((int64_t)st.st_size < need) {
    open_error(data, "data file is truncated");
    return false;
  }
  return true;
}

// Map the data file and point every sub-brick at its voxels in the
// mapping: pages come from the page cache as they are touched, nothing is
// copied.  The mapping is private (a voxel changed in memory never reaches
// the file) and is made read-only with its pages entered at once, then
// opened for writing, so only a page actually written gets a copy.  False
// (nothing changed) when the file cannot be mapped; the caller then reads.
bool map_voxels(THD_datablock *datablk) {
  THD_diskloc *dk = datablk->diskloc_rec;
  const int64_t bytes = dk->data_offset + thd::brick_bytes(datablk);
  const int fd = open(dk->data_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < bytes || bytes <= 0) {
    close(fd);
    return false;
  }
  void *base =
      mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (base == MAP_FAILED) return false;
  if (mprotect(base, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE) != 0) {
    munmap(base, static_cast<size_t>(bytes));
    return false;
  }
  datablk->map_addr = base;
  datablk->map_len = static_cast<size_t>(bytes);
  auto *at = static_cast<unsigned char *>(base) + dk->data_offset;
  for (int i = 0; i < datablk->brick_count; ++i) {
    MRI_image *im = IMA_IMAGE(datablk->brick, i);
    mri_set_data(at, im);
    at += static_cast<size_t>(im->nvox) * static_cast<size_t>(im->pixel_size);
  }
  return true;
}

}  // namespace

namespace thd {

bool mappable(const THD_datablock *datablk) {
  const THD_diskloc *dk = datablk->diskloc_rec;
  const int size = mri_kind_size(dk->file_kind);
  return !datablk->map_off && dk->file_datatype == datatype_of_kind(dk->file_kind) &&
         !dk->compressed && !dk->file_swapped && dk->scl_slope == 0.0f && size > 0 &&
         dk->data_offset % size == 0 && dk->data_path[0] != '\0';
}

bool detach_mapped(THD_datablock *datablk, MRI_image *im) {
  if (datablk == nullptr || datablk->map_addr == nullptr || im == nullptr) return false;
  const auto *p = static_cast<const unsigned char *>(im->im);
  const auto *lo = static_cast<const unsigned char *>(datablk->map_addr);
  if (p < lo || p >= lo + datablk->map_len) return false;
  im->im = nullptr;
  return true;
}

}  // namespace thd

extern "C" void THD_unload_datablock(THD_datablock *datablk) {
  if (!ISVALID_DATABLOCK(datablk) || datablk->brick == nullptr) return;
  for (int i = 0; i < datablk->brick_count && i < datablk->brick->num; ++i) {
    MRI_image *im = IMA_IMAGE(datablk->brick, i);
    if (im != nullptr && !thd::detach_mapped(datablk, im)) mri_set_data(nullptr, im);
  }
  if (datablk->map_addr != nullptr) munmap(datablk->map_addr, datablk->map_len);
  datablk->map_addr = nullptr;
  datablk->map_len = 0;
}

extern "C" THD_dataset *THD_open_dataset(const char *name) {
  if (name == nullptr || *name == '\0') {
    std::fprintf(stderr, "** THD_open_dataset: no dataset name given\n");
    return nullptr;
  }
  Found f;
  if (!locate(name, f)) {
    open_error(name, "no such dataset");
    return nullptr;
  }
  if (!readable_file(f.header, "header file")) return nullptr;
  if (f.form == THD_STORAGE_PAIR) {
    const std::string data = data_file_of(f);
    if (thd::file_exists(data) && !readable_file(data, "data file")) return nullptr;
  }
  // The sizes are checked before the NIfTI library reads the header for
  // itself: it trusts the dimension count of a NIfTI-2 header.
  int n[3], brick_count = 0;
  const VoxelType *type = nullptr;
  int64_t offset = 0;
  if (!checked_sizes(f.header, f.form, n, &brick_count, &type, &offset)) return nullptr;
  // The NIfTI library prints its own details on standard error.
  nifti_image *nim = nifti_image_read(f.header.c_str(), 0);
  if (nim == nullptr) {
    open_error(f.header, "not a readable NIfTI header");
    return nullptr;
  }
  const bool swapped = nim->byteorder != nifti_short_order();
  const float slope = static_cast<float>(nim->scl_slope),
              inter = static_cast<float>(nim->scl_inter);
  const bool scaled = std::isfinite(slope) && slope != 0.0f && std::isfinite(inter) &&
                      !(slope == 1.0f && inter == 0.0f);
  nifti_image_free(nim);
  std::string data = data_file_of(f);
  const int64_t need = offset + (int64_t)brick_count * n[0] * n[1] * n[2] * type->bytes;
  if (!data_file_holds(data, offset, need)) return nullptr;
  const int stored_kind = scaled ? MRI_KIND_FLOAT : type->kind;
  THD_dataset *ds = thd::new_dataset_record(n[0], n[1], n[2], brick_count, stored_kind);
  if (ds == nullptr) {
    open_error(f.header, "out of memory");
    return nullptr;
  }
  // Re-read for the geometry (the record above is what we hand out).
  nim = nifti_image_read(f.header.c_str(), 0);
  if (nim != nullptr) {
    fill_axes(ds->axes_rec, nim);
    int units = 0;
    ds->datablk->time_step = brick_count > 1 ? time_step_of(f.header, &units) : 0.0f;
    ds->datablk->time_units = units;
    if (nim->intent_code != NIFTI_INTENT_NONE) {
      ds->datablk->intent_code = nim->intent_code;
      std::memcpy(ds->datablk->intent_name, nim->intent_name, sizeof ds->datablk->intent_name);
      ds->datablk->intent_name[sizeof ds->datablk->intent_name - 1] = '\0';
    }
    for (int e = 0; e < nim->num_ext; ++e)
      if (nim->ext_list[e].ecode == NIFTI_ECODE_COMMENT && nim->ext_list[e].edata != nullptr &&
          nim->ext_list[e].esize > 8)
        thd::labels_from_text(ds, nim->ext_list[e].edata,
                              static_cast<size_t>(nim->ext_list[e].esize - 8));
    nifti_image_free(nim);
  }
  THD_diskloc *dk = ds->datablk->diskloc_rec;
  const size_t slash = f.stem.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : f.stem.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? f.stem : f.stem.substr(slash + 1);
  dk->storage_form = f.form;
  dk->compressed = COMPRESS_filecode(data.c_str()) == COMPRESS_GZIP;
  dk->data_offset = offset;
  dk->file_kind = type->kind;
  dk->file_datatype = type->datatype;
  dk->file_swapped = swapped;
  dk->byte_order = swapped ? 2 : 1;
  dk->scl_slope = scaled ? slope : 0.0f;
  dk->scl_inter = scaled ? inter : 0.0f;
  if (!thd::set_name(dk->directory_name, dir) || !thd::set_name(dk->prefix, prefix) ||
      !thd::set_name(dk->header_path, f.header) || !thd::set_name(dk->data_path, data)) {
    open_error(f.header, "file name too long");
    THD_delete_dataset(ds, 0);
    return nullptr;
  }
  ds->view_idx = f.view;
  ds->datablk->storage_mode = thd::mappable(ds->datablk) ? THD_STORE_MMAP : THD_STORE_MALLOC;
  for (int i = 0; i < brick_count; ++i) {
    MRI_image *im = DSREC_BRICK(ds, i);
    im->fname = strdup(data.c_str());
    im->ondisk_code = im->fname != nullptr ? MRI_ONDISK_FILE : MRI_ONDISK_NONE;
    im->dx = std::fabs(ds->axes_rec->step_x);
    im->dy = std::fabs(ds->axes_rec->step_y);
    im->dz = std::fabs(ds->axes_rec->step_z);
  }
  return ds;
}

extern "C" int THD_load_datablock(THD_datablock *datablk) {
  if (!ISVALID_DATABLOCK(datablk) || datablk->brick == nullptr || datablk->diskloc_rec == nullptr)
    return 0;
  bool loaded = true;
  for (int i = 0; i < datablk->brick_count; ++i)
    loaded = loaded && mri_data_pointer(IMA_IMAGE(datablk->brick, i));
  if (loaded) return 1;
  const THD_diskloc *dk = datablk->diskloc_rec;
  if (dk->data_path[0] == '\0') {
    std::fprintf(stderr, "** THD_load_datablock: the dataset has no data file\n");
    return 0;
  }
  const VoxelType *type = voxel_type(dk->file_datatype);
  if (type == nullptr) return 0;
  const int fsize = type->bytes;
  if (datablk->storage_mode == THD_STORE_MMAP && !KOVA_yesenv("KOVA_NOMMAP") &&
      thd::mappable(datablk) && map_voxels(datablk))
    return 1;
  gzFile gz = gzopen(dk->data_path, "rb");
  if (gz == nullptr) {
    load_error(dk->data_path, "cannot open data file");
    return 0;
  }
  gzbuffer(gz, 1 << 17);
  if (dk->data_offset > 0 && gzseek(gz, static_cast<z_off_t>(dk->data_offset), SEEK_SET) !=
                                 static_cast<z_off_t>(dk->data_offset)) {
    load_error(dk->data_path, "data file is truncated");
    gzclose(gz);
    return 0;
  }
  int done = 0;
  bool ok = true;
  for (; done < datablk->brick_count && ok; ++done) {
    MRI_image *im = IMA_IMAGE(datablk->brick, done);
    const size_t bytes = static_cast<size_t>(im->nvox) * static_cast<size_t>(fsize);
    void *buf = std::malloc(bytes > 0 ? bytes : 1);
    if (buf == nullptr) {
      load_error(dk->data_path, "out of memory");
      ok = false;
      break;
    }
    if (!read_exact(gz, buf, bytes)) {
      load_error(dk->data_path, "data file is truncated or corrupt");
      std::free(buf);
      ok = false;
      break;
    }
    if (dk->file_swapped && fsize > 1) nifti_swap_Nbytes(static_cast<size_t>(im->nvox), fsize, buf);
    if (dk->scl_slope != 0.0f || dk->file_datatype != thd::datatype_of_kind(im->kind)) {
      buf = convert_voxels(buf, dk->file_datatype, im, dk, done);
      if (buf == nullptr) {
        ok = false;
        break;
      }
    }
    mri_set_data(buf, im);
  }
  gzclose(gz);
  if (!ok) {
    // Keep nothing of a partial read.
    THD_unload_datablock(datablk);
    return 0;
  }
  return 1;
}
