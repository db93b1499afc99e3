// _kova.cpp -- the compiled part of the Python package `kova`: the fitting
// library's C interface (libkrfit.h) and libvolcore's depth transform, as
// thin Python types.  Everything that can be said in Python is said in
// kova/*.py; this layer converts arrays, releases the GIL around the work
// and turns a failure's one-line reason into kova.KovaError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "libkrfit.h"
#include "libvolcore.h"

namespace py = pybind11;

namespace {

// A failure reported by the library: its message becomes kova.KovaError's.
struct Failure {
  // The text KovaError carries, set by the exception translator in the module definition.
  std::string message;
};

// Turns a library error into a Failure; never returns.
[[noreturn]] void raise(const krfit_error &err) { throw Failure{err.message}; }

// Owns one krfit_model handle from load to release; copying is deleted, so exactly one destructor
// releases it.
class Model {
 public:
  explicit Model(const std::string &plugin) {
    krfit_error err;
    model_ = krfit_model_load(plugin.c_str(), &err);
    // When loading fails the constructor throws, so the destructor never runs on the null handle.
    if (model_ == nullptr) raise(err);
  }
  Model(const Model &) = delete;
  Model &operator=(const Model &) = delete;
  ~Model() { krfit_model_release(model_); }

  const krfit_model *get() const { return model_; }
  std::string label() const { return krfit_model_label(model_); }
  std::string file() const { return krfit_model_file(model_); }
  // Any kind other than KRFIT_SIGNAL is reported as noise.
  std::string kind() const { return krfit_model_kind(model_) == KRFIT_SIGNAL ? "signal" : "noise"; }
  // (label, lower, upper) of each parameter.
  std::vector<std::tuple<std::string, double, double>> params() const {
    std::vector<std::tuple<std::string, double, double>> out;
    for (int k = 0; k < krfit_model_param_count(model_); ++k) {
      double lo = 0.0, hi = 0.0;
      krfit_model_default_bounds(model_, k, &lo, &hi);
      out.emplace_back(krfit_model_param_label(model_, k), lo, hi);
    }
    return out;
  }
  py::array_t<float> evaluate(py::array_t<double, py::array::c_style | py::array::forcecast> params,
                              py::array_t<double, py::array::c_style | py::array::forcecast> times,
                              py::object regressor) const {
    // Parameters must form a 1-D array of exactly the model's count; e.g. three values for a
    // two-parameter model fail with "takes 2 parameters, 3 given".
    if (params.ndim() != 1 || params.shape(0) != krfit_model_param_count(model_))
      throw Failure{"model '" + label() + "' takes " +
                    std::to_string(krfit_model_param_count(model_)) + " parameters, " +
                    std::to_string(params.size()) + " given"};
    const int n = static_cast<int>(times.size());
    py::array_t<double, py::array::c_style | py::array::forcecast> ort;
    if (!regressor.is_none()) {
      ort = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(regressor);
      // ensure yields a null array when the object cannot be converted, which fails here just like
      // a length mismatch.
      if (!ort || ort.size() != times.size())
        throw Failure{"the regressor must give one value per time"};
    }
    py::array_t<float> values(n);
    const double *p = params.data(), *t = times.data();
    // A null regressor pointer tells the library there is none; ort's data is read only when one
    // was given.
    const double *o = regressor.is_none() ? nullptr : ort.data();
    float *v = values.mutable_data();
    std::string why;
    bool ok;
    {
      // The GIL is released while only raw pointers into arrays held by this frame are used; no
      // Python object is touched inside.
      py::gil_scoped_release unlocked;
      ok = evaluate_apart(p, n, t, o, v, why);
    }
    if (!ok) throw Failure{why};
    return values;
  }

