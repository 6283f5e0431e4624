// The vector operations that OpenCL C has built in, for CUDA. Only this header uses C++ overloading and
// operators; every operation is component-wise unless said otherwise. Half arithmetic goes through the
// toolkit's __half operators, so each operation rounds to half precision.
#ifndef LUMIVAR_KERNELS_CUDA_MATHS_H
#define LUMIVAR_KERNELS_CUDA_MATHS_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"

#if defined(COMPUTE_PLATFORM_CUDA)

// static gives each translation unit its own copy, so including the header in several files links
// without clashes; __device__ makes every helper callable only from device code.
#define CM_INLINE static __device__ __forceinline__

// ------------------------------------------------------------------------------------- constructors
CM_INLINE half make_half(float x) { return __float2half_rn(x); }
// Identity overload, so code written for either half or float inputs can call make_half without a
// special case.
CM_INLINE half make_half(half x) { return x; }
// Rounds to nearest, ties to even, so 2049 becomes 2048, since halves between 2048 and 4096 are 2
// apart.
CM_INLINE half make_half(int x) { return __int2half_rn(x); }
// Rounds up instead, so 2049 becomes 2050, unlike the same value passed as an int; 65535 rounds up
// past the half maximum of 65504 to infinity.
CM_INLINE half make_half(unsigned short x) { return __ushort2half_ru(x); }

// x goes into the low half of the pair and y into the high half.
CM_INLINE half2 make_half2(half x, half y) { return __halves2half2(x, y); }
// Each float is rounded to the nearest half on its own before packing.
CM_INLINE half2 make_half2(float x, float y) { return __halves2half2(make_half(x), make_half(y)); }
CM_INLINE half2 make_half2(float2 v) { return make_half2(v.x, v.y); }

CM_INLINE half3 make_half3(half x, half y, half z) { half3 r; r.x = x; r.y = y; r.z = z; return r; }
CM_INLINE half3 make_half3(float x, float y, float z) { return make_half3(make_half(x), make_half(y), make_half(z)); }
CM_INLINE half3 make_half3(half s) { return make_half3(s, s, s); }
// The float is rounded to half once, and that same half then fills every lane.
CM_INLINE half3 make_half3(float s) { return make_half3(make_half(s)); }
CM_INLINE half3 make_half3(float3 v) { return make_half3(v.x, v.y, v.z); }
// Drops w.
CM_INLINE half3 make_half3(half4 v) { return make_half3(v.x, v.y, v.z); }
// Uses the same round-up conversion as the scalar unsigned short overload, so 2049 becomes 2050 in
// every lane.
CM_INLINE half3 make_half3(ushort3 v) {
    return make_half3(__ushort2half_ru(v.x), __ushort2half_ru(v.y), __ushort2half_ru(v.z));
}

CM_INLINE half4 make_half4(half x, half y, half z, half w) { half4 r; r.x = x; r.y = y; r.z = z; r.w = w; return r; }
// Each float rounds to the nearest half on its own, so any lane at 65520 or above becomes
// infinity.
CM_INLINE half4 make_half4(float x, float y, float z, float w) {
    return make_half4(make_half(x), make_half(y), make_half(z), make_half(w));
}
CM_INLINE half4 make_half4(half s) { return make_half4(s, s, s, s); }
CM_INLINE half4 make_half4(float s) { return make_half4(make_half(s)); }
CM_INLINE half4 make_half4(float4 v) { return make_half4(v.x, v.y, v.z, v.w); }
// Keeps x, y and z from v and takes w from the second argument.
CM_INLINE half4 make_half4(half3 v, half w) { return make_half4(v.x, v.y, v.z, w); }
// Rounds up in each lane, as the ushort3 overload does.
CM_INLINE half4 make_half4(ushort4 v) {
    return make_half4(__ushort2half_ru(v.x), __ushort2half_ru(v.y), __ushort2half_ru(v.z), __ushort2half_ru(v.w));
}

