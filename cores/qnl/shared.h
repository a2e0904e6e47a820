// The pieces this core shares with the other cores (coders, pass-buffer helpers, common commands, arithmetic).
// They are built once for every core, against the including core's records.
#pragma once

#include <cstdint>

#include "output.h"
#include "pdev.h"

struct sdata;

// a * b / c in 32-bit signed arithmetic, truncated.
int MULDIV(int a, int b, int c);
// Before every band: the band bookkeeping of the job record into the device record and the band descriptor.
void setWinParam(sdata* sParam);

// "F" and a paper feed in 1/1200 inch, low byte first.
void SendFeedCommand(_DEVDATA* pdev, WORD feed);
// 4E 04 t and 4E 05 m.
void SendThicknessCommand(_DEVDATA* pdev);
void SendMediaCommand(_DEVDATA* pdev);

// Pass-buffer helpers.
void saveToBuf(SENDBUF* savebuf, const BYTE* srcPtr, WORD len);
BOOL checkSendBuf(SENDBUF* savebuf);
void clearOneBuf(SENDBUF* bufPtr);
void stretchDataX2(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);
void stretchDataX4(INTERINFO* iiptr, LPBYTE* srcPtr0, WORD* srcLen);

// Row coders.
WORD cutright(LPBYTE dat, WORD len);
// out[j] = src[n - 1 - j] with its dots reversed (one-bit or two-bit dots).
void MirrorBytes(BYTE* out, const BYTE* src, long n, bool twoBitDots);
// Coders that never write more than cap bytes: the coded length, or cap + 1 when the coding does not fit.
DWORD advtiffCompressBounded(LPBYTE dstorg, DWORD cap, const BYTE* srcorg, WORD len);
DWORD tiffCompBounded(LPBYTE cdata, DWORD cap, const BYTE* dat, WORD len, bool mirrored);

// The host's exception frames: leaves by the innermost frame with the code (error in the low 16 bits).
[[noreturn]] void _raiseException(std::int32_t code);
