// Copies every argument and one pixel into out, so the host can compare bytes.
// out: [0,16) m4 rows, [16,32) m3 rows, [32,36) v3, [36,38) v2, [38,40) iv, [40] i, [41] f, [42] pixel (1,0).
#include "EchoTypes.h"

__kernel void Echo(__global float* out, Matrix4x4 m4, Matrix4x4 m3, float4 v3, float2 v2, int2 iv, int i, float f,
                   __read_only image2d_t img) {
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    const sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
    StoreRows(out, m4);
    StoreRows(out + 16, m3);
    vstore4(v3, 8, out);
    vstore2(v2, 18, out);
    out[38] = as_float(iv.x);
    out[39] = as_float(iv.y);
    out[40] = as_float(i);
    out[41] = f;
    out[42] = read_imagef(img, nearest, (int2)(1, 0)).x;
}

// Not named by any request: still listed among the kernels.
__kernel void Unrequested(__global int* out) { out[0] = 1; }