// The two-argument make_float2 called here is CUDA's own; this overload only broadcasts.
CM_INLINE float2 make_float2(float s) { return make_float2(s, s); }
// int to float is exact only up to 2^24 in magnitude, so 16777217 becomes 16777216.
CM_INLINE float2 make_float2(int2 v) { return make_float2((float)v.x, (float)v.y); }
CM_INLINE float3 make_float3(float s) { return make_float3(s, s, s); }
CM_INLINE float3 make_float3(float4 v) { return make_float3(v.x, v.y, v.z); }
// Widening half to float is exact, so make_half3 of the result gives back the same halves.
CM_INLINE float3 make_float3(half3 v) { return make_float3(__half2float(v.x), __half2float(v.y), __half2float(v.z)); }
CM_INLINE float3 make_float3(float2 v, float z) { return make_float3(v.x, v.y, z); }
CM_INLINE float4 make_float4(float s) { return make_float4(s, s, s, s); }
CM_INLINE float4 make_float4(float3 v, float w) { return make_float4(v.x, v.y, v.z, w); }
CM_INLINE float4 make_float4(half4 v) {
    return make_float4(__half2float(v.x), __half2float(v.y), __half2float(v.z), __half2float(v.w));
}
CM_INLINE int2 make_int2(int s) { return make_int2(s, s); }
// The casts truncate toward zero, so (-1.7, 2.9) gives (-1, 2); every component must fit in an
// int.
CM_INLINE int2 make_int2(float2 v) { return make_int2((int)v.x, (int)v.y); }
// Negative lanes wrap modulo 2^32, so -1 becomes 4294967295.
CM_INLINE uint2 make_uint2(int2 v) { return make_uint2((unsigned int)v.x, (unsigned int)v.y); }
// Truncates with no clamping or rounding, so 1.9 gives 1; each lane must lie in [0, 65536) for the
// cast to be defined.
CM_INLINE ushort4 make_ushort4(float4 v) {
    return make_ushort4((unsigned short)v.x, (unsigned short)v.y, (unsigned short)v.z, (unsigned short)v.w);
}
CM_INLINE ushort4 make_ushort4(ushort3 v, unsigned short w) { return make_ushort4(v.x, v.y, v.z, w); }
// Truncates the same way, and each lane must lie in [0, 256): 255.9 gives 255, while 256 is out of
// range.
CM_INLINE uchar4 make_uchar4(float4 v) {
    return make_uchar4((unsigned char)v.x, (unsigned char)v.y, (unsigned char)v.z, (unsigned char)v.w);
}
CM_INLINE uchar4 make_uchar4(uchar3 v, unsigned char w) { return make_uchar4(v.x, v.y, v.z, w); }

// --------------------------------------------------------------------------------------- arithmetic
#define CM_VEC3_OPS(V, S)                                                                          \
    CM_INLINE V operator-(V a) { V r; r.x = -a.x; r.y = -a.y; r.z = -a.z; return r; }             \
    CM_INLINE V operator+(V a, V b) { V r; r.x = a.x + b.x; r.y = a.y + b.y; r.z = a.z + b.z; return r; } \
    CM_INLINE V operator-(V a, V b) { V r; r.x = a.x - b.x; r.y = a.y - b.y; r.z = a.z - b.z; return r; } \
    CM_INLINE V operator*(V a, V b) { V r; r.x = a.x * b.x; r.y = a.y * b.y; r.z = a.z * b.z; return r; } \
    CM_INLINE V operator/(V a, V b) { V r; r.x = a.x / b.x; r.y = a.y / b.y; r.z = a.z / b.z; return r; } \
    CM_INLINE V operator+(V a, S b) { V r; r.x = a.x + b; r.y = a.y + b; r.z = a.z + b; return r; } \
    CM_INLINE V operator-(V a, S b) { V r; r.x = a.x - b; r.y = a.y - b; r.z = a.z - b; return r; } \
    CM_INLINE V operator*(V a, S b) { V r; r.x = a.x * b; r.y = a.y * b; r.z = a.z * b; return r; } \
    CM_INLINE V operator/(V a, S b) { V r; r.x = a.x / b; r.y = a.y / b; r.z = a.z / b; return r; } \
    CM_INLINE V operator+(S a, V b) { V r; r.x = a + b.x; r.y = a + b.y; r.z = a + b.z; return r; } \
    CM_INLINE V operator-(S a, V b) { V r; r.x = a - b.x; r.y = a - b.y; r.z = a - b.z; return r; } \
    CM_INLINE V operator*(S a, V b) { V r; r.x = a * b.x; r.y = a * b.y; r.z = a * b.z; return r; } \
    CM_INLINE V& operator+=(V& a, V b) { a = a + b; return a; }                                   \
    CM_INLINE V& operator-=(V& a, V b) { a = a - b; return a; }                                   \
    CM_INLINE V& operator*=(V& a, V b) { a = a * b; return a; }                                   \
    CM_INLINE V& operator*=(V& a, S b) { a = a * b; return a; }                                   \
    CM_INLINE V& operator/=(V& a, S b) { a = a / b; return a; }

