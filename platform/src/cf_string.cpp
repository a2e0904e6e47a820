// Strings: UTF-16 storage, Mac Roman / ASCII / UTF-8 conversions, comparison and search.
#include "cf_internal.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace ni {
namespace {

// Mac Roman 0x80..0xFF to Unicode (0x00..0x7F is ASCII).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Reverse lookup by scanning the upper half of the table, where index 14, for example, gives byte
// 0x80 + 14 = 0x8E. A character without a match returns false and leaves out unset, so callers
// must not read it then.
bool macRomanFromUnicode(char16_t c, unsigned char& out) {
    if (c < 0x80) {
        out = static_cast<unsigned char>(c);
        return true;
    }
    for (int i = 0; i < 128; ++i) {
        if (kMacRomanHigh[i] == c) {
            out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Turns bytes into UTF-16 for the three supported encodings and returns false for others. After a
// failure out may hold the part decoded so far, so callers discard it.
bool decode(const UInt8* bytes, std::size_t n, CFStringEncoding enc, std::u16string& out) {
    out.clear();
    switch (enc) {
    case kCFStringEncodingMacRoman:
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(bytes[i] < 0x80 ? char16_t(bytes[i]) : kMacRomanHigh[bytes[i] - 0x80]);
        return true;
    case kCFStringEncodingASCII:
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // ASCII is strict: a byte with the high bit set fails the whole conversion and is not
            // replaced.
            if (bytes[i] >= 0x80) return false;
            out.push_back(char16_t(bytes[i]));
        }
        return true;
    case kCFStringEncodingUTF8:
        return decodeUTF8(reinterpret_cast<const char*>(bytes), n, out);
    default:
        return false;
    }
}

// The reverse of decode. One character that the target encoding cannot express fails the whole
// call, with no substitute character, and out may then hold a partial result.
bool encode(const std::u16string& in, CFStringEncoding enc, std::string& out) {
    out.clear();
    switch (enc) {
    case kCFStringEncodingMacRoman:
        out.reserve(in.size());
        for (char16_t c : in) {
            unsigned char b;
            if (!macRomanFromUnicode(c, b)) return false;
            out.push_back(static_cast<char>(b));
        }
        return true;
    case kCFStringEncodingASCII:
        for (char16_t c : in) {
            if (c >= 0x80) return false;
            out.push_back(static_cast<char>(c));
        }
        return true;
    case kCFStringEncodingUTF8:
        return encodeUTF8(in, out);
    default:
        return false;
    }
}

// Simple lowercase mapping for ASCII and the Latin-1 capitals, where both cases lie 0x20 apart, as
// in 0xC9 and 0xE9. The multiplication sign 0xD7 sits among the capitals but has no lower case, so
// it is left out. One unit always maps to one unit, which keeps search offsets valid.
char16_t fold(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    return c;
}

}  // namespace

// Strict decoder: the lead byte sets the length, continuation bytes each add six bits, and the
// result is range-checked before it is stored. The first malformed sequence returns false, with
// the text before it still in out.
bool decodeUTF8(const char* p, std::size_t n, std::u16string& out) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    std::size_t i = 0;
    while (i < n) {
        char32_t cp;
        unsigned char c = s[i];
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // Makes sure the last continuation byte lies inside the input before it is read. With n =
        // 2 and a three-byte lead at 0, 0 + 2 >= 2 rejects the truncated sequence.
        if (i + extra >= n && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point allowed for each sequence length. This rejects overlong forms: the
        // bytes C0 80 decode to 0, which is below the two-byte minimum of 0x80. Surrogate values
        // and anything above 0x10FFFF are refused too.
        static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair. U+1F600 minus 0x10000 is 0xF600;
            // its top bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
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

// Returns false for an unpaired surrogate, since UTF-8 has no valid form for it. Stored strings
// can contain one because CFStringCreateWithCharacters does not check its input.
bool encodeUTF8(const std::u16string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
            // Joins the pair again: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra increment then skips the low half, which would otherwise be
            // rejected as unpaired on the next pass.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            // Two-byte form: U+00E9 splits into 3 and 0x29, giving the bytes C3 A9. The longer
            // forms follow the same pattern with more six-bit groups.
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

std::u16string fromUTF8Lossless(const std::string& s) {
    std::u16string out;
    decodeUTF8(s.data(), s.size(), out);
    return out;
}

// An empty result can mean an empty string, a wrong type or text that cannot be converted; callers
// that must tell these apart need encodeUTF8.
std::string toUTF8(CFStringRef s) {
    std::string out;
    if (!isType(s, kTypeString) || !encodeUTF8(s->chars, out)) return {};
    return out;
}

// The text is taken by value and moved in, so callers can pass a temporary without a second copy.
// The new string is immutable and belongs to the caller.
CFStringRef makeString(std::u16string c, bool counted) {
    NICFString* s = counted ? create<NICFString>() : createUncounted<NICFString>();
    if (s) s->chars = std::move(c);
    return s;
}

// No type or null check here, so the caller must already know that s is a string. The reference
// follows later edits and ends with the object.
const std::u16string& chars(CFStringRef s) { return s->chars; }

}  // namespace ni

using namespace ni;

extern "C" {

// Interns constant strings: equal text returns the same immortal object, so callers do not release
// it. The argument must be a valid C string, which is also the table key.
CFStringRef NICFSTRConstant(const char* utf8) {
    static std::mutex lock;
    static auto* table = new std::unordered_map<std::string, NICFString*>();
    // Held until return, so no other thread can see the null placeholder between the insertion and
    // the assignment.
    std::lock_guard<std::mutex> g(lock);
    auto [it, inserted] = table->try_emplace(utf8, nullptr);
    if (inserted) {
        auto* s = new NICFString();
        s->chars = fromUTF8Lossless(utf8);
        s->immortal = true;
        it->second = s;
    }
    return it->second;
}

CFStringEncoding CFStringGetSystemEncoding(void) { return kCFStringEncodingMacRoman; }

// The final flag is ignored, so a UTF-8 byte order mark stays in the text as 0xFEFF. Bytes that do
// not fit the encoding give null, as does a refused allocation.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    std::u16string c;
    if (!decode(bytes, static_cast<std::size_t>(numBytes), encoding, c)) return nullptr;
    return makeString(std::move(c), true);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr), CFIndex(std::strlen(cStr)), encoding,
                                   false);
}

// Takes the UTF-16 units as they are. Unpaired surrogates are kept and only show up later, when a
// conversion to UTF-8 fails.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* c, CFIndex numChars) {
    if (numChars < 0 || (!c && numChars > 0)) return nullptr;
    return makeString(std::u16string(reinterpret_cast<const char16_t*>(c), std::size_t(numChars)), true);
}

// Makes a separate immutable object even when the source is already immutable, so the copy uses a
// counted allocation and can fail.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
    if (!isType(str, kTypeString)) return nullptr;
    return makeString(str->chars, true);
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    NICFString* s = create<NICFString>();
    if (s) s->isMutable = true;
    return s;
}

