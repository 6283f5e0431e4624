// Applies the pipeline's ApplyLUT to an RGB48 image, four pixels per work item, and writes RGB48 the
// way the 16-bit output formats are written (x 65535, toward zero, clamped to 0..65535).
#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "ComputeMaths.h"
#include "ComputeFunctions.h"
#include "Gamma.h"

KERNEL void ApplyLutToRgb48(DEVICE const ushort* input, DEVICE ushort* output, IMAGE3D_READ_ONLY(float4) lut,
                            int pixelCount)
{
    const int base = (int)GLOBAL_ID_X * 4;
    RGBHalf4 quad;
    for (int i = 0; i < 4; i++) {
        const int p = min(base + i, pixelCount - 1);
        quad.p[i] = make_half3((float)input[3 * p] / 65535.0f, (float)input[3 * p + 1] / 65535.0f,
                               (float)input[3 * p + 2] / 65535.0f);
    }
    quad = ApplyLUT(quad, lut, get_image_width(lut));
    for (int i = 0; i < 4; i++) {
        const int p = base + i;
        if (p < pixelCount) {
            output[3 * p] = (ushort)clamp((int)(quad.p[i].x * 65535.0f), 0, 65535);
            output[3 * p + 1] = (ushort)clamp((int)(quad.p[i].y * 65535.0f), 0, 65535);
            output[3 * p + 2] = (ushort)clamp((int)(quad.p[i].z * 65535.0f), 0, 65535);
        }
    }
}
