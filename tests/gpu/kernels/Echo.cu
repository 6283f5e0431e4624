// Copies every argument and one pixel into out, so the host can compare bytes: the CUDA twin of
// Echo.cl, with the same layout of out, on the same Matrix4x4. The program appends the work dimensions
// as the last parameter.
// out: [0,16) m4 rows, [16,32) m3 rows, [32,36) v3 and 0, [36,38) v2, [38,40) iv, [40] i, [41] f,
// [42] pixel (1,0).
#include "EchoBase.h"

__device__ inline void StoreRows(float* out, Matrix4x4 m) {
    const float4 rows[4] = {m.row0, m.row1, m.row2, m.row3};
    for (int r = 0; r < 4; ++r) {
        out[4 * r + 0] = rows[r].x;
        out[4 * r + 1] = rows[r].y;
        out[4 * r + 2] = rows[r].z;
        out[4 * r + 3] = rows[r].w;
    }
}

extern "C" __global__ void Echo(float* out, Matrix4x4 m4, Matrix4x4 m3, float3 v3, float2 v2, int2 iv, int i, float f,
                                cudaTextureObject_t img, int2 workDimensions) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x != 0 || y != 0 || workDimensions.x < 1 || workDimensions.y < 1)
        return;
    StoreRows(out, m4);
    StoreRows(out + 16, m3);
    out[32] = v3.x;
    out[33] = v3.y;
    out[34] = v3.z;
    out[35] = 0.0f;
    out[36] = v2.x;
    out[37] = v2.y;
    out[38] = __int_as_float(iv.x);
    out[39] = __int_as_float(iv.y);
    out[40] = __int_as_float(i);
    out[41] = f;
    out[42] = tex2D<float>(img, 1.5f, 0.5f); // the centre of pixel (1, 0), point-sampled
}

// Not named by any request: still in the module.
extern "C" __global__ void Unrequested(int* out, int2 workDimensions) { out[0] = workDimensions.x; }