// Appending a string to itself works, because std::u16string handles an argument that aliases its
// own contents.
void CFStringAppend(CFMutableStringRef str, CFStringRef appended) {
    if (!isType(str, kTypeString) || !str->isMutable || !isType(appended, kTypeString)) return;
    str->chars += appended->chars;
}

void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding) {
    if (!isType(str, kTypeString) || !str->isMutable || !cStr) return;
    // Decoding goes into a temporary so that invalid input leaves str unchanged instead of half
    // extended. The caller gets no sign of the failure.
    std::u16string c;
    if (decode(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, c)) str->chars += c;
}

CFIndex CFStringGetLength(CFStringRef str) { return isType(str, kTypeString) ? CFIndex(str->chars.size()) : 0; }

// Returns one UTF-16 unit, so a character beyond 16 bits takes two calls. A result of 0 can mean a
// bad index or a real zero in the text.
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
    if (!isType(str, kTypeString) || idx < 0 || std::size_t(idx) >= str->chars.size()) return 0;
    return str->chars[std::size_t(idx)];
}

void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
    if (!isType(str, kTypeString) || !buffer || range.location < 0 || range.length < 0 ||
        std::size_t(range.location + range.length) > str->chars.size())
        return;
    // The range counts UTF-16 units while memcpy counts bytes, hence the factor. No terminator is
    // written.
    std::memcpy(buffer, str->chars.data() + range.location, std::size_t(range.length) * sizeof(UniChar));
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0) return false;
    // The buffer is made an empty string first, so it stays terminated on each later failure.
    buffer[0] = 0;
    if (!isType(str, kTypeString)) return false;
    std::string out;
    if (!encode(str->chars, encoding, out)) return false;
    // All or nothing: the terminator must fit as well, so "abc" needs a bufferSize of at least 4.
    // Text that is too long is refused, not cut.
    if (CFIndex(out.size()) + 1 > bufferSize) return false;
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = 0;
    return true;
}

// Text is stored as UTF-16, so there is no byte string to point at. Callers have to accept null
// and fall back to CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef, CFStringEncoding) { return nullptr; }

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    // Three bytes per unit is enough for UTF-8: a single unit needs at most three, and a surrogate
    // pair uses four for two units. The terminator is not included, so add one when sizing a
    // buffer for CFStringGetCString.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

// Orders by UTF-16 unit value, without locale rules. An argument that is null or not a string
// counts as empty text, so two such arguments compare equal.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    static const std::u16string empty;
    const std::u16string& x = isType(a, kTypeString) ? a->chars : empty;
    const std::u16string& y = isType(b, kTypeString) ? b->chars : empty;
    const bool ci = options & kCFCompareCaseInsensitive;
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t p = ci ? fold(x[i]) : x[i];
        char16_t q = ci ? fold(y[i]) : y[i];
        if (p != q) return p < q ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // All shared units matched, so the length decides: "ab" sorts before "abc".
    if (x.size() == y.size()) return kCFCompareEqualTo;
    return x.size() < y.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags options) {
    CFRange none = CFRangeMake(kCFNotFound, 0);
    if (!isType(theString, kTypeString) || !isType(stringToFind, kTypeString)) return none;
    const std::u16string& h = theString->chars;
    const std::u16string& n = stringToFind->chars;
    // An empty search string is reported as not found. Ruling out a longer one here means the loop
    // below always has at least one position to try.
    if (n.empty() || n.size() > h.size()) return none;
    const bool ci = options & kCFCompareCaseInsensitive;
    // Tries each start position from the left and returns the first full match, with location and
    // length in UTF-16 units. Searching "banana" for "ana" gives location 1, length 3.
    for (std::size_t i = 0; i + n.size() <= h.size(); ++i) {
        std::size_t k = 0;
        while (k < n.size() && (ci ? fold(h[i + k]) == fold(n[k]) : h[i + k] == n[k])) ++k;
        if (k == n.size()) return CFRangeMake(CFIndex(i), CFIndex(n.size()));
    }
    return none;
}

}  // extern "C"
