// Short type names of the rendering cores, and the band bitmap descriptor they all read.
#pragma once

#include <cstdint>

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint16_t USHORT;
typedef std::uint32_t DWORD;
typedef std::uint32_t ULONG;
typedef std::int32_t BOOL;
typedef std::int32_t LONG;
typedef std::uint32_t PSREAL;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef char* PCHAR;
typedef void* LPVOID;
typedef void* PVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- Band bitmap descriptor ------------------------------------------------------------------------------------------
// Pixel x of row y lies at pvScan0 + y * lDelta + 4x (32-bit x,R,G,B) or + x (8-bit grey).
typedef struct _SIZEL {
    LONG cx;  // band width in pixels
    LONG cy;  // band height in rows
} SIZEL;

struct _SURFOBJ {
    SIZEL sizlBitmap;
    ULONG cjBits;
    PVOID pvBits;
    PVOID pvScan0;
    LONG lDelta;          // bytes from one row to the next
    ULONG iBitmapFormat;  // 5: 32-bit x,R,G,B; 3: 8-bit grey
    USHORT iType;
};
typedef _SURFOBJ SURFOBJ;
