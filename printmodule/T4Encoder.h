// Modified Huffman (ITU-T T.4 one-dimensional) coding of fax pages.
//
// A page is a run of lines of exactly 216 bytes (1728 dots, leftmost dot in the top bit of the first byte,
// 1 = black). Each line is coded as alternating white and black runs starting with white, an EOL goes before the
// first line and after every line, and the page can end with the return-to-control signal (six EOLs in a row).
// Codes are packed from the top bit of each byte down, without fill bits.
//
// Every writer here is told how many bytes the output area holds and never touches a byte past it: when the
// codes would not fit it stops and reports failure instead. T4MaxPageBytes gives an area size that always fits.
#pragma once

#include <cstddef>
#include <cstdint>

// One code of the tables: {length in bits minus 8, code bits right-aligned and then shifted left by 8}.
struct T4Code {
    int32_t len;
    uint32_t code;
};

extern const T4Code white_table[64];   // white terminating codes, run length 0 to 63
extern const T4Code white_tablee[40];  // white make-up codes 64..1728 (27), then the extended ones 1792..2560 (13)
extern const T4Code black_table[64];   // black terminating codes, run length 0 to 63
extern const T4Code black_tablee[40];  // black make-up codes 64..1728, then the same extended ones

constexpr uint32_t kT4LineDots = 1728;
constexpr uint32_t kT4LineBytes = 216;
constexpr int kT4White = 0;
constexpr int kT4Black = 0xFF;

// Bytes that a page of `height` lines of `width` dots can take at most, with the leading EOL and the
// return-to-control signal. A run of n >= 1 dots never takes more than 6n bits and a line starts with at most
// one empty (8-bit) white run, so a line takes at most 6 x width + 8 bits plus its 12-bit EOL.
size_t T4MaxPageBytes(uint32_t width, uint32_t height);

// Encodes `height` lines of `input` into `output` (outSize bytes). `width` must be 1728. `*sizeP` receives the
// number of bytes written (a last partly used byte counted, its unused bits 0). With addEOL non-zero the page ends
// with the return-to-control signal. Returns false, with *sizeP the bytes completed so far, when the codes do not
// fit in outSize bytes or the width is not 1728; no byte at or past output + outSize is touched.
bool RawToG3(uint32_t width, uint32_t height, const uint8_t* input, uint8_t* output, size_t outSize, int32_t* sizeP,
             int addEOL);

// Length of the run of `color` (kT4White or kT4Black) starting at dot `*bits` (0 = top bit) of byte `*bytes` of
// `input`, a sequence of 216-byte lines; moves the position to the first dot of the other colour. A run that
// reaches the end of the line ends there, and the position is left on the line's last byte, bit 0.
uint32_t get_run_length(const uint8_t* input, int color, uint32_t* bytes, int* bits);

// Appends the make-up and terminating codes of one run at output + *sizeP and advances *sizeP.
bool Encode(uint8_t* output, size_t outSize, int32_t* sizeP, int color, uint32_t length, uint16_t* wbits);

// Appends one code (terminating below 64, make-up otherwise; length a multiple of 64 up to 2560 then) at `output`,
// which holds `room` bytes. Returns the number of bytes it completed, or -1 (nothing written) when it would not fit.
int WriteMem(uint8_t* output, size_t room, int color, uint32_t length, uint16_t* wbits);

// Appends one EOL (000000000001).
bool putEOL(uint8_t* output, size_t outSize, int32_t* sizeP, uint16_t* wbits);
