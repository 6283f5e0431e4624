// Gradient-directed demosaic of one 2 x 2 Bayer tile from a 6 x 6 window (nine tiles), in one pass
// and without an intermediate image. Border reads repeat the edge samples (clamp to edge), so border
// pixels use duplicated neighbours of the wrong colour phase.
#ifndef LUMIVAR_KERNELS_DEBAYER_H
#define LUMIVAR_KERNELS_DEBAYER_H

#include "ComputeDefines.h"
#include "ComputeTypes.h"
#include "CUDAMaths.h"
#include "ComputeFunctions.h"

// Floor for every denominator built from sample differences. It caps one SynthesiseGR weight at 1
// / 0.0001 = 10000, so four weights sum to at most 40000, inside the half range. It also keeps
// flat areas from dividing by zero.
#define DEBAYER_DIFF_EPSILON make_half(0.0001f)

// Samples s(dx, dy) for dx, dy in -2..3, row by row.
typedef struct BayerWindow {
    // Nine 2 x 2 tiles laid into one 6 x 6 grid: s[0] is offset (-2, -2) and s[35] is offset (3,
    // 3).
    half s[36];
} BayerWindow;

// Maps offset (dx, dy) to the flat index, so both offsets must lie in -2..3. For example (1, 0)
// gives 2 * 6 + 3 = 15, and (-1, 2) gives 4 * 6 + 1 = 25.
#define BAYER_S(w, dx, dy) ((w).s[((dy) + 2) * 6 + (dx) + 2])

// Reads the 2 x 2 tile whose top-left sample is p, in the order top-left, top-right, bottom-left,
// bottom-right that BayerWindowSetTile expects.
PRIVATE half4 BayerTile(IMAGE2D_READ_ONLY(float) rawImage, int2 p)
{
    return make_half4(READ1H_IMAGE2D(rawImage, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, p),
                      READ1H_IMAGE2D(rawImage, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, p + make_int2(1, 0)),
                      READ1H_IMAGE2D(rawImage, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, p + make_int2(0, 1)),
                      READ1H_IMAGE2D(rawImage, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, p + make_int2(1, 1)));
}

// Linearisation: the integer code v of the sample indexes the table exactly, table[min(v, length - 1)],
// as dcraw does. The table is a 4096-wide R16 image of 65536 entries, padded with its last entry by the
// host, read with the point sampler. The code comes from the sample read as float (half holds 11 bits).
PRIVATE half LineariseSample(IMAGE2D_READ_ONLY(float) rawImage, int2 p, IMAGE2D_READ_ONLY(float) linearizeTable,
                             float linearizeTableRange)
{
    float s = READ1F_IMAGE2D(rawImage, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, p);
    // The sample is rounded to the nearest code and clamped to the 65536 entries, so negative
    // samples use entry 0. The code then splits into column v & 4095 and row v >> 12: code 5000
    // reads column 904 of row 1.
    int v = clamp(convert_int(s * linearizeTableRange + 0.5f), 0, 65535);
    return READ1H_IMAGE2D(linearizeTable, SAMPLER_PIXEL_CLAMP_TO_EDGE_POINT, make_int2(v & 4095, v >> 12));
}

// Same tile order as BayerTile, with each sample passed through the table.
PRIVATE half4 LineariseBayerTile(IMAGE2D_READ_ONLY(float) rawImage, int2 p, IMAGE2D_READ_ONLY(float) linearizeTable,
                                 float linearizeTableRange)
{
    return make_half4(LineariseSample(rawImage, p, linearizeTable, linearizeTableRange),
                      LineariseSample(rawImage, p + make_int2(1, 0), linearizeTable, linearizeTableRange),
                      LineariseSample(rawImage, p + make_int2(0, 1), linearizeTable, linearizeTableRange),
                      LineariseSample(rawImage, p + make_int2(1, 1), linearizeTable, linearizeTableRange));
}

// Writes tile t, whose top-left offset is (tx, ty), into the four window cells from (tx, ty) to
// (tx + 1, ty + 1).
PRIVATE void BayerWindowSetTile(BayerWindow* w, int tx, int ty, half4 t)
{
    w->s[(ty + 2) * 6 + tx + 2] = t.x;
    w->s[(ty + 2) * 6 + tx + 3] = t.y;
    w->s[(ty + 3) * 6 + tx + 2] = t.z;
    w->s[(ty + 3) * 6 + tx + 3] = t.w;
}

