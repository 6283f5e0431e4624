// Quad arithmetic and the 3 x 3 colour-matrix products.
#ifndef LUMIVAR_KERNELS_COMPUTE_MATHS_H
#define LUMIVAR_KERNELS_COMPUTE_MATHS_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"

// Exposure in stops to a linear gain, 2^stops computed in half: +1 gives 2 and -2 gives 0.25.
#define STOPS_TO_LIN(stops) exp2(make_half(stops))

PRIVATE RGBHalf4 RGBHalf4Scale(RGBHalf4 quad, half s)
{
    for (int i = 0; i < 4; i++)
        quad.p[i] = quad.p[i] * s;
    return quad;
}

PRIVATE RGBHalf4 RGBHalf4Scalar(RGBHalf4 quad, half4 s)
{
    // Pixel i is scaled by component i of s, with all three of its channels scaled alike.
    quad.p[0] = quad.p[0] * s.x;
    quad.p[1] = quad.p[1] * s.y;
    quad.p[2] = quad.p[2] * s.z;
    quad.p[3] = quad.p[3] * s.w;
    return quad;
}

PRIVATE RGBHalf4 RGBHalf4Add(RGBHalf4 quad, half4 a)
{
    // Component i of a is added to each of the three channels of pixel i.
    quad.p[0] = quad.p[0] + a.x;
    quad.p[1] = quad.p[1] + a.y;
    quad.p[2] = quad.p[2] + a.z;
    quad.p[3] = quad.p[3] + a.w;
    return quad;
}

PRIVATE float3 Matrix3x3MulFloat3(float3 v, Matrix4x4 m)
{
    // Only the xyz of rows 0 to 2 enter the product; row3 and every w component are ignored.
    return make_float3(dot(v, GET_XYZ(m.row0)), dot(v, GET_XYZ(m.row1)), dot(v, GET_XYZ(m.row2)));
}

// In half where the device computes in half: the rows are rounded to half first.
PRIVATE half3 Matrix3x3MulHalf3(half3 v, Matrix4x4 m)
{
#if defined(SUPPORTS_NATIVE_HALF_PRECISION)
    return make_half3(dot(v, make_half3(GET_XYZ(m.row0))), dot(v, make_half3(GET_XYZ(m.row1))),
                      dot(v, make_half3(GET_XYZ(m.row2))));
#else
    // Without native half, the product runs in float on the unrounded rows.
    return Matrix3x3MulFloat3(v, m);
#endif
}

#endif
