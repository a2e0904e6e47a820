// Word-run and PackBits coders of the raster records.
#include "compress.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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
    DWORD n = 0;
    bool over = false;
    // dst[n] .. dst[scratchEnd - 1] may be written ahead of the coding (whole 32-byte copies of short literals);
    // 0 when only the coded bytes may be written.
    DWORD scratchEnd = 0;

    [[gnu::always_inline]] bool room(DWORD k) {
        if (over || k > cap - n) [[unlikely]] {
            over = true;
            return false;
        }
        return true;
    }
    [[gnu::always_inline]] void put(BYTE b) {
        if (room(1)) dst[n++] = b;
    }
    [[gnu::always_inline]] void put(BYTE c, BYTE b) {
        if (!room(2)) return;
        dst[n] = c;
        dst[n + 1] = b;
        n += 2;
    }
    [[gnu::always_inline]] void put(BYTE c, const BYTE* data, DWORD k) {
        if (!room(k + 1)) return;
        dst[n++] = c;
        std::memcpy(dst + n, data, k);
        n += k;
    }
    DWORD result() const { return over ? cap + 1 : n; }
};

// ---- word-run format ----
//
// The coder finds every pair of equal neighbouring bytes of the row first, sixteen at a time, into a bit map; the
// byte runs and literals of a segment then come from that map a word at a time. The search for the next pair of
// equal units and for the end of a run of equal units looks at four units per step. The commands it writes are
// those of the plain byte-by-byte walk.

inline DWORD unitAt(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load64(const BYTE* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Byte mask with the high bit set in exactly the zero bytes of v.
inline std::uint64_t zeroByteMask(std::uint64_t v) {
    constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & k7F) + k7F) | v | k7F);
}

// Index (in memory order) of the first byte marked by zeroByteMask.
inline unsigned firstMarkedByte(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<unsigned>(std::countr_zero(mask)) >> 3;
    else
        return static_cast<unsigned>(std::countl_zero(mask)) >> 3;
}

// The first k in [from, e) with x[k] != b, or e.
[[gnu::always_inline]] inline DWORD byteRunEnd(const BYTE* x, DWORD k, DWORD e, BYTE b) {
    const std::uint64_t bb = 0x0101010101010101ull * b;
    for (; k + 8 <= e; k += 8) {
        const std::uint64_t d = load64(x + k) ^ bb;
        if (d) {
            if constexpr (std::endian::native == std::endian::little)
                return k + (static_cast<unsigned>(std::countr_zero(d)) >> 3);
            else
                return k + (static_cast<unsigned>(std::countl_zero(d)) >> 3);
        }
    }
    while (k < e && x[k] == b) ++k;
    return k;
}

[[gnu::always_inline]] inline void wrLiteral(Out& o, const BYTE* x, DWORD n) {
    while (n > 128) {
        o.put(0x7F, x, 128);
        x += 128;
        n -= 128;
    }
    if (n) o.put(static_cast<BYTE>(n - 1), x, n);
}

[[gnu::always_inline]] inline void wrByteRun(Out& o, BYTE b, DWORD n) {
    while (n > 32) [[unlikely]] {  // a segment never holds such a run; kept safe all the same
        o.put(0xFC, b);
        n -= 32;
    }
    if (n) o.put(static_cast<BYTE>(((n - 1) << 2) | 0x80), b);
}

// The equal-neighbour map of a row: bit i (bit i % 8 of byte i / 8) is set where x[i] == x[i + 1], for
// i < len - 1; the bits from len - 1 on are clear. The map has room for neighbourMapBytes(len) bytes, so that
// eight bytes can be read from the byte of any bit below len.
constexpr DWORD neighbourMapBytes(DWORD len) { return len / 8 + 16; }

void neighbourMap(const BYTE* x, DWORD len, BYTE* map) {
    DWORD i = 0;
#if defined(__SSE2__)
    for (; i + 17 <= len; i += 16) {  // bits i .. i + 15 read x[i] .. x[i + 16]
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 1));
        const auto m = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        std::memcpy(map + i / 8, &m, 2);
    }
#endif
    std::memset(map + i / 8, 0, neighbourMapBytes(len) - i / 8);
    for (; i + 1 < len; ++i)
        if (x[i] == x[i + 1]) map[i / 8] = static_cast<BYTE>(map[i / 8] | (1u << (i % 8)));
}