PRIVATE BayerWindow ReadBayerWindow(IMAGE2D_READ_ONLY(float) rawImage, int2 p)
{
    BayerWindow w;
    // Tile origins -2, 0 and 2 on each axis cover offsets -2..3: the centre tile at p and one ring
    // of tiles around it. At image borders the clamped sampler supplies that ring.
    for (int ty = -2; ty <= 2; ty += 2)
        for (int tx = -2; tx <= 2; tx += 2)
            BayerWindowSetTile(&w, tx, ty, BayerTile(rawImage, p + make_int2(tx, ty)));
    return w;
}

PRIVATE BayerWindow ReadLinearisedBayerWindow(IMAGE2D_READ_ONLY(float) rawImage, int2 p,
                                              IMAGE2D_READ_ONLY(float) linearizeTable, float linearizeTableRange)
{
    BayerWindow w;
    // Same nine-tile layout as ReadBayerWindow, so both paths feed identical windows to the
    // per-pattern demosaic.
    for (int ty = -2; ty <= 2; ty += 2)
        for (int tx = -2; tx <= 2; tx += 2)
            BayerWindowSetTile(&w, tx, ty,
                               LineariseBayerTile(rawImage, p + make_int2(tx, ty), linearizeTable, linearizeTableRange));
    return w;
}

// Green at a red or blue site, along the direction of the smaller gradient.
PRIVATE half SynthesiseGreen(half c, half gA, half gB, half gL, half gR, half cA, half cB, half cL, half cR)
{
    // Each d is the centre minus a same-colour sample two away. Their sum along an axis both
    // scores that axis and corrects its green average. Example: c = 0.5, cA = cB = 0.5, cL = cR =
    // 0.1, gA = gB = 0.4, gL = 0.2 and gR = 0.6 give H = |0.2 - 0.6 + 0.8| = 0.4 and V = 0, so the
    // vertical estimate 0.4 is returned.
    half dA = c - cA;
    half dB = c - cB;
    half dL = c - cL;
    half dR = c - cR;
    half H = fabs(gL - gR + fabs(dL + dR));
    half V = fabs(gA - gB + fabs(dA + dB));
    half vertical = (gA + gB) * make_half(0.5f) + (dA + dB) * make_half(0.25f);
    half horizontal = (gL + gR) * make_half(0.5f) + (dL + dR) * make_half(0.25f);
    // A tie, including flat areas where both scores are zero, returns the mean of the vertical and
    // horizontal estimates.
    if (H == V)
        return (gA + gB + gL + gR) * make_half(0.25f) + (dA + dB + dL + dR) * make_half(0.125f);
    return H > V ? vertical : horizontal;
}

// The opposite colour at a red or blue site from the four diagonals, weighted by how well their corner
// green estimates agree with the new green G.
PRIVATE half SynthesiseGR(half G, half gA, half gB, half gL, half gR, half oTL, half oTR, half oBL, half oBR)
{
    // The green at each diagonal is estimated as the mean of the two direct greens beside it; for
    // the top-left diagonal these are the above and left greens.
    half eTL = (gA + gL) * make_half(0.5f);
    half eTR = (gA + gR) * make_half(0.5f);
    half eBL = (gB + gL) * make_half(0.5f);
    half eBR = (gR + gB) * make_half(0.5f);
    // Each weight is the inverse of the distance from G: a diagonal whose green estimate lies 0.01
    // from G weighs 100, and one 0.1 away weighs 10.
    half wTL = make_half(1.0f) / fmax(DEBAYER_DIFF_EPSILON, fabs(G - eTL));
    half wTR = make_half(1.0f) / fmax(DEBAYER_DIFF_EPSILON, fabs(G - eTR));
    half wBL = make_half(1.0f) / fmax(DEBAYER_DIFF_EPSILON, fabs(G - eBL));
    half wBR = make_half(1.0f) / fmax(DEBAYER_DIFF_EPSILON, fabs(G - eBR));
    half sum = wTL + wTR + wBL + wBR;
    // Dividing each weight by the sum makes the weights add up to one, so four equal diagonals
    // return their common value.
    return wTL / sum * oTL + wTR / sum * oTR + wBL / sum * oBL + wBR / sum * oBR;
}

PRIVATE half SynthesiseGB(half G, half gA, half gB, half gL, half gR, half oTL, half oTR, half oBL, half oBR)
{
    // Same weighting as SynthesiseGR; only the name tells which colour the diagonals hold.
    return SynthesiseGR(G, gA, gB, gL, gR, oTL, oTR, oBL, oBR);
}

// (green, opposite colour) at a red or blue site.
PRIVATE half2 SynthesiseGreenAndRed(half c, half gA, half gB, half gL, half gR, half cA, half cB, half cL, half cR,
                                    half oTL, half oTR, half oBL, half oBR)
{
    // The opposite colour is weighted against this new green, so the green must be computed first.
    half G = SynthesiseGreen(c, gA, gB, gL, gR, cA, cB, cL, cR);
    return make_half2(G, SynthesiseGR(G, gA, gB, gL, gR, oTL, oTR, oBL, oBR));
}

