// Test kernels: each runs one development stage of the shared headers on a list of inputs.
#include "PipelineRaw.h"

__kernel void TestGamma(__global const float* in, __global float* out, int gamma)
{
    int i = get_global_id(0);
    out[i] = GammaEncode(in[i], gamma);
}

__kernel void TestRand1D(__global const uint* in, __global uint* out)
{
    int i = get_global_id(0);
    out[i] = Rand1D(in[i]);
}

// 36 window samples in, the four demosaiced pixels (12 floats) out.
__kernel void TestDebayer(__global const float* in, __global float* out, int blueTopLeft)
{
    int i = get_global_id(0);
    BayerWindow w;
    for (int k = 0; k < 36; k++)
        w.s[k] = in[i * 36 + k];
    RGBHalf4 q = blueTopLeft ? DebayerWindowBGGR(w) : DebayerWindowGBRG(w);
    for (int p = 0; p < 4; p++) {
        out[i * 12 + p * 3 + 0] = q.p[p].x;
        out[i * 12 + p * 3 + 1] = q.p[p].y;
        out[i * 12 + p * 3 + 2] = q.p[p].z;
    }
}

// (r, g, b, Wr, Wg, Wb) in, (r, g, b) out; mode 0 recovery, 1 correction.
__kernel void TestHighlight(__global const float* in, __global float* out, int mode)
{
    int i = get_global_id(0);
    half3 rgb = make_half3(in[i * 6 + 0], in[i * 6 + 1], in[i * 6 + 2]);
    half3 W = make_half3(in[i * 6 + 3], in[i * 6 + 4], in[i * 6 + 5]);
    half3 r = mode == 0 ? HighlightRecovery(rgb, W) : HighlightCorrect(rgb, W);
    out[i * 3 + 0] = r.x;
    out[i * 3 + 1] = r.y;
    out[i * 3 + 2] = r.z;
}

// Per pixel (r, g, b) in and out: mode 0 gamut compression, 1 SDR tone map, 2 shadows +1 stop,
// 3 highlight roll-off medium on its own Rec.709 luminance.
__kernel void TestTone(__global const float* in, __global float* out, int mode)
{
    int i = get_global_id(0);
    RGBHalf4 q;
    for (int p = 0; p < 4; p++)
        q.p[p] = make_half3(in[i * 3 + 0], in[i * 3 + 1], in[i * 3 + 2]);
    if (mode == 0)
        q = Gamut709Compression(q);
    else if (mode == 1)
        q = ToneMapSDR(q, SDR_TONEMAP_LATTITUDE_BOOST);
    else if (mode == 2)
        q = AdjustShadows(q, 1.0f);
    else
        q = HighlightRollOff709(q, Luminance709(q), ROLL_OFF_MEDIUM);
    out[i * 3 + 0] = q.p[0].x;
    out[i * 3 + 1] = q.p[0].y;
    out[i * 3 + 2] = q.p[0].z;
}
