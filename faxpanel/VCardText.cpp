/*
 * Turns the raw bytes of a card or dropped file into UTF-16 text and picks cards, names and fax
 * numbers out of it. DecodeCardText comes first, choosing between the UTF-16, UTF-8 and Mac Roman
 * readings; the other functions work on its kind of output. CutCards splits a text into cards,
 * SameCardText compares two of them, and FindNameAndFaxnum scans for a name and number. The
 * functions share no changeable state, so they can be called in any order.
 */
#include "VCardText.h"

namespace {

std::u16string FromUTF16(std::span<const std::uint8_t> b, bool bigEndian) {
    std::u16string out;
    out.reserve(b.size() / 2);
    // The bound i + 1 drops an odd last byte. Bytes 20 AC give 0x20AC when big-endian and 0xAC20
    // when little-endian; surrogates pass through unchecked.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        out.push_back(char16_t(bigEndian ? (b[i] << 8) | b[i + 1] : (b[i + 1] << 8) | b[i]));
    return out;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); false when the bytes are not.
bool FromUTF8(std::span<const std::uint8_t> b, std::u16string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // Checked before the loop reads ahead, so a sequence cut off by the end of the input fails
        // instead of reading past it.
        if (extra > 0 && i + extra >= b.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and
            // 0xDE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return true;
}

// Mac Roman's upper half.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7,
    0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4, 0x00F6, 0x00F5,
    0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9,
    0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248,
    0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7,
    0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD,
    0x02DB, 0x02C7,
};

char16_t Fold(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

bool Is(const std::u16string& t, std::size_t at, std::u16string_view what) {
    // The first test keeps the unsigned subtraction from wrapping around when at lies past the
    // end.
    return at <= t.size() && t.size() - at >= what.size() && t.compare(at, what.size(), what) == 0;
}

}  // namespace

std::u16string DecodeCardText(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    std::u16string out;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        if (FromUTF8(b.subspan(3), out)) return out;
        // The mark is cut off even though the rest is not UTF-8, or it would show up as three Mac
        // Roman characters.
        b = b.subspan(3);
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        return FromUTF16(b.subspan(2), true);
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        return FromUTF16(b.subspan(2), false);
    } else if (n >= 2 && b[0] == 0 && b[1] != 0) {
        return FromUTF16(b, true);
    } else if (n >= 2 && b[0] != 0 && b[1] == 0) {
        return FromUTF16(b, false);
    } else if (FromUTF8(b, out)) {
        return out;
    }
    // A failed FromUTF8 leaves the characters it had decoded so far in out.
    out.clear();
    for (std::uint8_t c : b) out.push_back(c < 0x80 ? char16_t(c) : kMacRomanHigh[c - 0x80]);
    return out;
}

std::vector<std::u16string> CutCards(const std::u16string& t) {
    static constexpr std::u16string_view kEnd = u"END:VCARD";
    std::vector<std::u16string> cards;
    std::size_t start = 0;
    for (std::size_t p = 0; p < t.size(); ++p) {
        // The marker counts only right after a line feed, so one at the very start of the text is
        // not seen.
        if (t[p] != u'\n' || t.size() - (p + 1) < kEnd.size()) continue;
        bool end = true;
        for (std::size_t k = 0; k < kEnd.size() && end; ++k) end = Fold(t[p + 1 + k]) == kEnd[k];
        if (!end) continue;
        std::size_t stop = p + 1 + kEnd.size();
        while (stop < t.size() && t[stop] != u'\n') ++stop;
        const std::size_t next = stop < t.size() ? stop + 1 : t.size();
        cards.push_back(t.substr(start, next - start));
        start = next;
        // The loop's ++p then resumes at next. In "A\nEND:VCARD\nB" the match is at p = 1, stop is
        // 11 and next is 12; the card is the first 12 characters and B is left over.
        p = next == 0 ? 0 : next - 1;
    }
    return cards;
}

bool SameCardText(const std::u16string& a, const std::u16string& b) {
    // Folding maps one character to one character, so texts of different length can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

CardFax FindNameAndFaxnum(const std::u16string& t) {
    CardFax r;
    std::size_t s = 0;
    while (s < t.size()) {
        if (Is(t, s, u"\nFN:")) {
            std::size_t e = s + 4;
            while (e < t.size() && t[e] != u'\r' && t[e] != u'\n') ++e;
            r.name = t.substr(s + 4, e - (s + 4));
            // Stops on the line end rather than after it, because that line feed may begin the
            // next "\nFN:".
            s = e;
        } else if (Is(t, s, u";FAX:")) {
            r.found = true;
            std::size_t e = s + 5;
            while (e < t.size() && t[e] != u'\r' && t[e] != u'\n' && t[e] != u';') ++e;
            r.number = t.substr(s + 5, e - (s + 5));
            return r;
        } else {
            ++s;
        }
    }
    // A name without any fax line is dropped, so an unsuccessful result carries neither.
    r.name.reset();
    return r;
}
