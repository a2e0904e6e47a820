// Row coders of the raster records: the machine family's word-run format and PackBits, with the bit-order and
// dot-stretch tables they share.
#pragma once

#include <array>

#include "WINDEF.h"

// Byte with its 8 one-bit dots in reverse order.
extern const std::array<BYTE, 256> mirrorTbl;
// Byte with its four two-bit dots in reverse order (multi-level rows).
extern const std::array<BYTE, 256> mltimirrorTbl;
// Every dot doubled; the low byte is the leftmost output byte.
extern const std::array<WORD, 256> stretchX2Tbl;
// Every dot repeated four times; the lowest byte is the leftmost output byte.
extern const std::array<DWORD, 256> stretchX4Tbl;

// out[j] = src[n - 1 - j] with its dots in reverse order (one-bit dots as mirrorTbl, two-bit dots as
// mltimirrorTbl), for j < n; out and src must not overlap.
void MirrorBytes(BYTE* out, const BYTE* src, long n, bool twoBitDots);

// Leading bytes up to and including the last non-zero one; 0 for an all-zero row.
WORD cutright(LPBYTE dat, WORD len);

// Codes `len` bytes into the word-run format at `dstorg`; returns the coded length (modulo 65536). The caller
// provides room for the worst case, about 4/3 of the row plus a few bytes.
WORD advtiffCompress(LPBYTE dstorg, LPBYTE srcorg, WORD len);

// PackBits coding of `*len` bytes; the coded length is stored in `*len` and returned. Room: len + len/127 + 2.
WORD tiffComp(LPBYTE cdata, LPBYTE dat, WORD* len);

// PackBits coding of the mirrored row (bytes last first, dots reversed through mirrorTbl); the coded length is
// stored in `*len` and returned.
WORD tiffCompMirror(LPBYTE cdata, LPBYTE dat, WORD* len);

// Bounded forms of the coders: they never write more than `cap` bytes. The result is the coded length when it
// fits, or cap + 1 when it does not (the output then holds an unusable prefix). The word-run form uses the bytes
// after the coding, up to `cap`, as scratch: only the first `result` bytes are meaningful.
DWORD advtiffCompressBounded(LPBYTE dstorg, DWORD cap, const BYTE* srcorg, WORD len);
DWORD tiffCompBounded(LPBYTE cdata, DWORD cap, const BYTE* dat, WORD len, bool mirrored);