PRIVATE half2 SynthesiseGreenAndBlue(half c, half gA, half gB, half gL, half gR, half cA, half cB, half cL, half cR,
                                     half oTL, half oTR, half oBL, half oBR)
{
    half G = SynthesiseGreen(c, gA, gB, gL, gR, cA, cB, cL, cR);
    return make_half2(G, SynthesiseGB(G, gA, gB, gL, gR, oTL, oTR, oBL, oBR));
}

// (vertical, horizontal): the colours of the above/below and of the left/right samples at a green site.
PRIVATE half2 SynthesiseNonGreen(half g, half tl, half tr, half bl, half br, half above, half below, half left,
                                 half right)
{
    // north and south average the diagonal pairs above and below, and each is compared with g. wV
    // runs from 0 to 1 and moves the result towards below as north departs further from g. With
    // north 0.3, south 0.5 and g 0.4, nd = sd = 0.1 and wV = 0.5, so the result is the mean of
    // above and below.
    half north = (tl + tr) * make_half(0.5f);
    half south = (bl + br) * make_half(0.5f);
    half nd = fabs(north - g);
    half sd = fabs(south - g);
    half wV = clamp(nd / fmax(DEBAYER_DIFF_EPSILON, nd + sd), make_half(0.0f), make_half(1.0f));
    half west = (tl + bl) * make_half(0.5f);
    half east = (tr + br) * make_half(0.5f);
    // The left and right diagonal pairs set wH in the same way.
    half wd = fabs(west - g);
    half ed = fabs(east - g);
    half wH = clamp(wd / fmax(DEBAYER_DIFF_EPSILON, wd + ed), make_half(0.0f), make_half(1.0f));
    return make_half2(above + wV * (below - above), left + wH * (right - left));
}

// Green top-left: G B / R G.
PRIVATE RGBHalf4 DebayerWindowGBRG(BayerWindow w)
{
    RGBHalf4 q;
    // In this layout the green at (0, 0) has red above and below and blue left and right, so ng.x
    // is red. The green at (1, 1) has these the other way round, which is why q.p[3] takes ng2.y
    // as red.
    half2 ng = SynthesiseNonGreen(BAYER_S(w, 0, 0), BAYER_S(w, -1, -1), BAYER_S(w, 1, -1), BAYER_S(w, -1, 1),
                                  BAYER_S(w, 1, 1), BAYER_S(w, 0, -1), BAYER_S(w, 0, 1), BAYER_S(w, -1, 0),
                                  BAYER_S(w, 1, 0));
    q.p[0] = make_half3(ng.x, BAYER_S(w, 0, 0), ng.y);
    // Blue site at (1, 0): the greens are at (1, -1), (1, 1), (0, 0) and (2, 0), the blues two
    // samples away, and red on the diagonals. b is (green, red).
    half2 b = SynthesiseGreenAndRed(BAYER_S(w, 1, 0), BAYER_S(w, 1, -1), BAYER_S(w, 1, 1), BAYER_S(w, 0, 0),
                                    BAYER_S(w, 2, 0), BAYER_S(w, 1, -2), BAYER_S(w, 1, 2), BAYER_S(w, -1, 0),
                                    BAYER_S(w, 3, 0), BAYER_S(w, 0, -1), BAYER_S(w, 2, -1), BAYER_S(w, 0, 1),
                                    BAYER_S(w, 2, 1));
    q.p[1] = make_half3(b.y, b.x, BAYER_S(w, 1, 0));
    // Red site at (0, 1): r is (green, blue), with blue taken from the diagonals.
    half2 r = SynthesiseGreenAndBlue(BAYER_S(w, 0, 1), BAYER_S(w, 0, 0), BAYER_S(w, 0, 2), BAYER_S(w, -1, 1),
                                     BAYER_S(w, 1, 1), BAYER_S(w, 0, -1), BAYER_S(w, 0, 3), BAYER_S(w, -2, 1),
                                     BAYER_S(w, 2, 1), BAYER_S(w, -1, 0), BAYER_S(w, 1, 0), BAYER_S(w, -1, 2),
                                     BAYER_S(w, 1, 2));
    q.p[2] = make_half3(BAYER_S(w, 0, 1), r.x, r.y);
    half2 ng2 = SynthesiseNonGreen(BAYER_S(w, 1, 1), BAYER_S(w, 0, 0), BAYER_S(w, 2, 0), BAYER_S(w, 0, 2),
                                   BAYER_S(w, 2, 2), BAYER_S(w, 1, 0), BAYER_S(w, 1, 2), BAYER_S(w, 0, 1),
                                   BAYER_S(w, 2, 1));
    q.p[3] = make_half3(ng2.y, BAYER_S(w, 1, 1), ng2.x);
    return q;
}

