// Word-run and PackBits coders of the raster records.
#include "compress.h"

#include <array>
#include <cstring>

namespace {

// Mirrors the bits of every byte value: bit b moves to bit 7 - b.
constexpr std::array<BYTE, 256> makeMirror() {
    std::array<BYTE, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) r |= 0x80 >> b;
        t[static_cast<size_t>(v)] = static_cast<BYTE>(r);
    }
    return t;
}

// Reverses the order of the four 2-bit dots but keeps the two bits inside each dot in place, so
// 0x01 becomes 0x40 where makeMirror gives 0x80.
constexpr std::array<BYTE, 256> makeMultiMirror() {
    std::array<BYTE, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int g = 0; g < 4; ++g) r |= ((v >> (2 * g)) & 3) << (2 * (3 - g));
        t[static_cast<size_t>(v)] = static_cast<BYTE>(r);
    }
    return t;
}

// Each dot of v repeated `times` times, most significant dot first, as a (8 * times)-bit value.
constexpr DWORD stretchBits(int v, int times) {
    DWORD r = 0;
    for (int b = 7; b >= 0; --b)
        for (int i = 0; i < times; ++i) r = (r << 1) | ((v >> b) & 1);
    return r;
}

// Stored so that the leftmost output byte (the most significant of the stretched value) is the lowest.
constexpr DWORD byteReversed(DWORD v, int bytes) {
    DWORD r = 0;
    for (int i = 0; i < bytes; ++i) r |= ((v >> (8 * (bytes - 1 - i))) & 0xFF) << (8 * i);
    return r;
}

constexpr std::array<WORD, 256> makeStretchX2() {
    std::array<WORD, 256> t{};
    // For 0x80 the stretched value is 0xC000 and the reversal makes it 0x00C0, which a
    // little-endian store writes as C0 00, left dots first.
    for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<WORD>(byteReversed(stretchBits(v, 2), 2));
    return t;
}

constexpr std::array<DWORD, 256> makeStretchX4() {
    std::array<DWORD, 256> t{};
    for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = byteReversed(stretchBits(v, 4), 4);
    return t;
}

static_assert(makeMirror()[0x01] == 0x80 && makeMirror()[0x02] == 0x40 && makeMirror()[0xF0] == 0x0F);
static_assert(makeMultiMirror()[0x1B] == 0xE4);  // dot pairs 0,1,2,3 become 3,2,1,0
static_assert(makeStretchX2()[0x80] == 0x00C0 && makeStretchX2()[0x01] == 0x0300);
static_assert(makeStretchX4()[0x80] == 0x000000F0 && makeStretchX4()[0x01] == 0x0F000000);

// Bounded output: once a write would pass `cap`, nothing more is written and the result reports the overflow.
struct Out {
    LPBYTE dst;
    DWORD cap;
    // Stays at or below cap, which keeps cap - n in room from wrapping.
    DWORD n = 0;
    bool over = false;

    bool room(DWORD k) {
        // over is sticky: after one refused write, a shorter one that would still fit is refused
        // too, so the output has no gap.
        if (over || k > cap - n) {
            over = true;
            return false;
        }
        return true;
    }
    void put(BYTE b) {
        if (room(1)) dst[n++] = b;
    }
    // Header and data are checked as one block, so a record is written whole or not at all.
    void put(BYTE c, const BYTE* data, DWORD k) {
        if (!room(k + 1)) return;
        dst[n++] = c;
        std::memcpy(dst + n, data, k);
        n += k;
    }
    DWORD result() const { return over ? cap + 1 : n; }
};

// ---- word-run format ----

inline DWORD unitAt(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}

// A literal header has the top bit clear and holds the count less one: 130 bytes become 7F with
// 128 bytes, then 01 with 2.
void wrLiteral(Out& o, const BYTE* x, DWORD n) {
    while (n > 128) {
        o.put(0x7F, x, 128);
        x += 128;
        n -= 128;
    }
    if (n) o.put(static_cast<BYTE>(n - 1), x, n);
}

void wrByteRun(Out& o, BYTE b, DWORD n) {
    while (n > 32) {  // a segment never holds such a run; kept safe all the same
        o.put(0xFC, &b, 1);
        n -= 32;
    }
    // Repeat headers have the top bit set, the count less one in bits 2 to 6 and the unit size in
    // the low two bits: 0 for one byte, 1 for two, 3 for four. Four equal bytes give 0x8C.
    if (n) o.put(static_cast<BYTE>(((n - 1) << 2) | 0x80), &b, 1);
}

