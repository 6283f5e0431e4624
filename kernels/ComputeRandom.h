// Stateless hash noise for the film-texture dither: reproducible per pixel and frame.
#ifndef LUMIVAR_KERNELS_COMPUTE_RANDOM_H
#define LUMIVAR_KERNELS_COMPUTE_RANDOM_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"

// Wang's integer hash, except that the third step shifts left (the published hash shifts right); the
// texture tables were tuned on this variant, so it stays.
PRIVATE uint Rand1D(uint x)
{
    uint v = (x ^ 61u) ^ (x >> 16);
    v = v * 9u;
    v = v ^ (v << 4);
    v = v * 0x27d4eb2du;
    v = v ^ (v >> 15);
    return v;
}

// Chained hashing: x is hashed, mixed into y and hashed again, so swapping x and y normally
// changes the result.
PRIVATE uint Rand2D(uint x, uint y) { return Rand1D(y ^ Rand1D(x)); }

PRIVATE uint Rand3D(uint x, uint y, uint z) { return Rand1D(z ^ Rand1D(y ^ Rand1D(x))); }

// The fourth input is mixed into the 3D hash in the same chained way.
PRIVATE uint Rand4D(uint x, uint y, uint z, uint w) { return Rand1D(w ^ Rand3D(x, y, z)); }

// float(UINT32_MAX) is 2^32 in single precision.
PRIVATE float RandToUnit(uint h) { return convert_float(h) / 4294967296.0f; }

PRIVATE float MonoRand(int2 c, uint seed, float mn, float mx)
{
    // The pixel coordinates and the seed feed the 3D hash, so a pixel and seed always give the
    // same value. A unit value of 0.25 with mn = -1 and mx = 1 gives -0.5.
    return mn + RandToUnit(Rand3D(convert_uint(c.x), convert_uint(c.y), seed)) * (mx - mn);
}

PRIVATE float4 MonoImageRand2DMinMax4(int2 c1, int2 c2, int2 c3, int2 c4, uint seed, float4 min4, float4 max4)
{
    return make_float4(MonoRand(c1, seed, min4.x, max4.x), MonoRand(c2, seed, min4.y, max4.y),
                       MonoRand(c3, seed, min4.z, max4.z), MonoRand(c4, seed, min4.w, max4.w));
}

PRIVATE float4 ImageRand2DMinMax4(int2 c1, int2 c2, int2 c3, int2 c4, uint seed, float mn, float mx)
{
    // The one range is broadcast to all four pixels.
    return MonoImageRand2DMinMax4(c1, c2, c3, c4, seed, make_float4(mn), make_float4(mx));
}

PRIVATE float3 RGBImageRand2DMinMax(int2 c, uint seed, float mn, float mx, float saturation)
{
    uint x = convert_uint(c.x);
    uint y = convert_uint(c.y);
    // Using the channel index as the fourth hash input gives each channel its own value for the
    // same pixel and seed.
    float r = mn + RandToUnit(Rand4D(x, y, seed, 0u)) * (mx - mn);
    float g = mn + RandToUnit(Rand4D(x, y, seed, 1u)) * (mx - mn);
    float b = mn + RandToUnit(Rand4D(x, y, seed, 2u)) * (mx - mn);
    float mono = (r + g + b) / 3.0f;
    // saturation scales each channel's distance from the three-channel mean: 0 gives grey and 1
    // keeps the colour. With r = 0.6, g = b = 0.3 (mean 0.4) and saturation 0.5 the result is
    // (0.5, 0.35, 0.35); above 1 the values can leave mn..mx.
    return make_float3(mono + (r - mono) * saturation, mono + (g - mono) * saturation, mono + (b - mono) * saturation);
}

PRIVATE RGBFloat4 RGBImageRand2DMinMax4(int2 c1, int2 c2, int2 c3, int2 c4, uint seed, float4 min4, float4 max4,
                                        float4 saturation4)
{
    RGBFloat4 r;
    r.p[0] = RGBImageRand2DMinMax(c1, seed, min4.x, max4.x, saturation4.x);
    r.p[1] = RGBImageRand2DMinMax(c2, seed, min4.y, max4.y, saturation4.y);
    r.p[2] = RGBImageRand2DMinMax(c3, seed, min4.z, max4.z, saturation4.z);
    r.p[3] = RGBImageRand2DMinMax(c4, seed, min4.w, max4.w, saturation4.w);
    return r;
}

#endif
