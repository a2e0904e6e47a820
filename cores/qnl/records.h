// Raster records of the QNL core: one record per plane row filed into a pass buffer.
//
// A record is 'Z' for a row without dots, or 'G', a 16-bit little-endian length L and L bytes; with compression
// on, L = n | 0x8000 announces n raw bytes (the coding would have been longer).
#pragma once

#include <array>

#include "pdev.h"

// Entry b: the bits of b on the low bit of eight two-bit dots; entry 256 + b: on their high bit. Low byte first
// on output; the first byte holds dots 0..3 from its most significant bits down.
extern const std::array<WORD, 512> stretchX2TblHL;

// The row of two-bit dots of len bytes of a low-bit and a high-bit plane row (2 len bytes); the plain form is the
// reference of the other, which takes sixteen bytes at a time.
void MergeDotPairs(LPBYTE out, const BYTE* low, const BYTE* high, WORD len);
void MergeDotPairsPlain(LPBYTE out, const BYTE* low, const BYTE* high, WORD len);
// Merges two plane rows (low bit, high bit) into a row of two-bit dots in stretBuf1 and appends its record.
void saveSendDataMulti(SENDBUF* buf, LPBYTE low, LPBYTE high, WORD len, INTERINFO* info);