// The same set as the three-lane macro plus a w lane; S + V and S * V reuse V + S and V * S, which
// is exact because those operations commute in IEEE arithmetic, whereas S - V has to be written
// out.
#define CM_VEC4_OPS(V, S)                                                                          \
    CM_INLINE V operator-(V a) { V r; r.x = -a.x; r.y = -a.y; r.z = -a.z; r.w = -a.w; return r; } \
    CM_INLINE V operator+(V a, V b) { V r; r.x = a.x + b.x; r.y = a.y + b.y; r.z = a.z + b.z; r.w = a.w + b.w; return r; } \
    CM_INLINE V operator-(V a, V b) { V r; r.x = a.x - b.x; r.y = a.y - b.y; r.z = a.z - b.z; r.w = a.w - b.w; return r; } \
    CM_INLINE V operator*(V a, V b) { V r; r.x = a.x * b.x; r.y = a.y * b.y; r.z = a.z * b.z; r.w = a.w * b.w; return r; } \
    CM_INLINE V operator/(V a, V b) { V r; r.x = a.x / b.x; r.y = a.y / b.y; r.z = a.z / b.z; r.w = a.w / b.w; return r; } \
    CM_INLINE V operator+(V a, S b) { V r; r.x = a.x + b; r.y = a.y + b; r.z = a.z + b; r.w = a.w + b; return r; } \
    CM_INLINE V operator-(V a, S b) { V r; r.x = a.x - b; r.y = a.y - b; r.z = a.z - b; r.w = a.w - b; return r; } \
    CM_INLINE V operator*(V a, S b) { V r; r.x = a.x * b; r.y = a.y * b; r.z = a.z * b; r.w = a.w * b; return r; } \
    CM_INLINE V operator/(V a, S b) { V r; r.x = a.x / b; r.y = a.y / b; r.z = a.z / b; r.w = a.w / b; return r; } \
    CM_INLINE V operator+(S a, V b) { return b + a; }                                              \
    CM_INLINE V operator-(S a, V b) { V r; r.x = a - b.x; r.y = a - b.y; r.z = a - b.z; r.w = a - b.w; return r; } \
    CM_INLINE V operator*(S a, V b) { return b * a; }                                              \
    CM_INLINE V& operator+=(V& a, V b) { a = a + b; return a; }                                   \
    CM_INLINE V& operator-=(V& a, V b) { a = a - b; return a; }                                   \
    CM_INLINE V& operator*=(V& a, V b) { a = a * b; return a; }                                   \
    CM_INLINE V& operator*=(V& a, S b) { a = a * b; return a; }                                   \
    CM_INLINE V& operator/=(V& a, S b) { a = a / b; return a; }

// A smaller set than the three- and four-lane macros: there is no S + V or S - V, and the only
// compound forms are += with a vector and *= with a scalar.
#define CM_VEC2_OPS(V, S)                                                                          \
    CM_INLINE V operator-(V a) { V r; r.x = -a.x; r.y = -a.y; return r; }                         \
    CM_INLINE V operator+(V a, V b) { V r; r.x = a.x + b.x; r.y = a.y + b.y; return r; }          \
    CM_INLINE V operator-(V a, V b) { V r; r.x = a.x - b.x; r.y = a.y - b.y; return r; }          \
    CM_INLINE V operator*(V a, V b) { V r; r.x = a.x * b.x; r.y = a.y * b.y; return r; }          \
    CM_INLINE V operator/(V a, V b) { V r; r.x = a.x / b.x; r.y = a.y / b.y; return r; }          \
    CM_INLINE V operator+(V a, S b) { V r; r.x = a.x + b; r.y = a.y + b; return r; }              \
    CM_INLINE V operator-(V a, S b) { V r; r.x = a.x - b; r.y = a.y - b; return r; }              \
    CM_INLINE V operator*(V a, S b) { V r; r.x = a.x * b; r.y = a.y * b; return r; }              \
    CM_INLINE V operator/(V a, S b) { V r; r.x = a.x / b; r.y = a.y / b; return r; }              \
    CM_INLINE V operator*(S a, V b) { return b * a; }                                              \
    CM_INLINE V& operator+=(V& a, V b) { a = a + b; return a; }                                   \
    CM_INLINE V& operator*=(V& a, S b) { a = a * b; return a; }