 private:
  // Evaluates in a child process: a plug-in that gives up on its settings
  // (ERROR_exit) ends that process, not Python's.  The values come back
  // through a pipe; the child's messages go to standard error.
  bool evaluate_apart(const double *p, int n, const double *t, const double *o, float *v,
                      std::string &why) const {
    int fds[2];
    if (pipe(fds) != 0) {
      why = std::string("cannot make a pipe: ") + std::strerror(errno);
      return false;
    }
    // Pending stdio output is flushed before forking, so a plug-in that ends the child through
    // exit() cannot write the parent's buffered text a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      why = std::string("cannot start a process: ") + std::strerror(errno);
      close(fds[0]);
      close(fds[1]);
      return false;
    }
    if (pid == 0) {
      close(fds[0]);
      krfit_error err;
      // One extra element keeps the buffer non-empty when n is 0.
      std::vector<float> out(static_cast<size_t>(n) + 1);
      const bool done = krfit_model_evaluate(model_, p, n, t, o, out.data(), &err) == 0;
      const int32_t code = done ? 0 : 1;
      const size_t bytes = done ? sizeof(float) * static_cast<size_t>(n) : std::strlen(err.message);
      const char *body = done ? reinterpret_cast<const char *>(out.data()) : err.message;
      // The child sends a 4-byte code, then either n floats (code 0) or the bare message bytes
      // (code 1); the message has no terminator, and the end of the pipe marks its length.
      bool sent = write_all(fds[1], &code, sizeof code) && write_all(fds[1], body, bytes);
      // _exit skips the atexit handlers and stdio flushing the child inherited from Python; status
      // 3 tells the parent that the pipe write failed.
      _exit(sent ? 0 : 3);
    }
    // The parent's copy of the write end is closed, so read sees end of file once the child exits.
    close(fds[1]);
    std::string got;
    char buf[65536];
    ssize_t r;
    // Reads until end of file, retrying on EINTR; any other read error stops early and the size
    // check below reports it.
    while ((r = read(fds[0], buf, sizeof buf)) != 0) {
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    close(fds[0]);
    int status = 0;
    // The child is reaped, retrying waitpid when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // E.g. n = 3: 4 + 3 * 4 = 16 bytes.
    const size_t want = sizeof(int32_t) + sizeof(float) * static_cast<size_t>(n);
    int32_t code = -1;
    // code stays -1 when fewer than 4 bytes arrived.
    if (got.size() >= sizeof code) std::memcpy(&code, got.data(), sizeof code);
    // A reported failure is checked first: the child exits with status 0 after sending it, so the
    // status test alone would miss it.
    if (code == 1) {
      why = got.substr(sizeof(int32_t));
      return false;
    }
    // Catches a child ended by a signal or by the plug-in's own exit, and any reply that is too
    // short or too long.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() != want) {
      why = "model '" + label() + "' failed: its evaluation " +
            (WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                 : "exited with status " + std::to_string(WEXITSTATUS(status)));
      return false;
    }
    std::memcpy(v, got.data() + sizeof(int32_t), sizeof(float) * static_cast<size_t>(n));
    return true;
  }

  // Loops over partial writes, retrying on EINTR; a write of 0 bytes or an error gives false.
  static bool write_all(int fd, const void *data, size_t bytes) {
    const char *q = static_cast<const char *>(data);
    while (bytes > 0) {
      const ssize_t done = write(fd, q, bytes);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      q += done;
      bytes -= static_cast<size_t>(done);
    }
    return true;
  }

  krfit_model *model_ = nullptr;
};

using FloatRows = py::array_t<float, py::array::c_style>;

// Owns one krfit_fit built from a signal Model, a noise Model and a fixed set of times; points_
// keeps the time count that each series must match.
class Fit {
 public:
  Fit(const Model &signal, const Model &noise,
      py::array_t<double, py::array::c_style | py::array::forcecast> times, py::object regressor) {
    py::array_t<double, py::array::c_style | py::array::forcecast> ort;
    if (!regressor.is_none()) {
      ort = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(regressor);
      if (!ort || ort.size() != times.size())
        throw Failure{"the regressor must give one value per time"};
    }
    krfit_error err;
    // The time count is cast to int; the regressor pointer is null when none was given.
    fit_ = krfit_fit_create(signal.get(), noise.get(), static_cast<int>(times.size()), times.data(),
                            regressor.is_none() ? nullptr : ort.data(), &err);
    if (fit_ == nullptr) raise(err);
    points_ = times.size();
  }
  Fit(const Fit &) = delete;
  Fit &operator=(const Fit &) = delete;
  ~Fit() { krfit_fit_release(fit_); }

  void set_bounds(const std::string &kind, int k, double lower, double upper) {
    krfit_error err;
    // Any kind other than "signal" selects the noise model's bounds.
    if (krfit_fit_set_bounds(fit_, kind == "signal" ? KRFIT_SIGNAL : KRFIT_NOISE, k, lower, upper,
                             &err) != 0)
      raise(err);
  }
  void set_search(int samples, int starts, unsigned long seed) {
    krfit_error err;
    if (krfit_fit_set_search(fit_, samples, starts, seed, &err) != 0) raise(err);
  }
  void set_jobs(int jobs) {
    krfit_error err;
    if (krfit_fit_set_jobs(fit_, jobs, &err) != 0) raise(err);
  }
  int free_count() const { return krfit_fit_free_count(fit_); }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (int b = 0; b < krfit_fit_map_count(fit_); ++b) out.push_back(krfit_fit_map_label(fit_, b));
    return out;
  }

  // The maps (map_count x N) and status (N) of the N x T block `series`,
  // read in place: it must already be C-ordered float32.
  std::tuple<py::array_t<float>, py::array_t<uint8_t>> fit_series(FloatRows series,
                                                                  py::object index) {
    // Each row of series is one time series of points_ values; e.g. 10 series over 120 times must
    // be a 10 x 120 array.
    if (series.ndim() != 2 || static_cast<size_t>(series.shape(1)) != points_)
      throw Failure{"the series must be an N x " + std::to_string(points_) + " array"};
    const int64_t n = series.shape(0);
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> idx;
    if (!index.is_none()) {
      idx = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(index);
      // The index, when given, is converted to int64 and must hold one entry per series.
      if (!idx || idx.size() != n) throw Failure{"the index must give one number per series"};
    }
    const int nmaps = krfit_fit_map_count(fit_);
    // The maps are laid out with one row per map and one column per series.
    py::array_t<float> maps({static_cast<py::ssize_t>(nmaps), static_cast<py::ssize_t>(n)});
    py::array_t<uint8_t> status(n);
    const float *y = series.data();
    const int64_t *ix = index.is_none() ? nullptr : idx.data();
    float *m = maps.mutable_data();
    uint8_t *st = status.mutable_data();
    krfit_error err;
    int rc;
    {
      // As in evaluate, only raw pointers into arrays this frame holds are used without the GIL.
      py::gil_scoped_release unlocked;
      rc = krfit_fit_series(fit_, n, y, ix, m, st, nullptr, nullptr, &err);
    }
    if (rc != 0) raise(err);
    return {maps, status};
  }

 private:
  krfit_fit *fit_ = nullptr;
  size_t points_ = 0;
};