// The byte rules of a segment x[s] .. x[e-1]: pairs of equal bytes become repeats, the rest literals.
void wrBytes(Out& o, const BYTE* x, DWORD s, DWORD e) {
    if (e <= s) return;
    if (e - s == 1) {
        wrLiteral(o, x + s, 1);
        return;
    }
    enum { NONE, RUN, LIT } st = NONE;
    DWORD start = s, cnt = 0;
    for (DWORD j = s + 1; j < e; ++j) {
        if (x[j - 1] == x[j]) {
            if (st == RUN) {
                ++cnt;
            } else {
                // cnt - 1 is 0 when one run directly follows another, as in A A B B; wrLiteral
                // then writes nothing and the output is 84 A 84 B.
                if (st == LIT) wrLiteral(o, x + start, cnt - 1);  // its last byte starts the run
                st = RUN;
                start = j - 1;
                cnt = 2;
            }
        } else if (st == RUN) {
            wrByteRun(o, x[start], cnt);
            st = LIT;
            start = j;
            cnt = 1;
        } else if (st == NONE) {
            st = LIT;
            start = j - 1;
            cnt = 2;
        } else {
            ++cnt;
        }
    }
    if (st == RUN)
        wrByteRun(o, x[start], cnt);
    else
        wrLiteral(o, x + start, cnt);
}

// A run of u equal 4-byte units at a, coded with the widest unit size its value allows.
void wrUnits(Out& o, const BYTE* a, DWORD u) {
    if (a[0] != a[2] || a[1] != a[3]) {
        while (u) {
            DWORD n = u >= 32 ? 32 : u;
            o.put(static_cast<BYTE>(((n - 1) << 2) | 0x83), a, 4);
            u -= n;
        }
    } else if (a[0] != a[1]) {
        DWORD t = 2 * u;
        while (t) {
            // 64 two-byte units are 32 four-byte units, so one 5-byte record replaces two of 3
            // bytes.
            if (t >= 64) {
                o.put(0xFF, a, 4);
                t -= 64;
            } else if (t >= 32) {
                o.put(0xFD, a, 2);
                t -= 32;
            } else {
                o.put(static_cast<BYTE>(((t - 1) << 2) | 0x81), a, 2);
                t = 0;
            }
        }
    } else {
        // t counts bytes here. 40 units make 160: FF with four bytes covers 128, then FC with one
        // byte covers the other 32.
        DWORD t = 4 * u;
        while (t) {
            if (t >= 128) {
                o.put(0xFF, a, 4);
                t -= 128;
            } else if (t >= 64) {
                o.put(0xFD, a, 2);
                t -= 64;
            } else if (t >= 32) {
                o.put(0xFC, a, 1);
                t -= 32;
            } else {
                o.put(static_cast<BYTE>(((t - 1) << 2) | 0x80), a, 1);
                t = 0;
            }
        }
    }
}

void wordRun(Out& o, const BYTE* x, DWORD len) {
    DWORD p = 0;
    while (p < len && !o.over) {
        // With more than 8 bytes left, both 4-byte reads below stay inside the input.
        if (len - p <= 8) {
            wrBytes(o, x, p, len);
            return;
        }
        const DWORD a = unitAt(x + p);
        if (a == unitAt(x + p + 4)) {
            // The scan leaves the last 1 to 4 bytes to the byte rules even when they continue the
            // run: 12 zero bytes give 9C 00, then 8C 00.
            DWORD u = 2;
            while (len - (p + 4 * u) > 4 && unitAt(x + p + 4 * u) == a) ++u;
            wrUnits(o, x + p, u);
            p += 4 * u;
            continue;
        }
        DWORD l = p + 4;  // start of the last unit read
        for (;;) {
            if (len - l <= 8) {
                wrBytes(o, x, p, l - 4);
                wrBytes(o, x, l - 4, len);
                return;
            }
            if (unitAt(x + l + 4) == unitAt(x + l)) {
                // The equal pair starts at l, so the bytes before it go out as a segment and the
                // outer loop codes the run from l.
                wrBytes(o, x, p, l);
                p = l;
                break;
            }
            l += 4;
        }
    }
}

// ---- PackBits ----

