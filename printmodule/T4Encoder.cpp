/*
 * Turns a one-bit fax page into a packed string of run-length codes. RawToG3 walks the page line
 * by line: get_run_length measures a run, Encode splits it into table lengths, WriteMem picks the
 * code, and putCode merges it into the output; EOLs reach putCode through append. Two positions
 * are carried from call to call: the read position (byte and dot), and the write position, *sizeP
 * completed bytes plus wbits (0 to 7) used bits of the next one. Each code starts where the last
 * one stopped, so the order of calls is the order of the bits. putCode checks the room before it
 * stores anything, and a failure travels back as -1 or false.
 */
#include "T4Encoder.h"

#include <cstring>

namespace {

// Tables are written as the bit strings of the standard, so they can be read against it.
consteval T4Code mh(const char* bits) {
    int32_t n = 0;
    uint32_t v = 0;
    for (; bits[n] != '\0'; ++n) {
        v = (v << 1) | static_cast<uint32_t>(bits[n] == '1');
    }
    // For "11" this gives {-6, 0x300}: two bits long, value 3. putCode undoes both offsets, so the
    // two must change together.
    return T4Code{n - 8, v << 8};
}

constexpr T4Code kEOL = mh("000000000001");

}  // namespace

// Indexed directly by run length. Entry 0 is needed for a line that starts with black and after a
// make-up code that covers its run exactly.
const T4Code white_table[64] = {
    mh("00110101"), mh("000111"),   mh("0111"),     mh("1000"),     mh("1011"),     mh("1100"),
    mh("1110"),     mh("1111"),     mh("10011"),    mh("10100"),    mh("00111"),    mh("01000"),
    mh("001000"),   mh("000011"),   mh("110100"),   mh("110101"),   mh("101010"),   mh("101011"),
    mh("0100111"),  mh("0001100"),  mh("0001000"),  mh("0010111"),  mh("0000011"),  mh("0000100"),
    mh("0101000"),  mh("0101011"),  mh("0010011"),  mh("0100100"),  mh("0011000"),  mh("00000010"),
    mh("00000011"), mh("00011010"), mh("00011011"), mh("00010010"), mh("00010011"), mh("00010100"),
    mh("00010101"), mh("00010110"), mh("00010111"), mh("00101000"), mh("00101001"), mh("00101010"),
    mh("00101011"), mh("00101100"), mh("00101101"), mh("00000100"), mh("00000101"), mh("00001010"),
    mh("00001011"), mh("01010010"), mh("01010011"), mh("01010100"), mh("01010101"), mh("00100100"),
    mh("00100101"), mh("01011000"), mh("01011001"), mh("01011010"), mh("01011011"), mh("01001010"),
    mh("01001011"), mh("00110010"), mh("00110011"), mh("00110100"),
};

// Shared by both colours as entries 27 to 39: 1792 / 64 - 1 = 27 and 2560 / 64 - 1 = 39. The list
// has no trailing comma, so each table adds its own.
#define T4_EXTENDED_MAKEUP                                                                                      \
    mh("00000001000"), mh("00000001100"), mh("00000001101"), mh("000000010010"), mh("000000010011"),           \
        mh("000000010100"), mh("000000010101"), mh("000000010110"), mh("000000010111"), mh("000000011100"),    \
        mh("000000011101"), mh("000000011110"), mh("000000011111")

const T4Code white_tablee[40] = {
    mh("11011"),     mh("10010"),     mh("010111"),    mh("0110111"),   mh("00110110"),  mh("00110111"),
    mh("01100100"),  mh("01100101"),  mh("01101000"),  mh("01100111"),  mh("011001100"), mh("011001101"),
    mh("011010010"), mh("011010011"), mh("011010100"), mh("011010101"), mh("011010110"), mh("011010111"),
    mh("011011000"), mh("011011001"), mh("011011010"), mh("011011011"), mh("010011000"), mh("010011001"),
    mh("010011010"), mh("011000"),    mh("010011011"), T4_EXTENDED_MAKEUP,
};

const T4Code black_table[64] = {
    mh("0000110111"),   mh("010"),          mh("11"),           mh("10"),           mh("011"),
    mh("0011"),         mh("0010"),         mh("00011"),        mh("000101"),       mh("000100"),
    mh("0000100"),      mh("0000101"),      mh("0000111"),      mh("00000100"),     mh("00000111"),
    mh("000011000"),    mh("0000010111"),   mh("0000011000"),   mh("0000001000"),   mh("00001100111"),
    mh("00001101000"),  mh("00001101100"),  mh("00000110111"),  mh("00000101000"),  mh("00000010111"),
    mh("00000011000"),  mh("000011001010"), mh("000011001011"), mh("000011001100"), mh("000011001101"),
    mh("000001101000"), mh("000001101001"), mh("000001101010"), mh("000001101011"), mh("000011010010"),
    mh("000011010011"), mh("000011010100"), mh("000011010101"), mh("000011010110"), mh("000011010111"),
    mh("000001101100"), mh("000001101101"), mh("000011011010"), mh("000011011011"), mh("000001010100"),
    mh("000001010101"), mh("000001010110"), mh("000001010111"), mh("000001100100"), mh("000001100101"),
    mh("000001010010"), mh("000001010011"), mh("000000100100"), mh("000000110111"), mh("000000111000"),
    mh("000000100111"), mh("000000101000"), mh("000001011000"), mh("000001011001"), mh("000000101011"),
    mh("000000101100"), mh("000001011010"), mh("000001100110"), mh("000001100111"),
};