// Blue top-left: B G / G R.
PRIVATE RGBHalf4 DebayerWindowBGGR(BayerWindow w)
{
    RGBHalf4 q;
    // Blue site at (0, 0), with the greens directly beside it and the reds on the diagonals at
    // (+-1, +-1).
    half2 b = SynthesiseGreenAndRed(BAYER_S(w, 0, 0), BAYER_S(w, 0, -1), BAYER_S(w, 0, 1), BAYER_S(w, -1, 0),
                                    BAYER_S(w, 1, 0), BAYER_S(w, 0, -2), BAYER_S(w, 0, 2), BAYER_S(w, -2, 0),
                                    BAYER_S(w, 2, 0), BAYER_S(w, -1, -1), BAYER_S(w, 1, -1), BAYER_S(w, -1, 1),
                                    BAYER_S(w, 1, 1));
    q.p[0] = make_half3(b.y, b.x, BAYER_S(w, 0, 0));
    // The green at (1, 0) has red above and below, so g1.x is red. The green at (0, 1) has blue
    // above and below, so q.p[2] takes g2.y as red.
    half2 g1 = SynthesiseNonGreen(BAYER_S(w, 1, 0), BAYER_S(w, 0, -1), BAYER_S(w, 2, -1), BAYER_S(w, 0, 1),
                                  BAYER_S(w, 2, 1), BAYER_S(w, 1, -1), BAYER_S(w, 1, 1), BAYER_S(w, 0, 0),
                                  BAYER_S(w, 2, 0));
    q.p[1] = make_half3(g1.x, BAYER_S(w, 1, 0), g1.y);
    half2 g2 = SynthesiseNonGreen(BAYER_S(w, 0, 1), BAYER_S(w, -1, 0), BAYER_S(w, 1, 0), BAYER_S(w, -1, 2),
                                  BAYER_S(w, 1, 2), BAYER_S(w, 0, 0), BAYER_S(w, 0, 2), BAYER_S(w, -1, 1),
                                  BAYER_S(w, 1, 1));
    q.p[2] = make_half3(g2.y, BAYER_S(w, 0, 1), g2.x);
    // Red site at (1, 1), whose same-colour neighbours reach (3, 1) and (1, 3), the far edge of
    // the window.
    half2 r = SynthesiseGreenAndBlue(BAYER_S(w, 1, 1), BAYER_S(w, 1, 0), BAYER_S(w, 1, 2), BAYER_S(w, 0, 1),
                                     BAYER_S(w, 2, 1), BAYER_S(w, 1, -1), BAYER_S(w, 1, 3), BAYER_S(w, -1, 1),
                                     BAYER_S(w, 3, 1), BAYER_S(w, 0, 0), BAYER_S(w, 2, 0), BAYER_S(w, 0, 2),
                                     BAYER_S(w, 2, 2));
    q.p[3] = make_half3(BAYER_S(w, 1, 1), r.x, r.y);
    return q;
}

PRIVATE RGBHalf4 DebayerGBRG(IMAGE2D_READ_ONLY(float) rawImage, int2 p)
{
    // Samples are used as read, without the table.
    return DebayerWindowGBRG(ReadBayerWindow(rawImage, p));
}

PRIVATE RGBHalf4 DebayerBGGR(IMAGE2D_READ_ONLY(float) rawImage, int2 p)
{
    return DebayerWindowBGGR(ReadBayerWindow(rawImage, p));
}

PRIVATE RGBHalf4 LineariseDebayerGBRG(IMAGE2D_READ_ONLY(float) rawImage, int2 p,
                                      IMAGE2D_READ_ONLY(float) linearizeTable, float linearizeTableRange)
{
    // Every sample is linearised before the window is built, so the demosaic works on table
    // values.
    return DebayerWindowGBRG(ReadLinearisedBayerWindow(rawImage, p, linearizeTable, linearizeTableRange));
}

PRIVATE RGBHalf4 LineariseDebayerBGGR(IMAGE2D_READ_ONLY(float) rawImage, int2 p,
                                      IMAGE2D_READ_ONLY(float) linearizeTable, float linearizeTableRange)
{
    return DebayerWindowBGGR(ReadLinearisedBayerWindow(rawImage, p, linearizeTable, linearizeTableRange));
}

#endif