// Each line stamps out one type's operators; int2 division truncates toward zero, and uint2
// arithmetic wraps modulo 2^32, so (0, 1) - 1 gives (4294967295, 0).
CM_VEC3_OPS(half3, half)
CM_VEC4_OPS(half4, half)
CM_VEC2_OPS(float2, float)
CM_VEC3_OPS(float3, float)
CM_VEC4_OPS(float4, float)
CM_VEC2_OPS(int2, int)
CM_VEC2_OPS(uint2, unsigned int)

CM_INLINE uint2 operator^(uint2 a, uint2 b) { return make_uint2(a.x ^ b.x, a.y ^ b.y); }
// Bitwise operators exist only for uint2, and work lane by lane.
CM_INLINE uint2 operator&(uint2 a, uint2 b) { return make_uint2(a.x & b.x, a.y & b.y); }
CM_INLINE uint2 operator|(uint2 a, uint2 b) { return make_uint2(a.x | b.x, a.y | b.y); }
// Both lanes shift by the same count, which must be below 32, as for any 32-bit shift.
CM_INLINE uint2 operator<<(uint2 a, unsigned int s) { return make_uint2(a.x << s, a.y << s); }
// The lanes are unsigned, so this is a logical shift that fills the high bits with zeros.
CM_INLINE uint2 operator>>(uint2 a, unsigned int s) { return make_uint2(a.x >> s, a.y >> s); }

// ------------------------------------------------------------------------------- minimum and maximum
CM_INLINE half fmaxf(half a, half b) { return __hmax(a, b); }
CM_INLINE half fminf(half a, half b) { return __hmin(a, b); }
CM_INLINE half3 fmaxf(half3 a, half3 b) { return make_half3(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)); }
CM_INLINE half3 fminf(half3 a, half3 b) { return make_half3(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)); }
// The scalar is broadcast first and then compared lane by lane.
CM_INLINE half3 fmaxf(half3 a, half b) { return fmaxf(a, make_half3(b)); }
CM_INLINE half3 fminf(half3 a, half b) { return fminf(a, make_half3(b)); }
CM_INLINE half4 fmaxf(half4 a, half4 b) {
    return make_half4(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z), fmaxf(a.w, b.w));
}
CM_INLINE half4 fminf(half4 a, half4 b) {
    return make_half4(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z), fminf(a.w, b.w));
}
CM_INLINE half4 fmaxf(half4 a, half b) { return fmaxf(a, make_half4(b)); }
CM_INLINE half4 fminf(half4 a, half b) { return fminf(a, make_half4(b)); }
// Built on CUDA's scalar fmaxf and fminf, which return the other operand when one is NaN, so
// fmaxf(NaN, 0) gives 0.
CM_INLINE float3 fmaxf(float3 a, float3 b) { return make_float3(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)); }
CM_INLINE float3 fminf(float3 a, float3 b) { return make_float3(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)); }
CM_INLINE float3 fmaxf(float3 a, float b) { return fmaxf(a, make_float3(b)); }
CM_INLINE float3 fminf(float3 a, float b) { return fminf(a, make_float3(b)); }
CM_INLINE float4 fmaxf(float4 a, float4 b) {
    return make_float4(fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z), fmaxf(a.w, b.w));
}
CM_INLINE float4 fminf(float4 a, float4 b) {
    return make_float4(fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z), fminf(a.w, b.w));
}
// Built on CUDA's integer min and max, applied lane by lane.
CM_INLINE int2 min(int2 a, int2 b) { return make_int2(min(a.x, b.x), min(a.y, b.y)); }
CM_INLINE int2 max(int2 a, int2 b) { return make_int2(max(a.x, b.x), max(a.y, b.y)); }

CM_INLINE half fabs(half a) { return __habs(a); }
CM_INLINE half3 fabs(half3 a) { return make_half3(__habs(a.x), __habs(a.y), __habs(a.z)); }
CM_INLINE half4 fabs(half4 a) { return make_half4(__habs(a.x), __habs(a.y), __habs(a.z), __habs(a.w)); }
// fabsf in each lane.
CM_INLINE float3 fabs(float3 a) { return make_float3(fabsf(a.x), fabsf(a.y), fabsf(a.z)); }

