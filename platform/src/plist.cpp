// XML property lists, read and written with libxml2.
#include "cf_internal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ni;

namespace {

// ---- Base64 -------------------------------------------------------------------------------------------------------
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit digits. The bound is written i + 2 <
// size because size - 2 would wrap for short input; empty input falls through both tail cases and
// gives an empty string.
std::string base64(const std::vector<UInt8>& in) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
    }
    if (i + 1 == in.size()) {
        // A single leftover byte fills two digits, the second padded with zero bits. For 0x4D, v
        // is 0x4D0000, the digits are 19 and 16, and the result is "TQ==".
        unsigned v = in[i] << 16;
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        out += {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], '='};
    }
    return out;
}

// Appends to out as it goes, so out may hold a partial result when this returns false.
bool unbase64(const std::string& in, std::vector<UInt8>& out) {
    unsigned acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : in) {
        // Encoded data is often wrapped and indented inside the XML, so whitespace may stand
        // anywhere.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const char* p = std::strchr(kB64, c);
        // strchr also matches the terminating zero of the table, hence the separate test for c ==
        // 0. A digit after padding is refused.
        if (!p || c == 0 || padding) return false;
        // Old high bits may shift out of acc, as only the low bits counted by bits still matter.
        // For "TQ==", 19 then 16 give 1232 with 12 bits; the top 8 are 1232 >> 4 = 77, or 0x4D,
        // and the 4 left over are dropped.
        acc = (acc << 6) | unsigned(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(UInt8((acc >> bits) & 0xFF));
        }
    }
    return true;
}

// ---- Reading ------------------------------------------------------------------------------------------------------
struct Reader {
    // Turns a parsed XML tree into property list objects. value() calls itself for containers, and
    // a null result means failure at any depth; the caller then finds the reason in error. This
    // field decides the mutable flag: containers get it for anything but the immutable option,
    // strings and data only for kCFPropertyListMutableContainersAndLeaves.
    CFOptionFlags mutability;
    std::string error;

    static bool named(xmlNodePtr n, const char* name) {
        return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
    }

    // The text of a leaf element; false when it holds anything but text (elements, entity references...).
    static bool text(xmlNodePtr n, std::string& out) {
        // Comments split the text into several nodes, so the pieces are joined: "ab", a comment
        // and "cd" read as "abcd".
        out.clear();
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type == XML_COMMENT_NODE) continue;
            if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) return false;
            if (c->content) out += reinterpret_cast<const char*>(c->content);
        }
        return true;
    }

    // The element children of n; false when n holds non-blank text or other content beside them.
    static bool elements(xmlNodePtr n, std::vector<xmlNodePtr>& out) {
        for (xmlNodePtr c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                out.push_back(c);
            } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                // Indentation between elements arrives as blank text nodes and has to be let
                // through.
                if (!xmlIsBlankNode(c)) return false;
            } else if (c->type != XML_COMMENT_NODE) {
                return false;
            }
        }
        return true;
    }

    CFTypeRef fail(const std::string& why) {
        // The first reason wins, so the innermost cause survives while the failure passes up
        // through enclosing containers.
        if (error.empty()) error = why;
        return nullptr;
    }

    // Builds the object for one element and hands it to the caller, who releases it after storing
    // it in a container. Leaves have their text gathered up front in s; arrays and dicts are
    // walked by elements() instead.
    CFTypeRef value(xmlNodePtr n) {
        std::string s;
        if (!named(n, "array") && !named(n, "dict") && !text(n, s)) return fail("markup inside a value");
        if (named(n, "string")) {
            std::u16string c;
            if (!decodeUTF8(s.data(), s.size(), c)) return fail("bad text");
            NICFString* r = create<NICFString>();
            if (!r) return fail("out of memory");
            r->chars = std::move(c);
            r->isMutable = mutability == kCFPropertyListMutableContainersAndLeaves;
            return r;
        }
        if (named(n, "integer")) {
            // Whitespace goes first because from_chars does not skip it.
            s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return std::isspace(UInt8(c)); }), s.end());
            SInt64 v = 0;
            const char* b = s.data();
            const char* e = b + s.size();
            // from_chars takes a minus sign but no plus, so "+42" is parsed from the 4 on.
            if (b != e && *b == '+') ++b;
            auto [p, ec] = std::from_chars(b, e, v);
            // The start check catches an empty element or a lone "+", ec catches values beyond 64
            // bits, and p != e catches trailing characters as in "12x".
            if (b == e || ec != std::errc() || p != e) return fail("bad integer '" + s + "'");
            CFNumberRef r = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
            return r ? r : fail("out of memory");
        }
        if (named(n, "real")) {
            char* end = nullptr;
            errno = 0;
            double v = std::strtod(s.c_str(), &end);
            while (end && std::isspace(UInt8(*end))) ++end;
            // strtod skips leading blanks itself, and the loop above skips trailing ones, so
            // whatever still stands at end is foreign text, such as the x in "1.5x".
            if (s.empty() || !end || *end) return fail("bad real '" + s + "'");
            CFNumberRef r = CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
            return r ? r : fail("out of memory");
        }
        if (named(n, "true")) return kCFBooleanTrue;
        if (named(n, "false")) return kCFBooleanFalse;
        if (named(n, "data")) {
            std::vector<UInt8> bytes;
            if (!unbase64(s, bytes)) return fail("bad data");
            NICFData* d = create<NICFData>();
            if (!d) return fail("out of memory");
            d->bytes = std::move(bytes);
            d->isMutable = mutability == kCFPropertyListMutableContainersAndLeaves;
            return d;
        }
        if (named(n, "array")) {
            std::vector<xmlNodePtr> kids;
            if (!elements(n, kids)) return fail("text inside array");
            CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            if (!a) return fail("out of memory");
            for (xmlNodePtr k : kids) {
                CFTypeRef v = value(k);
                // The child has already recorded its reason, so only the half-built array needs
                // releasing, which also lets go of the values stored in it.
                if (!v) {
                    CFRelease(a);
                    return nullptr;
                }
                CFArrayAppendValue(a, v);
                // The array's callbacks took their own retain, so the reference from value() is
                // given up here.
                CFRelease(v);
            }
            // The flag is set last because the array must accept appends while it is being filled.
            a->isMutable = mutability != kCFPropertyListImmutable;
            return a;
        }
        if (named(n, "dict")) {
            std::vector<xmlNodePtr> kids;
            // Keys and values alternate as siblings, so an odd number of children means one lacks
            // its partner. An empty dict passes.
            if (!elements(n, kids) || kids.size() % 2) return fail("malformed dict");
            CFMutableDictionaryRef d =
                CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            if (!d) return fail("out of memory");
            for (std::size_t i = 0; i < kids.size(); i += 2) {
                if (!named(kids[i], "key")) {
                    CFRelease(d);
                    return fail("dict entry without key");
                }
                std::string k;
                if (!text(kids[i], k)) {
                    CFRelease(d);
                    return fail("markup inside a key");
                }
                std::u16string kc;
                CFStringRef key = decodeUTF8(k.data(), k.size(), kc) ? makeString(std::move(kc), true) : nullptr;
                // The value is not parsed when the key is bad, so v is null in both failure cases
                // and one branch cleans up after either.
                CFTypeRef v = key ? value(kids[i + 1]) : nullptr;
                if (!v) {
                    CFRelease(key);
                    CFRelease(d);
                    // The pointer is only tested here, to tell the cases apart: with a key,
                    // value() has already recorded the reason; without one, it is set now.
                    return key ? nullptr : fail("bad key");
                }
                // A repeated key replaces the earlier entry, so the last one in the document wins.
                CFDictionarySetValue(d, key, v);
                CFRelease(key);
                CFRelease(v);
            }
            d->isMutable = mutability != kCFPropertyListImmutable;
            return d;
        }
        // Reached by any name not handled above, for example a date element holding plain text.
        return fail(std::string("unsupported element <") + reinterpret_cast<const char*>(n->name) + ">");
    }
};