template <class Get>
void packBits(Out& o, Get get, DWORD n) {
    if (n == 0) return;
    if (n <= 2) {
        o.put(static_cast<BYTE>(n - 1));
        for (DWORD i = 0; i < n; ++i) o.put(get(i));
        return;
    }
    bool inRun = false;
    DWORD runLen = 0;
    bool litOpen = false;
    DWORD litHdr = 0, litCnt = 0;
    auto closeLit = [&] {
        // This store bypasses room, so it must be skipped after an overflow, when litHdr may equal
        // cap.
        if (litOpen && !o.over) o.dst[litHdr] = static_cast<BYTE>(litCnt - 1);
        litOpen = false;
    };
    auto litAdd = [&](BYTE b) {
        if (!litOpen) {
            litHdr = o.n;
            o.put(0);  // header, filled in when the literal closes
            litCnt = 0;
            litOpen = true;
        }
        o.put(b);
        if (++litCnt == 127) closeLit();
    };
    auto wrRun = [&](BYTE b) {
        // A run of 3 is written as -2 (0xFE), and the longest, 128, as -127 (0x81).
        o.put(static_cast<BYTE>(1 - static_cast<int>(runLen)));
        o.put(b);
        inRun = false;
    };
    // Outside a run, byte i - 1 is still pending; inside one, runLen already counts it. When a run
    // ends, byte i becomes the pending byte of the next step.
    for (DWORD i = 1; i + 1 < n; ++i) {
        if (inRun) {
            if (get(i) == get(i - 1) && runLen <= 127)
                ++runLen;
            else
                wrRun(get(i - 1));
        } else if (get(i - 1) == get(i) && get(i) == get(i + 1)) {
            // The open literal must get its count before the run's header is appended.
            closeLit();
            inRun = true;
            runLen = 2;
        } else {
            litAdd(get(i - 1));
        }
    }
    if (inRun) {
        if (get(n - 1) == get(n - 2) && runLen < 128) {
            ++runLen;
            wrRun(get(n - 1));
        } else {
            wrRun(get(n - 2));
            litAdd(get(n - 1));
            closeLit();
        }
    } else {
        // With 126 bytes collected, only one more would fit, so closing first keeps the last two
        // bytes together in one record.
        if (litOpen && litCnt >= 126) closeLit();
        litAdd(get(n - 2));
        litAdd(get(n - 1));
        closeLit();
    }
}

// The largest cap for which the overflow result cap + 1 does not wrap to 0.
constexpr DWORD kUnbounded = 0xFFFFFFFEu;

}  // namespace

constinit const std::array<BYTE, 256> mirrorTbl = makeMirror();
constinit const std::array<BYTE, 256> mltimirrorTbl = makeMultiMirror();
constinit const std::array<WORD, 256> stretchX2Tbl = makeStretchX2();
constinit const std::array<DWORD, 256> stretchX4Tbl = makeStretchX4();

// Returns the length without trailing zero bytes, 0 for an all-zero row; the data is not changed.
WORD cutright(LPBYTE dat, WORD len) {
    while (len > 0 && dat[len - 1] == 0) --len;
    return len;
}

// A result of cap + 1 means the coded data did not fit and dstorg must not be used as a complete
// record.
DWORD advtiffCompressBounded(LPBYTE dstorg, DWORD cap, const BYTE* srcorg, WORD len) {
    Out o{dstorg, cap};
    wordRun(o, srcorg, len);
    return o.result();
}

WORD advtiffCompress(LPBYTE dstorg, LPBYTE srcorg, WORD len) {
    return static_cast<WORD>(advtiffCompressBounded(dstorg, kUnbounded, srcorg, len));
}

// Mirroring reads the bytes from last to first and flips the bits of each, so 01 F0 is coded as 0F
// 80 without a temporary row.
DWORD tiffCompBounded(LPBYTE cdata, DWORD cap, const BYTE* dat, WORD len, bool mirrored) {
    Out o{cdata, cap};
    if (mirrored)
        packBits(o, [dat, len](DWORD i) { return mirrorTbl[dat[len - 1 - i]]; }, len);
    else
        packBits(o, [dat](DWORD i) { return dat[i]; }, len);
    return o.result();
}

// len is the input size on entry and the coded size on return, so it must be set again before each
// call.
WORD tiffComp(LPBYTE cdata, LPBYTE dat, WORD* len) {
    *len = static_cast<WORD>(tiffCompBounded(cdata, kUnbounded, dat, *len, false));
    return *len;
}

WORD tiffCompMirror(LPBYTE cdata, LPBYTE dat, WORD* len) {
    *len = static_cast<WORD>(tiffCompBounded(cdata, kUnbounded, dat, *len, true));
    return *len;
}
