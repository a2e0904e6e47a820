// Plain, byte-at-a-time forms of the row coders and of the record helpers, kept as the reference that the
// optimised coders of the core are compared with on random and edge-case rows.
#pragma once

#include <cstdint>
#include <cstring>

#include "WINDEF.h"

namespace qnmref {

// Bounded output: once a write would pass `cap`, nothing more is written and the result reports the overflow.
struct Out {
    LPBYTE dst;
    DWORD cap;
    DWORD n = 0;
    bool over = false;

    bool room(DWORD k) {
        if (over || k > cap - n) {
            over = true;
            return false;
        }
        return true;
    }
    void put(BYTE b) {
        if (room(1)) dst[n++] = b;
    }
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

inline void wrLiteral(Out& o, const BYTE* x, DWORD n) {
    while (n > 128) {
        o.put(0x7F, x, 128);
        x += 128;
        n -= 128;
    }
    if (n) o.put(static_cast<BYTE>(n - 1), x, n);
}

inline void wrByteRun(Out& o, BYTE b, DWORD n) {
    while (n > 32) {  // a segment never holds such a run; kept safe all the same
        o.put(0xFC, &b, 1);
        n -= 32;
    }
    if (n) o.put(static_cast<BYTE>(((n - 1) << 2) | 0x80), &b, 1);
}

// The byte rules of a segment x[s] .. x[e-1]: pairs of equal bytes become repeats, the rest literals.
inline void wrBytes(Out& o, const BYTE* x, DWORD s, DWORD e) {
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
inline void wrUnits(Out& o, const BYTE* a, DWORD u) {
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

inline void wordRun(Out& o, const BYTE* x, DWORD len) {
    DWORD p = 0;
    while (p < len && !o.over) {
        if (len - p <= 8) {
            wrBytes(o, x, p, len);
            return;
        }
        const DWORD a = unitAt(x + p);
        if (a == unitAt(x + p + 4)) {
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
inline void packBits(Out& o, Get get, DWORD n) {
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


inline DWORD WordRunRef(LPBYTE dst, DWORD cap, const BYTE* src, WORD len) {
    Out o{dst, cap};
    wordRun(o, src, len);
    return o.result();
}

template <class Get>
inline DWORD PackBitsRef(LPBYTE dst, DWORD cap, Get get, WORD len) {
    Out o{dst, cap};
    packBits(o, get, len);
    return o.result();
}

inline WORD CutrightRef(const BYTE* dat, WORD len) {
    while (len > 0 && dat[len - 1] == 0) --len;
    return len;
}

}  // namespace qnmref