// Up to 64 bits of the map from bit `from` on, lowest first; the bits past the byte read are zero.
inline std::uint64_t mapBits(const BYTE* map, DWORD from) {
    std::uint64_t w;
    std::memcpy(&w, map + from / 8, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The first i in [from, limit) whose bit is set (kSet) or clear (!kSet); limit when there is none.
template <bool kSet>
[[gnu::always_inline]] inline DWORD nextBit(const BYTE* map, DWORD from, DWORD limit) {
    while (from < limit) {
        std::uint64_t w = mapBits(map, from);
        if constexpr (!kSet) w = ~w;
        w >>= from % 8;  // 64 - from % 8 bits of the map remain
        if (w) {
            const DWORD t = from + static_cast<DWORD>(std::countr_zero(w));
            return t < limit ? t : limit;
        }
        from += 64 - from % 8;
    }
    return limit;
}

// A literal of n bytes, 0 < n <= 128. Short ones take one whole 32-byte copy where the row and the output have
// room for it; the bytes copied past the literal are overwritten by what follows it.
[[gnu::always_inline]] inline void wrLiteralShort(Out& o, const BYTE* x, DWORD i, DWORD len, DWORD n) {
    if (n <= 32 && i + 32 <= len && o.n + 33 <= o.scratchEnd && !o.over) [[likely]] {
        LPBYTE d = o.dst + o.n;
        d[0] = static_cast<BYTE>(n - 1);
        std::memcpy(d + 1, x + i, 32);
        o.n += n + 1;
        return;
    }
    wrLiteral(o, x + i, n);
}

// The byte rules of a segment x[s] .. x[e-1]: every stretch of two or more equal bytes becomes one repeat, the
// bytes between them literals. `map` is the row's equal-neighbour map, `len` the row's length. A short literal
// and the run after it are written in one go, without a branch on whether the literal is empty.
[[gnu::always_inline]] inline void wrBytes(Out& o, const BYTE* x, DWORD len, const BYTE* map, DWORD s, DWORD e) {
    DWORD i = s;
    while (i < e) {
        // The next run's first byte r and its last byte c. Mostly both lie among the next 56 bits of the map: one
        // read of it gives r (its lowest set bit) and c (adding that bit carries through the run of set bits and
        // stops at the first clear one).
        const std::uint64_t w = mapBits(map, i) >> (i % 8);
        const std::uint64_t carried = w + (w & (0 - w));
        DWORD r, c;
        if (w != 0 && carried != 0 && std::countr_zero(carried) < 56) [[likely]] {
            r = i + static_cast<DWORD>(std::countr_zero(w));
            c = i + static_cast<DWORD>(std::countr_zero(carried));
            if (c > e - 1) c = e - 1;
        } else {
            r = nextBit<true>(map, i, e - 1);
            c = r < e - 1 ? nextBit<false>(map, r + 1, e - 1) : r;
        }
        if (r >= e - 1) {
            if (e - i <= 128) wrLiteralShort(o, x, i, len, e - i);
            else wrLiteral(o, x + i, e - i);
            return;
        }
        const DWORD lit = r - i;
        const DWORD run = c + 1 - r;
        if (lit <= 32 && run <= 32 && i + 32 <= len && o.n + 35 <= o.scratchEnd && !o.over) [[likely]] {
            LPBYTE d = o.dst + o.n;
            d[0] = static_cast<BYTE>(lit - 1);
            std::memcpy(d + 1, x + i, 32);
            const DWORD k = lit ? lit + 1 : 0;
            d[k] = static_cast<BYTE>(((run - 1) << 2) | 0x80);
            d[k + 1] = x[r];
            o.n += k + 2;
        } else {
            if (lit) {
                if (lit <= 128) wrLiteralShort(o, x, i, len, lit);
                else wrLiteral(o, x + i, lit);
            }
            wrByteRun(o, x[r], run);
        }
        i = c + 1;
    }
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

// Units equal to `a` from `q` on, while a unit still has more than four bytes after it; returns the first unit
// that ends the run (or the limit).
inline DWORD runEnd(const BYTE* x, DWORD q, DWORD len, DWORD a) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi32(static_cast<int>(a));
    while (q + 16 < len) {  // all four units have more than four bytes after them
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + q));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(v, va)));
        if (m != 0xFFFF) return q + static_cast<DWORD>(std::countr_one(m) & ~3);
        q += 16;
    }
#endif
    while (len - q > 4 && unitAt(x + q) == a) q += 4;
    return q;
}

// From the unit at l on (len - l > 8): the first unit l' that equals the unit after it, or the first l' with at
// most eight bytes from its start to the end of the row.
inline DWORD nextEqualUnits(const BYTE* x, DWORD l, DWORD len) {
#if defined(__SSE2__)
    while (len - l >= 21) {  // units l .. l + 12 each have more than eight bytes from their start
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + l));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + l + 4));
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(v, w)));
        if (m) return l + static_cast<DWORD>(std::countr_zero(m));
        l += 16;
    }