// ---------------------------------------------------------------------------- interpolation, limits
// One fused operation in half: a + t x (b - a).
CM_INLINE half lerp(half a, half b, half t) { return __hfma(t, b - a, a); }
// Not a single fused step: at t = 1 the result is a + (b - a), which need not equal b; lerp(1e8f,
// 1.0f, 1.0f) rounds 1 - 1e8 to -1e8 and so returns 0.
CM_INLINE float lerp(float a, float b, float t) { return a + t * (b - a); }
// One t serves every lane, and each lane is its own fused half operation.
CM_INLINE half3 lerp(half3 a, half3 b, half t) { return make_half3(lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t)); }
CM_INLINE half3 lerp(half3 a, half3 b, half3 t) {
    return make_half3(lerp(a.x, b.x, t.x), lerp(a.y, b.y, t.y), lerp(a.z, b.z, t.z));
}
CM_INLINE half4 lerp(half4 a, half4 b, half4 t) {
    return make_half4(lerp(a.x, b.x, t.x), lerp(a.y, b.y, t.y), lerp(a.z, b.z, t.z), lerp(a.w, b.w, t.w));
}
// Uses the CM_VEC3_OPS overloads, so each lane rounds as the scalar float lerp does.
CM_INLINE float3 lerp(float3 a, float3 b, float t) { return a + t * (b - a); }

// Takes the max before the min, so when lo exceeds hi the answer is hi: clamp(5, 3, 1) gives 1.
CM_INLINE half clamp(half v, half lo, half hi) { return fminf(fmaxf(v, lo), hi); }
CM_INLINE float clamp(float v, float lo, float hi) { return fminf(fmaxf(v, lo), hi); }
// Uses the same order for ints, so clamp(5, 3, 1) is 1 here as well.
CM_INLINE int clamp(int v, int lo, int hi) { return min(max(v, lo), hi); }
// The scalar bounds are broadcast through the fminf and fmaxf overloads above.
CM_INLINE half3 clamp(half3 v, half lo, half hi) { return fminf(fmaxf(v, lo), hi); }
CM_INLINE half4 clamp(half4 v, half lo, half hi) { return fminf(fmaxf(v, lo), hi); }
CM_INLINE float3 clamp(float3 v, float lo, float hi) { return fminf(fmaxf(v, lo), hi); }
// Clamps to [0, 1], converting both bounds from float to half on each call.
CM_INLINE half saturate(half v) { return clamp(v, make_half(0.0f), make_half(1.0f)); }

// Cubic easing 3y^2 - 2y^3 of x's position between a and b: a = 0, b = 1, x = 0.25 gives 0.0625 *
// 2.5 = 0.15625, which is exact in half; a must differ from b.
CM_INLINE half smoothstep(half a, half b, half x) {
    half y = clamp((x - a) / (b - a), make_half(0.0f), make_half(1.0f));
    return y * y * (make_half(3.0f) - make_half(2.0f) * y);
}
// When a equals b the quotient is NaN or infinity, and clamp's fmaxf turns NaN into 0, so the
// result is 0 at or below a and 1 above it.
CM_INLINE float smoothstep(float a, float b, float x) {
    float y = clamp((x - a) / (b - a), 0.0f, 1.0f);
    return y * y * (3.0f - 2.0f * y);
}
// Every lane uses the same edges.
CM_INLINE half4 smoothstep(half a, half b, half4 x) {
    return make_half4(smoothstep(a, b, x.x), smoothstep(a, b, x.y), smoothstep(a, b, x.z), smoothstep(a, b, x.w));
}