const T4Code black_tablee[40] = {
    mh("0000001111"),    mh("000011001000"),  mh("000011001001"),  mh("000001011011"),  mh("000000110011"),
    mh("000000110100"),  mh("000000110101"),  mh("0000001101100"), mh("0000001101101"), mh("0000001001010"),
    mh("0000001001011"), mh("0000001001100"), mh("0000001001101"), mh("0000001110010"), mh("0000001110011"),
    mh("0000001110100"), mh("0000001110101"), mh("0000001110110"), mh("0000001110111"), mh("0000001010010"),
    mh("0000001010011"), mh("0000001010100"), mh("0000001010101"), mh("0000001011010"), mh("0000001011011"),
    mh("0000001100100"), mh("0000001100101"), T4_EXTENDED_MAKEUP,
};

#undef T4_EXTENDED_MAKEUP

namespace {

// Or-s one code into the bit string at `output`, `wbits` bits into its first byte. The unused low bits of the
// first byte and every later byte of the span are cleared first, so the result does not depend on what the area
// held before (on a zero-filled area this is the plain or of the code).
int putCode(uint8_t* output, size_t room, const T4Code& c, uint16_t* wbits) {
    // With 6 bits used, the 4-bit code 0111 has span (6 + 4 + 7) / 8 = 2 and lands in the window
    // as 7 << 14 = 0x1C000. That ors 0x01 into the first byte and stores 0xC0 in the second; wbits
    // becomes 2 and one byte is reported complete.
    const uint32_t len = static_cast<uint32_t>(c.len + 8);
    const uint32_t w = *wbits;
    const uint32_t span = (w + len + 7) / 8;
    if (span > room) {
        return -1;
    }
    // The code placed in a 24-bit window (len <= 13 and w <= 7, so it spans at most three bytes).
    const uint32_t bits = (c.code >> 8) << (24 - w - len);
    output[0] = static_cast<uint8_t>((output[0] & ~(0xFFu >> w)) | (bits >> 16));
    if (span > 1) {
        output[1] = static_cast<uint8_t>(bits >> 8);
    }
    if (span > 2) {
        output[2] = static_cast<uint8_t>(bits);
    }
    const uint32_t nw = (w + len) % 8;
    *wbits = static_cast<uint16_t>(nw);
    // A last byte that is only partly filled is not counted, so the next code starts in that same
    // byte.
    return static_cast<int>(nw == 0 ? span : span - 1);
}

bool append(uint8_t* output, size_t outSize, int32_t* sizeP, const T4Code& c, uint16_t* wbits) {
    const size_t at = static_cast<size_t>(*sizeP);
    // Keeps the unsigned subtraction below from wrapping round to a huge room.
    if (at > outSize) {
        return false;
    }
    const int done = putCode(output + at, outSize - at, c, wbits);
    if (done < 0) {
        return false;
    }
    *sizeP += done;
    return true;
}

// The first dot of colour `color`'s opposite in byte b at or after dot `from`, or 8.
inline int firstOther(uint8_t b, int color, int from) {
    // The cast drops the high ones that ~b gains when b is promoted to int; they would otherwise
    // look like dots of the other colour.
    const uint32_t other = static_cast<uint8_t>(color == kT4White ? b : ~b);  // ones where the colour changes
    const uint32_t masked = other & (0xFFu >> from);
    // __builtin_clz has no defined result for 0, so this case must leave first. For b = 0x0F,
    // white and from = 2, the mask leaves 0x0F, which has 28 leading zeros, and the answer is dot
    // 4.
    if (masked == 0) {
        return 8;
    }
    return __builtin_clz(masked) - 24;
}

}  // namespace

size_t T4MaxPageBytes(uint32_t width, uint32_t height) {
    // For 1728 dots this is 10388 bits, so a one-line page needs 12 + 10388 + 60 = 10460 bits, or
    // 1308 bytes. The 64-bit constants keep the products from overflowing 32 bits.
    const uint64_t lineBits = 8ull + 6ull * width + 12ull;
    const uint64_t bits = 12ull + height * lineBits + 5ull * 12ull;
    return static_cast<size_t>((bits + 7) / 8);
}

