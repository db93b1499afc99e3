// Throughput of the volume-sized helpers (projection masks, non-zero
// counts, slicing, swapping, zero blocks) and the cost of one gamma fit.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "libvolcore.h"

namespace {

// Builds an n*n*n volume of bytes_per_voxel bytes per voxel, all zero, then sets size/50 randomly
// drawn bytes to 1 (draws may repeat). The fixed seed 1 gives every run the same volume. For
// example, n=64 with 1 byte gives 262144 bytes and 5242 draws.
std::vector<unsigned char> sparse_volume(int n, int bytes_per_voxel) {
  std::vector<unsigned char> v(static_cast<size_t>(n) * n * n * bytes_per_voxel, 0);
  std::mt19937 rng(1);
  for (size_t i = 0; i < v.size() / 50; ++i) v[rng() % v.size()] = 1;
  return v;
}

void BM_TmaskByte(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  auto vol = sparse_volume(n, 1);
  for (auto _ : st) {
    Tmask *tm = create_Tmask_byte(n, n, n, vol.data());
    benchmark::DoNotOptimize(tm);
    free_Tmask(tm);
  }
  // Counts the input bytes scanned per iteration, so the reported rate scales with the volume:
  // 256^3 is 16 MiB per iteration.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * vol.size());
}
BENCHMARK(BM_TmaskByte)->Arg(64)->Arg(256);

void BM_TmaskRgba(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  auto vol = sparse_volume(n, 4);
  for (auto _ : st) {
    Tmask *tm = create_Tmask_rgba(n, n, n, vol.data());
    benchmark::DoNotOptimize(tm);
    free_Tmask(tm);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * vol.size());
}
BENCHMARK(BM_TmaskRgba)->Arg(128);

void BM_NonzeroCountShort(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  MRI_image *im = mri_new_volume(n, n, n, MRI_KIND_SHORT);
  auto *v = static_cast<short *>(mri_data_pointer(im));
  // Writes only every seventh voxel, with the value of its index cast to short.
  for (int i = 0; i < im->nvox; i += 7) v[i] = static_cast<short>(i);
  for (auto _ : st) benchmark::DoNotOptimize(mri_nonzero_count(im));
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * im->nvox);
  mri_free(im);
}
BENCHMARK(BM_NonzeroCountShort)->Arg(128);

void BM_ToImarr(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  MRI_image *im = mri_new_volume(n, n, n, MRI_KIND_FLOAT);
  for (auto _ : st) {
    MRI_imarr *arr = mri_to_imarr(im);
    benchmark::DoNotOptimize(arr);
    IMA_FREE(arr);
  }
  // Counts 4 bytes per float voxel.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * im->nvox * 4);
  mri_free(im);
}
BENCHMARK(BM_ToImarr)->Arg(128);

void BM_Swap4(benchmark::State &st) {
  std::vector<float> v(1 << 20, 1.5f);
  for (auto _ : st) {
    // Runs on the same buffer every iteration, so each pass works on the previous pass's output.
    // ClobberMemory keeps these writes from being dropped.
    QB_swap4(static_cast<int>(v.size()), v.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * v.size() * 4);
}
BENCHMARK(BM_Swap4);

void BM_ZBlockRoundTrip(benchmark::State &st) {
  std::vector<char> b(1 << 20, 'a');
  // Puts a zero byte every 17 bytes among the 'a' bytes. THD_zblock and THD_unzblock then run in
  // place on the same megabyte, so the byte count is doubled.
  for (size_t i = 0; i < b.size(); i += 17) b[i] = '\0';
  for (auto _ : st) {
    THD_zblock(static_cast<int>(b.size()), b.data());
    THD_unzblock(static_cast<int>(b.size()), b.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * b.size() * 2);
}
BENCHMARK(BM_ZBlockRoundTrip);

void BM_GammaFit(benchmark::State &st) {
  // Times one call with fixed arguments; DoNotOptimize keeps the call from being removed because
  // its result is unused.
  for (auto _ : st) benchmark::DoNotOptimize(gam_find_pq(6.0, 4.0));
}
BENCHMARK(BM_GammaFit);

}  // namespace

BENCHMARK_MAIN();
