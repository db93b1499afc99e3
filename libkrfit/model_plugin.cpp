// Loading model plug-ins with dlopen and checking their records.
#include "model_plugin.h"

#include <X11/Intrinsic.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace krvex {

namespace {

// A label field is a fixed MODEL_LABEL_LEN bytes, and it counts as a string only when a NUL falls
// within those bytes, so later string reads of it stay inside the field.
bool label_terminated(const char *field) {
  return std::memchr(field, '\0', MODEL_LABEL_LEN) != nullptr;
}

// Fields are checked in the order later ones depend on them. The first failure sets `why` and
// returns false, and freeing the record is left to the caller.
bool check_record(const MODEL_record *rec, std::string &why) {
  if (rec == nullptr) {
    why = "initialize_model returned no record";
    return false;
  }
  if (!label_terminated(rec->model_label)) {
    why = "model label is not terminated";
    return false;
  }
  if (rec->model_kind != MODEL_KIND_NOISE && rec->model_kind != MODEL_KIND_SIGNAL) {
    why = "model kind " + std::to_string(rec->model_kind) + " is neither noise (0) nor signal (1)";
    return false;
  }
  // The count is checked before the label loop because it bounds the index into param_labels, so a
  // negative or oversized count never reaches the array.
  if (rec->param_count < 0 || rec->param_count > MODEL_MAX_PARAMS) {
    why = "parameter count " + std::to_string(rec->param_count) + " is outside 0.." +
          std::to_string(MODEL_MAX_PARAMS);
    return false;
  }
  for (int k = 0; k < rec->param_count; ++k) {
    if (!label_terminated(rec->param_labels[k])) {
      why = "label of parameter " + std::to_string(k) + " is not terminated";
      return false;
    }
  }
  if (rec->evaluate == nullptr) {
    why = "record has no evaluation function";
    return false;
  }
  return true;
}

#if defined(__x86_64__)
// check_header compares e_machine with this value, and -1 turns that comparison off on other
// architectures.
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = -1;  // not checked
#endif

// True when [offset, offset + count * each) lies inside a file of `size`
// bytes (no overflow).
bool table_inside(uint64_t offset, uint64_t count, uint64_t each, uint64_t size) {
  // Testing offset against size first keeps size - offset from wrapping, and dividing instead of
  // multiplying count * each avoids overflow. Example: size 1000, offset 936, each 56 gives (1000
  // - 936) / 56 = 1, so count 1 fits and count 2 does not. With each 0, any count fits.
  if (offset > size) return false;
  if (each != 0 && count > (size - offset) / each) return false;
  return true;
}

// pread reads at an explicit offset and leaves the descriptor's position alone. A short read
// continues from where it stopped, and EINTR retries. An error, or end of file (0 bytes) before n
// bytes arrive, returns false.
bool read_at(int fd, void *buf, size_t n, uint64_t offset) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// The tests run in order, and the first that fails sets `why`. e_phentsize must equal
// sizeof(Elf64_Phdr) because check_layout reads each entry at that stride.
bool check_header(const Elf64_Ehdr &eh, uint64_t size, std::string &why) {
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    why = "not an ELF file";
  } else if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
             eh.e_ident[EI_VERSION] != EV_CURRENT) {
    why = "not a 64-bit little-endian ELF file";
  } else if (eh.e_type != ET_DYN) {
    why = "not a shared object";
  } else if (kMachine >= 0 && eh.e_machine != kMachine) {
    why = "built for another machine";
  } else if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
             !table_inside(eh.e_phoff, eh.e_phnum, sizeof(Elf64_Phdr), size)) {
    why = "program header table is missing or runs past the end of the file";
  } else {
    return true;
  }
  return false;
}

// PT_NULL and PT_GNU_STACK entries are skipped. Every other segment's file bytes must lie inside
// the file, each PT_LOAD must be no larger in the file than in memory, and at least one PT_LOAD
// must be executable. The section header table is bounds-checked only when e_shnum is non-zero.
bool check_layout(int fd, const Elf64_Ehdr &eh, uint64_t size, std::string &why) {
  bool executable = false;
  for (unsigned k = 0; k < eh.e_phnum; ++k) {
    Elf64_Phdr ph;
    if (!read_at(fd, &ph, sizeof ph, eh.e_phoff + uint64_t{k} * sizeof ph)) {
      why = "cannot read program header " + std::to_string(k);
      return false;
    }
    if (ph.p_type == PT_NULL || ph.p_type == PT_GNU_STACK) continue;
    // With `each` 1, this tests p_offset + p_filesz <= size.
    if (!table_inside(ph.p_offset, ph.p_filesz, 1, size)) {
      why = "segment " + std::to_string(k) + " runs past the end of the file (truncated file?)";
      return false;
    }
    if (ph.p_type == PT_LOAD) {
      if (ph.p_filesz > ph.p_memsz) {
        why = "segment " + std::to_string(k) + " is larger in the file than in memory";
        return false;
      }
      if (ph.p_flags & PF_X) executable = true;
    }
  }
  if (!executable) {
    why = "no executable segment";
    return false;
  }
  if (eh.e_shnum != 0 && (eh.e_shentsize != sizeof(Elf64_Shdr) ||
                          !table_inside(eh.e_shoff, eh.e_shnum, sizeof(Elf64_Shdr), size))) {
    why = "section header table runs past the end of the file (truncated file?)";
    return false;
  }
  return true;
}