// ----------------------------------------------------------------------------------------- geometry
CM_INLINE half dot(half3 a, half3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Summed left to right in float, as (x*x' + y*y') + z*z'.
CM_INLINE float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CM_INLINE float dot(float4 a, float4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// Squaring overflows for lanes beyond about 1.8e19, giving infinity even when the true length fits
// in a float.
CM_INLINE float length(float3 a) { return sqrtf(dot(a, a)); }
// A zero vector divides 0 by 0, giving NaN in every lane.
CM_INLINE float3 normalize(float3 a) { return a / length(a); }
// Right-handed: (1, 0, 0) crossed with (0, 1, 0) gives (0, 0, 1).
CM_INLINE float3 cross(float3 a, float3 b) {
    return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Mirrors i about the plane whose normal is n, which must have unit length: i = (1, -1, 0) with n
// = (0, 1, 0) gives a dot of -1 and the result (1, 1, 0).
CM_INLINE float3 reflect(float3 i, float3 n) { return i - 2.0f * n * dot(n, i); }

// ------------------------------------------------------------------------------------ rounding, parts
CM_INLINE float fracf(float v) { return v - floorf(v); }
CM_INLINE float3 floorf(float3 v) { return make_float3(floorf(v.x), floorf(v.y), floorf(v.z)); }
// Rounds to nearest with ties to even in the default mode, so rint(2.5) is 2 and rint(3.5) is 4.
CM_INLINE float rint(float v) { return rintf(v); }

// ----------------------------------------------------------------------------------------- functions
CM_INLINE half exp2(half v) { return hexp2(v); }
// Each lane uses hexp2, computed in half.
CM_INLINE half3 exp2(half3 v) { return make_half3(hexp2(v.x), hexp2(v.y), hexp2(v.z)); }
CM_INLINE half4 exp2(half4 v) { return make_half4(hexp2(v.x), hexp2(v.y), hexp2(v.z), hexp2(v.w)); }
CM_INLINE float exp2(float v) { return exp2f(v); }
// Identical to log2 below: it widens to float, takes log2f and rounds back to half once; 0 gives
// negative infinity and negative inputs give NaN.
CM_INLINE half half_log2(half v) { return make_half(log2f(__half2float(v))); }
CM_INLINE half log2(half v) { return make_half(log2f(__half2float(v))); }
CM_INLINE half log10(half v) { return make_half(log10f(__half2float(v))); }
CM_INLINE half log(half v) { return make_half(logf(__half2float(v))); }
// Takes the square root in float and rounds back to half, so negative inputs give NaN.
CM_INLINE half sqrt(half v) { return make_half(sqrtf(__half2float(v))); }
// The whole power is worked out in float and rounded to half once at the end, so 2^16 turns into
// infinity only at that final step.
CM_INLINE half powf(half a, half b) { return make_half(powf(__half2float(a), __half2float(b))); }
// One exponent is shared by every lane, through the scalar half overload.
CM_INLINE half3 powf(half3 a, half b) { return make_half3(powf(a.x, b), powf(a.y, b), powf(a.z, b)); }
CM_INLINE half4 powf(half4 a, half b) { return make_half4(powf(a.x, b), powf(a.y, b), powf(a.z, b), powf(a.w, b)); }
CM_INLINE half3 log2(half3 v) { return make_half3(log2(v.x), log2(v.y), log2(v.z)); }
CM_INLINE half3 log10(half3 v) { return make_half3(log10(v.x), log10(v.y), log10(v.z)); }
CM_INLINE half3 log(half3 v) { return make_half3(log(v.x), log(v.y), log(v.z)); }
CM_INLINE half3 sqrt(half3 v) { return make_half3(sqrt(v.x), sqrt(v.y), sqrt(v.z)); }
// A plain 32-bit int multiply and add; nothing here limits a or b to 24 bits.
CM_INLINE int mad24(int a, int b, int c) { return a * b + c; }
// Joins two bytes with the high byte first, so hi = 1 and lo = 2 give 258.
CM_INLINE unsigned short upsample(unsigned char hi, unsigned char lo) { return (unsigned short)(hi * 256 + lo); }

// ---------------------------------------------------------------------------------------- comparison
CM_INLINE half3 isless(half3 a, half3 b) {
    // Writes 1.0 where a is less than b and 0.0 otherwise; any lane holding NaN compares false and
    // gets 0.0.
    return make_half3(a.x < b.x ? 1.0f : 0.0f, a.y < b.y ? 1.0f : 0.0f, a.z < b.z ? 1.0f : 0.0f);
}
CM_INLINE half3 isgreaterequal(half3 a, half3 b) {
    // Not the complement of isless when a lane holds NaN, since both then give 0.0.
    return make_half3(a.x >= b.x ? 1.0f : 0.0f, a.y >= b.y ? 1.0f : 0.0f, a.z >= b.z ? 1.0f : 0.0f);
}

// ----------------------------------------------------------------------------------------- selection
CM_INLINE half select(half a, half b, bool c) { return c ? b : a; }
// Any non-zero c picks b, matching how the scalar half select treats its bool.
CM_INLINE float select(float a, float b, int c) { return c != 0 ? b : a; }
// A lane picks b wherever the mask is non-zero, which is what isless and isgreaterequal produce; a
// NaN mask lane counts as non-zero and so also picks b.
CM_INLINE half3 select(half3 a, half3 b, half3 c) {
    return make_half3(__half2float(c.x) != 0.0f ? b.x : a.x, __half2float(c.y) != 0.0f ? b.y : a.y,
                      __half2float(c.z) != 0.0f ? b.z : a.z);
}

#endif // COMPUTE_PLATFORM_CUDA

#endif
