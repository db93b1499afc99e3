/* libvolcore.h -- public interface of libvolcore: the depth map and the
 * dataset, image and statistics helpers.  Plain C; every routine keeps
 * the name and arguments its callers use.  Ownership of every returned
 * block is stated with the routine.
 */
#ifndef KOVA_LIBVOLCORE_H
#define KOVA_LIBVOLCORE_H

#ifdef __cplusplus
extern "C" {
#endif

/* ===================== depth map (distance transform) ===================== */



/* ============================== line reader =============================== */



/* ===================== zero blocks, byte order, swapping ================== */



/* ================= identifier codes, orientation, projection ============== */



/* ====================== dataset bookkeeping, images ======================= */



/* =========================== statistics helpers =========================== */



/* ============================== usage report ============================== */



#ifdef __cplusplus
}
#endif
#endif
