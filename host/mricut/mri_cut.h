/* mri_cut.h -- sub-block cutting of the package's image library
 * (stand-in).  Plain C. */
#ifndef KOVA_MRI_CUT_H
#define KOVA_MRI_CUT_H

#include "mri_image.h"

/* What this header declares is the library's interface; everything else
 * the library holds stays internal. */
#ifndef KOVA_EXPORT
#define KOVA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* New image of the same kind and voxel sizes holding the inclusive block
 * x0..x1, y0..y1, z0..z1 of `im`.  The caller releases it with mri_free.
 * NULL when `im` or its voxels are missing, a range is empty or outside
 * the image, or memory runs out. */
KOVA_EXPORT MRI_image *mri_cut_3D(const MRI_image *im, int x0, int x1, int y0, int y1, int z0,
                                  int z1);

#ifdef __cplusplus
}
#endif
#endif
