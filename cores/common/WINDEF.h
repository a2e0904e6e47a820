// Short type names of the rendering cores.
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