// Check that `path` is a regular file holding a complete 64-bit ELF shared
// object for this machine whose segments all lie inside the file, so that
// mapping it cannot fault.  Reads the file only; runs none of its code.
bool check_object_file(const std::string &path, std::string &why) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    why = std::string("cannot examine: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a folder, not a shared object";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ok = false;
  } else {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    Elf64_Ehdr eh;
    // A file shorter than SELFMAG cannot even hold the magic, so it is reported as not ELF. A
    // longer file that is still shorter than the header is reported as an incomplete header.
    if (size < sizeof eh || !read_at(fd, &eh, sizeof eh, 0)) {
      why = size < SELFMAG ? "not an ELF file" : "ELF header is incomplete";
      ok = false;
    } else {
      ok = check_header(eh, size, why) && check_layout(fd, eh, size, why);
    }
    // The "bad plug-in: " prefix is added only to failures from the size, header and layout
    // checks, not to fstat or file-type failures.
    if (!ok) why = "bad plug-in: " + why;
  }
  // Once open succeeds, the descriptor is closed on every outcome.
  close(fd);
  return ok;
}

// `address` goes in, and find_segment fills `found` and `executable`.
struct CodeQuery {
  uintptr_t address;
  bool found = false, executable = false;
};

// dl_iterate_phdr calls this once per loaded object. dlpi_addr + p_vaddr is where the segment sits
// in memory, and comparing address - start with p_memsz avoids computing start + p_memsz.
// Returning 1 stops the walk at the first segment that contains the address.
int find_segment(struct dl_phdr_info *info, size_t, void *data) {
  auto *q = static_cast<CodeQuery *>(data);
  for (int k = 0; k < info->dlpi_phnum; ++k) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[k];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (q->address >= start && q->address - start < ph.p_memsz) {
      q->found = true;
      q->executable = (ph.p_flags & PF_X) != 0;
      return 1;
    }
  }
  return 0;
}

// True when `sym` lies in an executable segment of a loaded object.
bool is_code(const void *sym) {
  // When no loaded PT_LOAD segment contains the address, q.found stays false and the result is
  // false.
  CodeQuery q{reinterpret_cast<uintptr_t>(sym)};
  dl_iterate_phdr(find_segment, &q);
  return q.found && q.executable;
}

}  // namespace

bool load_model(const std::string &path, LoadedModel &model, std::string &why) {
  // A bare name would make dlopen search the system's library paths.
  std::string where = path.find('/') == std::string::npos ? "./" + path : path;
  std::string bad;
  if (!check_object_file(where, bad)) {
    why = "cannot load plug-in: " + bad;
    return false;
  }
  // Clearing any pending error makes the message read after a failed dlopen that call's own.
  dlerror();
  // RTLD_NOW resolves every symbol here, so a missing one fails the load rather than a later call.
  // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
  void *handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *err = dlerror();
    why = std::string("cannot load plug-in: ") + (err ? err : "unknown error");
    return false;
  }
  dlerror();
  void *sym = dlsym(handle, "initialize_model");
  if (sym == nullptr) {
    why = "plug-in has no initialize_model entry point";
    // Each failure after dlopen closes the handle, so `model` is written only on success.
    dlclose(handle);
    return false;
  }
  if (!is_code(sym)) {
    why = "bad plug-in: initialize_model is not code in an executable segment";
    dlclose(handle);
    return false;
  }
  auto *init = reinterpret_cast<model_init_fn *>(sym);
  // This runs plug-in code in this process, which is why the file and symbol checks come first.
  MODEL_record *rec = init();
  if (!check_record(rec, why)) {
    if (rec != nullptr) XtFree(reinterpret_cast<char *>(rec));
    dlclose(handle);
    return false;
  }
  model.handle = handle;
  model.record = rec;
  // For a bare name this keeps the "./" form that was actually loaded.
  model.path = where;
  return true;
}

void unload_model(LoadedModel &model) {
  // Records come from XtMalloc (or malloc, which XtFree releases as well).
  if (model.record != nullptr) XtFree(reinterpret_cast<char *>(model.record));
  if (model.handle != nullptr) dlclose(model.handle);
  // Resetting to an empty LoadedModel means a second call finds both pointers null and does
  // nothing.
  model = LoadedModel{};
}

}  // namespace krvex