// ---- Writing ------------------------------------------------------------------------------------------------------
struct Writer {
    // Emits objects as XML through a libxml2 text writer that the caller creates and frees. Errors
    // are not returned but gathered in ok, which never goes back to true, so the caller checks it
    // once at the end.
    xmlTextWriterPtr w;
    bool ok = true;

    void check(int rc) {
        // libxml2's writer calls return a negative number on error and otherwise a byte count,
        // which is of no interest here.
        if (rc < 0) ok = false;
    }
    void element(const char* name, const std::string& content) {
        // The library escapes characters such as < and & in the content, so callers pass plain
        // text.
        check(xmlTextWriterWriteElement(w, BAD_CAST name, BAD_CAST content.c_str()));
    }
    void empty(const char* name) {
        // Starting and ending with nothing between gives the short form, such as <true/>.
        check(xmlTextWriterStartElement(w, BAD_CAST name));
        check(xmlTextWriterEndElement(w));
    }

    void value(CFTypeRef v, int depth) {
        if (!ok) return;
        // Bounds the recursion, so a container that holds itself ends in failure rather than a
        // stack overflow. The root has depth 0, so a value at depth 200 is still written and one
        // at 201 fails the whole list.
        if (depth > 200) {
            ok = false;
            return;
        }
        switch (CFGetTypeID(v)) {
        case kTypeString: {
            std::string s;
            if (!encodeUTF8(static_cast<CFStringRef>(v)->chars, s)) {
                ok = false;
                return;
            }
            element("string", s);
            return;
        }
        case kTypeNumber: {
            auto n = static_cast<CFNumberRef>(v);
            // Large enough for any 64-bit integer or shortest-form double, so the to_chars error
            // code is not consulted.
            char buf[64];
            if (n->isFloat) {
                // Without a precision, to_chars gives the shortest text that reads back as the
                // same double: 0.1 is written as 0.1, not as a long run of digits.
                auto r = std::to_chars(buf, buf + sizeof buf, n->d);
                element("real", std::string(buf, r.ptr));
            } else {
                auto r = std::to_chars(buf, buf + sizeof buf, n->i);
                element("integer", std::string(buf, r.ptr));
            }
            return;
        }
        case kTypeBoolean: empty(CFBooleanGetValue(static_cast<CFBooleanRef>(v)) ? "true" : "false"); return;
        case kTypeData: element("data", base64(static_cast<CFDataRef>(v)->bytes)); return;
        case kTypeArray:
            check(xmlTextWriterStartElement(w, BAD_CAST "array"));
            for (const void* e : static_cast<CFArrayRef>(v)->values) value(e, depth + 1);
            check(xmlTextWriterEndElement(w));
            return;
        case kTypeDictionary: {
            auto d = static_cast<CFDictionaryRef>(v);
            // Entries are copied out and sorted by the UTF-8 bytes of their keys, so the output
            // does not depend on the dictionary's own order. "B" comes before "a".
            std::vector<std::pair<std::string, const void*>> sorted;
            for (auto& [k, e] : d->entries) {
                std::string ks;
                // A key has to be text to fit in a key element, so one key of another type fails
                // the whole list.
                if (!isType(k, kTypeString) || !encodeUTF8(static_cast<CFStringRef>(k)->chars, ks)) {
                    ok = false;
                    return;
                }
                sorted.emplace_back(std::move(ks), e);
            }
            std::sort(sorted.begin(), sorted.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            check(xmlTextWriterStartElement(w, BAD_CAST "dict"));
            for (auto& [k, e] : sorted) {
                // Each key is followed directly by its value, the pairing that Reader expects.
                element("key", k);
                value(e, depth + 1);
            }
            check(xmlTextWriterEndElement(w));
            return;
        }
        // A type with no element here makes the whole list fail instead of being left out
        // silently.
        default: ok = false; return;
        }
    }
};

}  // namespace

