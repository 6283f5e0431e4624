// A program shaped like a development pipeline: several kernels over shared header code, so that a
// build from source costs what a real one does.
#include "EchoTypes.h"

inline float3 Apply(Matrix4x4 m, float3 v) {
    return (float3)(dot(m.row0.xyz, v), dot(m.row1.xyz, v), dot(m.row2.xyz, v));
}

inline float Curve(float x) {
    const float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
    return x <= 1.0f / 12.0f ? sqrt(3.0f * x) : a * log(12.0f * x - b) + c;
}

inline float3 Tone(float3 v, float exposure, float contrast) {
    v *= exp2(exposure);
    v = (float3)(Curve(v.x), Curve(v.y), Curve(v.z));
    return clamp((v - 0.5f) * contrast + 0.5f, 0.0f, 1.0f);
}

__kernel void DevelopRgb(__read_only image2d_t raw, __global ushort* out, Matrix4x4 camera, float exposure,
                         float contrast, int width) {
    const sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
    const int x = get_global_id(0), y = get_global_id(1);
    float3 rgb;
    rgb.x = read_imagef(raw, nearest, (int2)(2 * x, 2 * y)).x;
    rgb.y = 0.5f * (read_imagef(raw, nearest, (int2)(2 * x + 1, 2 * y)).x +
                    read_imagef(raw, nearest, (int2)(2 * x, 2 * y + 1)).x);
    rgb.z = read_imagef(raw, nearest, (int2)(2 * x + 1, 2 * y + 1)).x;
    rgb = Tone(Apply(camera, rgb), exposure, contrast);
    vstore4(convert_ushort4_sat((float4)(rgb, 1.0f) * 65535.0f), y * width + x, out);
}

__kernel void DevelopMono(__read_only image2d_t raw, __global ushort* out, float exposure, float contrast, int width) {
    const sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
    const int x = get_global_id(0), y = get_global_id(1);
    const float v = read_imagef(raw, nearest, (int2)(x, y)).x;
    const float3 rgb = Tone((float3)(v, v, v), exposure, contrast);
    out[y * width + x] = convert_ushort_sat(rgb.x * 65535.0f);
}

__kernel void Histogram(__global const ushort* in, __global volatile int* bins, int count) {
    const int i = get_global_id(0) + get_global_id(1) * get_global_size(0);
    if (i < count)
        atomic_inc(&bins[in[i] >> 8]);
}

__kernel void Dither(__global ushort* inout, int width, int seed) {
    const int x = get_global_id(0), y = get_global_id(1);
    uint h = (uint)(x * 73856093) ^ (uint)(y * 19349663) ^ (uint)seed;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const float noise = ((float)(h & 0xffff) / 65535.0f - 0.5f) * 2.0f;
    const int at = y * width + x;
    inout[at] = convert_ushort_sat((float)inout[at] + noise);
}