#endif
    while (len - l > 8 && unitAt(x + l + 4) != unitAt(x + l)) l += 4;
    return l;
}

[[gnu::always_inline]] inline void wordRun(Out& o, const BYTE* x, DWORD len, const BYTE* map) {
    DWORD p = 0;
    while (p < len && !o.over) {
        if (len - p <= 8) {
            wrBytes(o, x, len, map, p, len);
            return;
        }
        const DWORD a = unitAt(x + p);
        if (a == unitAt(x + p + 4)) {
            const DWORD q = runEnd(x, p + 8, len, a);
            wrUnits(o, x + p, (q - p) / 4);
            p = q;
            continue;
        }
        const DWORD l = nextEqualUnits(x, p + 4, len);  // start of the last unit read
        if (len - l <= 8) {
            wrBytes(o, x, len, map, p, l - 4);
            wrBytes(o, x, len, map, l - 4, len);
            return;
        }
        wrBytes(o, x, len, map, p, l);
        p = l;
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
        o.put(static_cast<BYTE>(1 - static_cast<int>(runLen)));
        o.put(b);
        inRun = false;
    };
    for (DWORD i = 1; i + 1 < n; ++i) {
        if (inRun) {
            if (get(i) == get(i - 1) && runLen <= 127)
                ++runLen;
            else
                wrRun(get(i - 1));
        } else if (get(i - 1) == get(i) && get(i) == get(i + 1)) {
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
        if (litOpen && litCnt >= 126) closeLit();
        litAdd(get(n - 2));
        litAdd(get(n - 1));
        closeLit();
    }
}

// The same coding over a row in memory, a stretch at a time: the search for the next three equal bytes (where a
// run opens) looks at eight positions per step, a run grows eight bytes per step, and the bytes between runs go
// out as literals of 127 bytes and a rest, as the byte-by-byte walk above closes them.
inline void packLiteral(Out& o, const BYTE* x, DWORD from, DWORD to) {
    while (to - from >= 127) {
        o.put(126, x + from, 127);
        from += 127;
    }
    if (to > from) o.put(static_cast<BYTE>(to - from - 1), x + from, to - from);
}

// The first t in [from, last] with x[t - 1] == x[t] == x[t + 1], or last + 1 when there is none.
inline DWORD nextTriple(const BYTE* x, DWORD from, DWORD last) {
    DWORD t = from;
    for (; t + 7 <= last; t += 8) {  // positions t .. t + 7 read x[t - 1] .. x[t + 8]
        const std::uint64_t b = load64(x + t);
        const std::uint64_t m = zeroByteMask((load64(x + t - 1) ^ b) | (b ^ load64(x + t + 1)));
        if (m) return t + firstMarkedByte(m);
    }
    for (; t <= last; ++t)
        if (x[t - 1] == x[t] && x[t] == x[t + 1]) return t;
    return last + 1;
}

void packBitsRow(Out& o, const BYTE* x, DWORD n) {
    if (n == 0) return;
    if (n <= 2) {
        o.put(static_cast<BYTE>(n - 1), x, n);
        return;
    }
    DWORD ls = 0;  // the open literal holds x[ls] .. x[i - 2]
    DWORD i = 1;
    for (;;) {
        // Not in a run: x[i - 1] is the next byte to place.
        const DWORD t = nextTriple(x, i, n - 2);
        if (t > n - 2) {
            // No run opens any more: the literal takes everything; the last two bytes start a literal of their
            // own when the open one has 126 bytes.
            if ((n - 2 - ls) % 127 == 126) {
                packLiteral(o, x, ls, n - 2);
                packLiteral(o, x, n - 2, n);
            } else {
                packLiteral(o, x, ls, n);
            }
            return;
        }
        packLiteral(o, x, ls, t - 1);
        // A run of x[t - 1], x[t] opens; it grows up to 128 bytes while a byte follows it inside the scan.
        const BYTE b = x[t];
        DWORD runLen = 2;
        i = t + 1;
        DWORD limit = i + (128 - runLen);
        if (limit > n - 1) limit = n - 1;
        const DWORD k = byteRunEnd(x, i, limit, b);
        runLen += k - i;
        i = k;
        if (i >= n - 1) {
            // The scan ended inside the run: the last byte joins it when equal and there is room.
            if (x[n - 1] == b && runLen < 128) {
                o.put(static_cast<BYTE>(1 - static_cast<int>(runLen + 1)), b);
            } else {
                o.put(static_cast<BYTE>(1 - static_cast<int>(runLen)), b);
                o.put(0, x + n - 1, 1);
            }
            return;
        }
        o.put(static_cast<BYTE>(1 - static_cast<int>(runLen)), b);
        // x[i] ended the run (or the run is full); it is the next byte to place.
        ls = i;
        i = i + 1;
        if (i + 1 >= n) {
            packLiteral(o, x, ls, n);  // the last two bytes: a literal of two
            return;
        }
    }
}

constexpr DWORD kUnbounded = 0xFFFFFFFEu;
constexpr DWORD kMirrorScratch = 8192;  // rows up to this long are mirrored on the stack before coding
constexpr DWORD kWordRunScratchRow = 8193;  // rows up to this long are word-run coded on the stack first

}  // namespace