extern "C" {

// Parses the bytes into a tree, checks the plist wrapper, and has Reader build the value. On
// success the caller owns the result. On failure it gets null, with a description it must release
// if it passed errorString and memory did not run out.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString) {
    if (errorString) *errorString = nullptr;
    Reader r{mutabilityOption, {}};
    CFTypeRef result = nullptr;
    // Noted before the work starts, so that a change by the end shows an allocation was refused on
    // the way.
    const long refusedBefore = seam::refusals();
    // xmlReadMemory takes the length as an int, so anything above 0x7FFFFFFF is turned away before
    // the cast.
    if (!isType(xmlData, kTypeData) || xmlData->bytes.empty() || xmlData->bytes.size() > 0x7FFFFFFF) {
        r.error = "no data";
    } else {
        // Entity substitution is not asked for, so entity references stay in the tree as nodes of
        // their own, which text() and elements() refuse. XML_PARSE_NONET keeps the parser off the
        // network.
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(xmlData->bytes.data()),
                                      int(xmlData->bytes.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) {
            r.error = "not well-formed XML";
        } else {
            xmlNodePtr root = xmlDocGetRootElement(doc);
            std::vector<xmlNodePtr> kids;
            if (!root || !Reader::named(root, "plist") || !Reader::elements(root, kids) || kids.size() != 1)
                r.error = "no single <plist> value";
            else
                result = r.value(kids[0]);
            // The tree can go now because Reader copied names and text out of it; the result holds
            // no pointers into it.
            xmlFreeDoc(doc);
        }
    }
    // A list that could not be made because memory ran out comes without a description, as the real call's would:
    // the caller can tell it from a list that does not parse.
    if (!result && errorString && seam::refusals() == refusedBefore)
        *errorString = makeString(fromUTF8Lossless(r.error), false);
    return result;
}

// Returns a new data object, or null on any failure, with no reason given. The libxml2 calls must
// keep their order: indentation is set before output begins, and the version attribute is written
// before plist gets any content.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
    if (!propertyList) return nullptr;
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) return nullptr;
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
    if (!w) {
        xmlBufferFree(buf);
        return nullptr;
    }
    Writer wr{w};
    // The line breaks and tabs this adds between elements are blank text to Reader::elements, so
    // the output can be read back.
    wr.check(xmlTextWriterSetIndent(w, 1));
    wr.check(xmlTextWriterSetIndentString(w, BAD_CAST "\t"));
    wr.check(xmlTextWriterStartDocument(w, "1.0", "UTF-8", nullptr));
    wr.check(xmlTextWriterStartElement(w, BAD_CAST "plist"));
    wr.check(xmlTextWriterWriteAttribute(w, BAD_CAST "version", BAD_CAST "1.0"));
    wr.value(propertyList, 0);
    wr.check(xmlTextWriterEndElement(w));
    wr.check(xmlTextWriterEndDocument(w));
    // Must come before the buffer is read, since freeing the writer flushes what it still holds
    // into buf.
    xmlFreeTextWriter(w);
    CFDataRef d = nullptr;
    // CFDataCreate copies the bytes, so buf can be freed right after. A list that failed midway
    // leaves partial XML in buf, which is dropped.
    if (wr.ok) d = CFDataCreate(nullptr, xmlBufferContent(buf), xmlBufferLength(buf));
    xmlBufferFree(buf);
    return d;
}

}  // extern "C"