uint32_t get_run_length(const uint8_t* input, int color, uint32_t* bytes, int* bits) {
    const uint8_t full = color == kT4White ? 0x00 : 0xFF;
    const uint32_t startByte = *bytes;
    const int startBit = *bits;
    uint32_t i = startByte;
    int from = startBit;
    for (;;) {
        const uint8_t b = input[i];
        // Bytes wholly of the run's colour are skipped without looking at dots. A mixed byte may
        // differ only before the starting dot; firstOther then gives 8 and the run goes on.
        if (b != full) {
            const int at = firstOther(b, color, from);
            if (at < 8) {
                *bytes = i;
                *bits = at;
                // From byte 0, dot 4 to byte 2, dot 3 the run is 2 * 8 + 3 - 4 = 15 dots. The
                // result is 0 when the starting dot already has the other colour.
                return (i - startByte) * 8 + static_cast<uint32_t>(at) - static_cast<uint32_t>(startBit);
            }
        }
        // The end of a line is found from the index alone, so input must point to the start of a
        // line and *bytes must count from there.
        if (i % kT4LineBytes == kT4LineBytes - 1) {
            // The run reaches the end of the line.
            *bytes = i;
            *bits = 0;
            return (i - startByte) * 8 + 8 - static_cast<uint32_t>(startBit);
        }
        ++i;
        from = 0;
    }
}

int WriteMem(uint8_t* output, size_t room, int color, uint32_t length, uint16_t* wbits) {
    const bool white = color == kT4White;
    const T4Code* c;
    if (length < 64) {
        c = white ? &white_table[length] : &black_table[length];
    } else {
        // Lengths 64 to 2560 map to entries 0 to 39. A length that is no multiple of 64 would be
        // rounded down without an error, so Encode strips the remainder first.
        const uint32_t index = length / 64 - 1;
        if (index >= 40) {
            return -1;
        }
        c = white ? &white_tablee[index] : &black_tablee[index];
    }
    return putCode(output, room, *c, wbits);
}

// A run of 5200 becomes 2560, 2560, 64 and 16. When a later code does not fit, the earlier ones
// stay written and counted.
bool Encode(uint8_t* output, size_t outSize, int32_t* sizeP, int color, uint32_t length, uint16_t* wbits) {
    auto put = [&](uint32_t len) {
        const size_t at = static_cast<size_t>(*sizeP);
        if (at > outSize) {
            return false;
        }
        const int done = WriteMem(output + at, outSize - at, color, len, wbits);
        if (done < 0) {
            return false;
        }
        *sizeP += done;
        return true;
    };
    while (length >= 2560) {
        if (!put(2560)) {
            return false;
        }
        length -= 2560;
    }
    if (length >= 64) {
        if (!put(length - length % 64)) {
            return false;
        }
        length %= 64;
    }
    // Written even when nothing remains: a run of 1728 is its make-up code followed by the code
    // for 0.
    return put(length);
}

bool putEOL(uint8_t* output, size_t outSize, int32_t* sizeP, uint16_t* wbits) {
    return append(output, outSize, sizeP, kEOL, wbits);
}

bool RawToG3(uint32_t width, uint32_t height, const uint8_t* input, uint8_t* output, size_t outSize, int32_t* sizeP,
             int addEOL) {
    *sizeP = 0;
    uint16_t wbits = 0;
    if (width != kT4LineDots) {
        return false;
    }
    auto finish = [&](bool ok) {
        // A partly used last byte is part of the data; its unused bits are already 0.
        if (ok && wbits != 0) {
            ++*sizeP;
        }
        return ok;
    };
    if (!putEOL(output, outSize, sizeP, &wbits)) {
        return finish(false);
    }
    uint32_t bytes = 0;
    int bits = 0;
    for (uint32_t line = 0; line < height; ++line) {
        int color = kT4White;
        uint32_t count = 0;
        // Only the first white run of a line can be empty; each later run starts on a dot of its
        // own colour, so the count reaches width.
        while (count < width) {
            const uint32_t run = get_run_length(input, color, &bytes, &bits);
            if (!Encode(output, outSize, sizeP, color, run, &wbits)) {
                return finish(false);
            }
            count += run;
            color = color == kT4White ? kT4Black : kT4White;
        }
        if (!putEOL(output, outSize, sizeP, &wbits)) {
            return finish(false);
        }
        // The line's last run leaves the position on its last byte, for example 215; this step
        // moves it to 216, the next line's first byte. Without it that last byte would be read
        // again.
        ++bytes;
        bits = 0;
    }
    if (addEOL) {
        // Five are enough because an EOL has just been written, after the last line or, for a page
        // of no lines, at the start.
        for (int i = 0; i < 5; ++i) {
            if (!putEOL(output, outSize, sizeP, &wbits)) {
                return finish(false);
            }
        }
    }
    return finish(true);
}