constinit const std::array<BYTE, 256> mirrorTbl = makeMirror();
constinit const std::array<BYTE, 256> mltimirrorTbl = makeMultiMirror();
constinit const std::array<WORD, 256> stretchX2Tbl = makeStretchX2();
constinit const std::array<DWORD, 256> stretchX4Tbl = makeStretchX4();

void MirrorBytes(BYTE* out, const BYTE* src, long n, bool twoBitDots) {
    // Eight bytes at a time: the dots reversed inside each byte by swapping bits, pairs and nibbles, the bytes
    // themselves by a byte swap.
    long j = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; j + 8 <= n; j += 8) {
            std::uint64_t v = load64(src + n - j - 8);
            if (!twoBitDots) v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
            v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
            v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
            v = __builtin_bswap64(v);
            std::memcpy(out + j, &v, 8);
        }
    }
    const BYTE* tbl = twoBitDots ? mltimirrorTbl.data() : mirrorTbl.data();
    for (; j < n; ++j) out[j] = tbl[src[n - 1 - j]];
}

WORD cutright(LPBYTE dat, WORD len) {
    while (len >= 8 && load64(dat + len - 8) == 0) len = static_cast<WORD>(len - 8);
    while (len > 0 && dat[len - 1] == 0) --len;
    return len;
}

DWORD advtiffCompressBounded(LPBYTE dstorg, DWORD cap, const BYTE* srcorg, WORD len) {
    BYTE map[neighbourMapBytes(0xFFFF)];
    neighbourMap(srcorg, len, map);
    Out o{dstorg, cap};
    o.scratchEnd = cap;
    wordRun(o, srcorg, len, map);
    return o.result();
}

WORD advtiffCompress(LPBYTE dstorg, LPBYTE srcorg, WORD len) {
    // The caller's room ends somewhere after the coding, so only coded bytes may reach it: rows up to
    // kWordRunScratchRow bytes are coded into a scratch buffer (room for the worst case, four coded bytes for
    // three, and for the copies ahead) and copied over, longer ones written exactly.
    BYTE map[neighbourMapBytes(0xFFFF)];
    neighbourMap(srcorg, len, map);
    if (len <= kWordRunScratchRow) {
        BYTE scratch[kWordRunScratchRow / 3 * 4 + 64];
        Out o{scratch, sizeof scratch};
        o.scratchEnd = sizeof scratch;
        wordRun(o, srcorg, len, map);
        if (!o.over) [[likely]] {
            std::memcpy(dstorg, scratch, o.n);
            return static_cast<WORD>(o.n);
        }
    }
    Out o{dstorg, kUnbounded};
    wordRun(o, srcorg, len, map);
    return static_cast<WORD>(o.result());
}

DWORD tiffCompBounded(LPBYTE cdata, DWORD cap, const BYTE* dat, WORD len, bool mirrored) {
    Out o{cdata, cap};
    if (!mirrored) {
        packBitsRow(o, dat, len);
    } else if (len <= kMirrorScratch) {
        // The mirrored row codes like any row: mirror it first.
        BYTE row[kMirrorScratch];
        MirrorBytes(row, dat, len, false);
        packBitsRow(o, row, len);
    } else {
        packBits(o, [dat, len](DWORD i) { return mirrorTbl[dat[len - 1 - i]]; }, len);
    }
    return o.result();
}

WORD tiffComp(LPBYTE cdata, LPBYTE dat, WORD* len) {
    *len = static_cast<WORD>(tiffCompBounded(cdata, kUnbounded, dat, *len, false));
    return *len;
}

WORD tiffCompMirror(LPBYTE cdata, LPBYTE dat, WORD* len) {
    *len = static_cast<WORD>(tiffCompBounded(cdata, kUnbounded, dat, *len, true));
    return *len;
}
