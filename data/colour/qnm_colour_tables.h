// Colour tables of the QNM core, generated at build time (gen_colour.cpp).
//   Separations: 17 x 17 x 17 nodes [red][green][blue] of C, M, Y, K (0..1023), red slowest; node n stands for the
//   component value 16 n (n < 16) and 255 (n = 16). Families end in m (matched) or v (vivid).
//   WeightTbl: interpolation weights Tw0..Tw7 of entry fr * 289 + fg * 17 + fb.
//   GrayTbl*: grey tone curves of the grey halftone paths.
#pragma once

#define NI_QNM_LUT_VALUES 19652  // 4913 nodes of four inks

#define NI_QNM_SEPARATION(stem)                                \
    extern const unsigned short stem##m[NI_QNM_LUT_VALUES]; \
    extern const unsigned short stem##v[NI_QNM_LUT_VALUES];

extern const unsigned short wrgb17[NI_QNM_LUT_VALUES];
// two-head machines
NI_QNM_SEPARATION(wpc1200)
NI_QNM_SEPARATION(wpc0150)
NI_QNM_SEPARATION(wid1200)
NI_QNM_SEPARATION(wic1200)
NI_QNM_SEPARATION(wgd1200)
NI_QNM_SEPARATION(wgc1200)
// every QNM build
NI_QNM_SEPARATION(w31200)
NI_QNM_SEPARATION(wg1200)
// four-head machines
NI_QNM_SEPARATION(wp1200)
NI_QNM_SEPARATION(wp0150)
NI_QNM_SEPARATION(wib1200)
NI_QNM_SEPARATION(wgb1200)
NI_QNM_SEPARATION(wi1200)

#undef NI_QNM_SEPARATION

extern const unsigned char WeightTbl[4913][8];

extern const unsigned char GrayTbl300[256];
extern const unsigned char GrayTbl600[256];
extern const unsigned char GrayTbl1200GL[256];