// Names and files are copied into std::string before the catalog is released; a failed open raises
// KovaError.
std::vector<std::tuple<std::string, std::string>> catalog() {
  krfit_error err;
  krfit_catalog *c = krfit_catalog_open(&err);
  if (c == nullptr) raise(err);
  std::vector<std::tuple<std::string, std::string>> out;
  for (int i = 0; i < krfit_catalog_count(c); ++i)
    out.emplace_back(krfit_catalog_name(c, i), krfit_catalog_file(c, i));
  krfit_catalog_release(c);
  return out;
}

// Squared (or, with root, plain) distance of every voxel to the nearest
// voxel of another label: libvolcore's marching parabolas on an x-fastest
// nx*ny*nz grid of int32 labels.
py::array_t<float> edt(py::array_t<int32_t, py::array::f_style> labels, bool root, bool edge,
                       std::tuple<float, float, float> sizes) {
  if (labels.ndim() != 3) throw Failure{"the labels must be a 3-D array"};
  // shape(0) is x, the fastest axis of the Fortran-ordered labels, and the output uses the same
  // layout.
  const int nx = static_cast<int>(labels.shape(0)), ny = static_cast<int>(labels.shape(1)),
            nz = static_cast<int>(labels.shape(2));
  py::array_t<float, py::array::f_style> out({nx, ny, nz});
  const float vx[3] = {std::get<0>(sizes), std::get<1>(sizes), std::get<2>(sizes)};
  const int32_t *in = labels.data();
  float *o = out.mutable_data();
  int rc;
  {
    py::gil_scoped_release unlocked;
    rc = img3d_Euclidean_DT(in, nx, ny, nz, root, edge, vx, o);
  }
  // Any nonzero return is reported as a memory shortage.
  if (rc != 0) throw Failure{"not enough memory"};
  return out;
}

}  // namespace

PYBIND11_MODULE(_kova, m) {
  m.doc() = "The compiled part of kova: the fitting library and the depth transform.";
  // static keeps the exception type alive for the translator lambda after module setup returns.
  static py::exception<Failure> error(m, "KovaError", PyExc_RuntimeError);
  // Only Failure is caught; any other exception leaves this translator and goes on to pybind11's
  // own translators.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Failure &f) {
      PyErr_SetString(error.ptr(), f.message.c_str());
    }
  });
  py::class_<Model>(m, "Model")
      .def(py::init<const std::string &>(), py::arg("plugin"))
      .def_property_readonly("label", &Model::label)
      .def_property_readonly("file", &Model::file)
      .def_property_readonly("kind", &Model::kind)
      .def_property_readonly("params", &Model::params)
      .def("evaluate", &Model::evaluate, py::arg("params"), py::arg("times"),
           py::arg("regressor") = py::none());
  // keep_alive holds the signal and noise Models alive as long as the Fit, since their handles
  // were given to krfit_fit_create.
  py::class_<Fit>(m, "Fit")
      .def(py::init<const Model &, const Model &,
                    py::array_t<double, py::array::c_style | py::array::forcecast>, py::object>(),
           py::arg("signal"), py::arg("noise"), py::arg("times"), py::arg("regressor") = py::none(),
           py::keep_alive<1, 2>(), py::keep_alive<1, 3>())
      .def("set_bounds", &Fit::set_bounds)
      .def("set_search", &Fit::set_search)
      .def("set_jobs", &Fit::set_jobs)
      .def_property_readonly("free_count", &Fit::free_count)
      .def_property_readonly("labels", &Fit::labels)
      .def("fit_series", &Fit::fit_series, py::arg("series").noconvert(),
           py::arg("index") = py::none());
  m.def("catalog", &catalog);
  m.def("edt", &edt, py::arg("labels"), py::arg("root"), py::arg("edge"), py::arg("sizes"));
  m.def("available_cores", &krfit_available_cores);
}
