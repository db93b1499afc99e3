// workers.h -- spreading per-item work over forked worker processes.
//
// Processes rather than threads: model plug-ins keep process-wide state
// and the libraries take no locks.  Each worker gets a copy of the
// parent's memory at the fork (the loaded data and plug-ins) and sends
// its results back through a pipe; the parent puts them in place by item,
// so the results never depend on the number of workers.
#ifndef KOVA_KRVEX_WORKERS_H
#define KOVA_KRVEX_WORKERS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krvex {

// Computes the `width` results of item `item` into out[0 .. width).
using ItemWork = std::function<void(int64_t item, float *out)>;
// Told the number of items done so far, now and then.
using ProgressFn = std::function<void(int64_t done)>;

// Run `work` for items 0 .. count-1 in `jobs` worker processes (chunks of
// `chunk` items dealt out in turn) and gather the results in `results`
// (count * width floats, item-major).  Returns true when every worker
// finished; otherwise false with `why` (a worker that failed, died by a
// signal or could not be started; the others are stopped).
bool run_workers(int64_t count, int width, int jobs, int chunk, const ItemWork &work,
                 const ProgressFn &progress, std::vector<float> &results, std::string &why);

// Number of processors this process may run on (at least 1).
int available_cores();

}  // namespace krvex

#endif
