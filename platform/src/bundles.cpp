// URLs, bundles and plug-ins.
#include "cf_internal.h"

#include "platform/TestSeams.h"
#include "platform/Toolbox.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

using namespace ni;

// Builds escaped URL objects, opens bundle directories and runs the plug-in factories they
// register. Paths are percent-escaped on the way into a URL and decoded only on the way out, after
// the text has been cut into parts. bundleAt turns a directory into one shared bundle object,
// which a process-wide registry keeps under its canonical path. Loading an executable fills that
// bundle's handle, and function lookup and instance creation both go through that step. The
// registry's one recursive lock also guards the search path, the instance counts and the last load
// error.
struct NICFURL : CFObject {
    NICFURL() : CFObject(kTypeURL) {}
    std::string text;  // ASCII, escaped
    Ref base;
    Ref string;        // CFString form of text, made with the URL
    bool equals(const CFObject* o) const override {
        if (o->typeID != typeID) return false;
        auto* u = static_cast<const NICFURL*>(o);
        return u->text == text && CFEqual(u->base.get(), base.get()) ;
    }
    // Leaves the base out. Equal URLs have equal text, so they still hash alike; the same text on
    // different bases merely collides.
    CFHashCode hash() const override { return std::hash<std::string>()(text); }
};

// One opened bundle directory. Everything but handle is filled in by bundleAt before the object
// enters the registry.
struct NICFBundle : CFObject {
    NICFBundle() : CFObject(kTypeBundle) {}
    std::string path;   // absolute, no trailing slash
    Ref url;
    Ref info;           // Info.plist dictionary (empty dictionary when none)
    Ref identifier;
    // The dlopen handle, null until CFBundleLoadExecutable succeeds. It is set under the registry
    // lock.
    void* handle = nullptr;
    // Plug-in registration read from Info.plist: factory -> function name, type -> factories.
    std::vector<std::pair<Ref, std::string>> factories;
    // One entry per pairing, so a type that lists two factories gives two entries with the same
    // type UUID.
    std::vector<std::pair<Ref, Ref>> types;  // (type UUID, factory UUID)
};

namespace {

// ---- URL text helpers ---------------------------------------------------------------------------------------------
bool urlSafe(unsigned char c) {
    return std::isalnum(c) || std::strchr("-._~:/?#[]@!$&'()*+,;=%", c);
}

// Works on bytes, so a multi-byte UTF-8 character becomes several escapes: "a b" gives "a%20b" and
// "é" gives "%C3%A9". '?' and '#' are escaped too, since bare ones would end the path; '/' stays
// as the separator.
std::string escapePath(const std::string& p) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : p) {
        if (std::isalnum(c) || std::strchr("-._~/!$&'()*+,;=:@", c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Returns false on a '%' without two hex digits after it, as in "%4" or "%zz"; out then holds just
// the part decoded so far.
bool unescape(const std::string& s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // The length test comes first, so the two digit reads stay inside the string. "%41" has
        // size 3, and at i = 0 the test 2 >= 3 lets it pass.
        if (i + 2 >= s.size() || !std::isxdigit(UInt8(s[i + 1])) || !std::isxdigit(UInt8(s[i + 2]))) return false;
        out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
    }
    return true;
}

// True when a letter starts the text and only letters, digits, '+', '-' or '.' stand before the
// first colon. "file:/a" has a scheme; "/a:b" and "1a:b" do not.
bool hasScheme(const std::string& t) {
    std::size_t c = t.find(':');
    if (c == std::string::npos || c == 0) return false;
    for (std::size_t i = 0; i < c; ++i)
        if (!(std::isalnum(UInt8(t[i])) || t[i] == '+' || t[i] == '-' || t[i] == '.')) return false;
    return std::isalpha(UInt8(t[0]));
}

// Splits an absolute URL into scheme+authority ("file://localhost") and path ("/a/b").
void split(const std::string& t, std::string& prefix, std::string& path) {
    // Expects text for which hasScheme is true. "file:/a" has no "//" and splits into "file:" and
    // "/a".
    std::size_t c = t.find(':');
    std::size_t p = c + 1;
    if (t.compare(p, 2, "//") == 0) {
        std::size_t slash = t.find('/', p + 2);
        prefix = t.substr(0, slash == std::string::npos ? t.size() : slash);
        path = slash == std::string::npos ? "" : t.substr(slash);
    } else {
        prefix = t.substr(0, p);
        path = t.substr(p);
    }
    // The query and fragment are dropped here, so callers get the bare path.
    std::size_t q = path.find_first_of("?#");
    if (q != std::string::npos) path.resize(q);
}

// Resolves "." and ".." by keeping a stack of segments: "/a/./b/../c" gives "/a/c". Empty segments
// vanish, so doubled slashes collapse, and a ".." with nothing left to remove is ignored, so
// "/../a" gives "/a".
std::string removeDots(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    bool absolute = !path.empty() && path[0] == '/';
    bool trailing = !path.empty() && path.back() == '/';
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        // A path that ends in a dot segment names a directory, so it gets a trailing slash:
        // "/a/b/.." gives "/a/".
        if (j == path.size() && (seg == "." || seg == "..")) trailing = true;
        i = j + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += "/";
        out += parts[k];
    }
    // With no segments left, an absolute path is already "/", and another slash would make it
    // "//".
    if (trailing && !parts.empty()) out += "/";
    return out;
}

// Resolves the text against the base, and the base against its own base first. When that chain
// yields no scheme the URL's own text comes back, so callers must still check hasScheme on the
// result.
std::string absoluteText(const NICFURL* u) {
    if (!u->base || hasScheme(u->text)) return u->text;
    std::string b = absoluteText(static_cast<const NICFURL*>(u->base.get()));
    if (!hasScheme(b)) return u->text;
    std::string prefix, bpath;
    split(b, prefix, bpath);
    // Text that begins with "//" brings its own host, so only the base's scheme and colon are
    // taken.
    if (u->text.rfind("//", 0) == 0) return b.substr(0, b.find(':') + 1) + u->text;
    if (!u->text.empty() && u->text[0] == '/') return prefix + removeDots(u->text);
    if (u->text.empty()) return b;
    // Drops what follows the base's last slash. "c" on path "/a/b" gives "/a/c", but on "/a/b/" it
    // gives "/a/b/c", which is why directory URLs need their trailing slash.
    std::string dir = bpath.substr(0, bpath.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    return prefix + removeDots(dir + u->text);
}

// The escaped path part of a URL (relative URLs: their own text).
std::string pathPart(const NICFURL* u, bool resolve) {
    std::string t = resolve ? absoluteText(u) : u->text;
    if (!hasScheme(t)) {
        std::size_t q = t.find_first_of("?#");
        return q == std::string::npos ? t : t.substr(0, q);
    }
    std::string prefix, path;
    split(t, prefix, path);
    return path;
}

// The common end of the functions that create URLs. It expects text that is already escaped and
// retains the base. The CFString is made here so that CFURLGetString can hand out a borrowed
// pointer later; if it can't be made, the half-built URL is released and null returned.
NICFURL* makeURL(std::string text, CFURLRef base) {
    auto* u = create<NICFURL>();
    if (!u) return nullptr;
    u->text = std::move(text);
    u->base = Ref::retain(base);
    u->string = Ref(makeString(fromUTF8Lossless(u->text), false));
    if (!u->string) {
        CFRelease(u);
        return nullptr;
    }
    return u;
}

bool isFileURL(const std::string& abs) { return abs.rfind("file:", 0) == 0; }

// Local file path of a URL, or "" when it is not a local file URL.
std::string filePath(CFURLRef url) {
    if (!isType(url, kTypeURL)) return {};
    std::string abs = absoluteText(url);
    if (hasScheme(abs) && !isFileURL(abs)) return {};
    std::string prefix, path;
    if (hasScheme(abs)) {
        split(abs, prefix, path);
        if (prefix != "file://localhost" && prefix != "file://" && prefix != "file:") return {};
    } else {
        path = abs;
    }
    std::string out;
    // Decoding comes after split, so a "%3F" in a file name becomes '?' without being taken for
    // the start of a query.
    if (!unescape(path, out)) return {};
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// ---- Bundle registry ----------------------------------------------------------------------------------------------
struct Registry {
    std::recursive_mutex lock;
    std::map<std::string, NICFBundle*> byPath;  // one reference each, kept for the process lifetime
    // Live instances per factory, keyed by the UUID's bytes; an entry is removed when its count
    // reaches zero.
    std::map<std::array<UInt8, 16>, long> instances;
    std::string searchPath;
    // Tells a path set to the empty string, which searches no folder, from one not set, which
    // falls back to NI_BUNDLE_PATH.
    bool searchPathSet = false;
    std::string loadError;
};

Registry& reg() {
    // Allocated once and not deleted, so the registry still works for code that runs during
    // process exit.
    static auto* r = new Registry();
    return *r;
}

// Copies the bytes out so that separate UUID objects with the same value share one map entry.
std::array<UInt8, 16> uuidKey(CFUUIDRef u) {
    const CFUUIDBytes b = CFUUIDGetUUIDBytes(u);
    static_assert(sizeof b == 16);
    std::array<UInt8, 16> key;
    std::memcpy(key.data(), &b, key.size());
    return key;
}

// Returns a new reference that the caller must release, or null when the file can't be opened or
// parsed. The result may be any property list type, so callers check for a dictionary.
CFTypeRef readPlistFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return nullptr;
    std::vector<UInt8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto* d = createUncounted<NICFData>();
    if (!d) return nullptr;
    d->bytes = std::move(bytes);
    CFTypeRef p = CFPropertyListCreateFromXMLData(nullptr, d, kCFPropertyListImmutable, nullptr);
    CFRelease(d);
    return p;
}

CFUUIDRef uuidFromKey(CFTypeRef key) {
    return isType(key, kTypeString) ? CFUUIDCreateFromString(nullptr, static_cast<CFStringRef>(key)) : nullptr;
}

// Entries with a malformed UUID or the wrong value type are skipped one by one, so a bad entry
// doesn't stop the rest from registering. It needs b->info to be set already.
void readPlugInInfo(NICFBundle* b) {
    auto info = static_cast<CFDictionaryRef>(b->info.get());
    CFTypeRef factories = CFDictionaryGetValue(info, CFSTR("CFPlugInFactories"));
    if (isType(factories, kTypeDictionary)) {
        for (auto& [k, v] : static_cast<CFDictionaryRef>(factories)->entries) {
            Ref id(uuidFromKey(k));
            if (id && isType(v, kTypeString)) b->factories.emplace_back(id, toUTF8(static_cast<CFStringRef>(v)));
        }
    }
    CFTypeRef types = CFDictionaryGetValue(info, CFSTR("CFPlugInTypes"));
    if (isType(types, kTypeDictionary)) {
        for (auto& [k, v] : static_cast<CFDictionaryRef>(types)->entries) {
            Ref type(uuidFromKey(k));
            if (!type || !isType(v, kTypeArray)) continue;
            for (const void* f : static_cast<CFArrayRef>(v)->values) {
                Ref fid(uuidFromKey(f));
                if (fid) b->types.emplace_back(type, fid);
            }
        }
    }
}

// Makes (or finds) the bundle at an absolute directory path; returns a new reference.
NICFBundle* bundleAt(const std::string& dir) {
    std::error_code ec;
    // Resolves symbolic links and dot segments, so that different spellings of one directory reach
    // the same registry key and the same bundle object.
    std::filesystem::path canon = std::filesystem::weakly_canonical(dir, ec);
    if (ec || !std::filesystem::is_directory(canon, ec)) return nullptr;
    std::string path = canon.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    Registry& r = reg();
    // Held from the lookup to the insertion; otherwise two threads could each create a bundle for
    // the same path.
    std::lock_guard<std::recursive_mutex> g(r.lock);
    auto it = r.byPath.find(path);
    if (it != r.byPath.end()) {
        CFRetain(it->second);
        return it->second;
    }
    // Asks the allocation seam directly, so a test can make opening a bundle fail. It comes after
    // the lookup, so a bundle already registered is returned without asking here.
    if (!seam::allowAllocation()) return nullptr;
    auto* b = createUncounted<NICFBundle>();
    if (!b) return nullptr;
    b->path = path;
    // The final slash matters: "Contents/Resources/" resolved against this URL must land inside
    // the bundle, not replace its last component.
    b->url = Ref(makeURL("file://localhost" + escapePath(path) + "/", nullptr));
    CFTypeRef info = readPlistFile(path + "/Contents/Info.plist");
    // A missing or unusable Info.plist isn't an error. The bundle gets an empty dictionary, so
    // later lookups find no keys and need no special case.
    if (!isType(info, kTypeDictionary)) {
        CFRelease(info);
        info = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    }
    b->info = Ref(info);
    if (!b->url || !b->info) {
        CFRelease(b);
        return nullptr;
    }
    CFTypeRef id = CFDictionaryGetValue(static_cast<CFDictionaryRef>(info), CFSTR("CFBundleIdentifier"));
    // The value is borrowed from the info dictionary, so the bundle takes a reference of its own.
    if (isType(id, kTypeString)) b->identifier = Ref::retain(id);
    readPlugInInfo(b);
    r.byPath[path] = b;  // the registry's reference
    // The creation reference now belongs to the registry, and this one goes to the caller. Without
    // it, the caller's release would destroy a bundle the map still points to.
    CFRetain(b);
    return b;
}

std::string executablePath(NICFBundle* b) {
    CFTypeRef exe = CFDictionaryGetValue(static_cast<CFDictionaryRef>(b->info.get()), CFSTR("CFBundleExecutable"));
    if (!isType(exe, kTypeString)) return {};
    std::string name = toUTF8(static_cast<CFStringRef>(exe));
    // A name holding a slash is refused, so just one path component is appended. The file itself
    // isn't checked for; an absent one shows up when dlopen fails.
    if (name.empty() || name.find('/') != std::string::npos) return {};
    return b->path + "/Contents/Linux/" + name;
}

}  // namespace

extern "C" {

// ---- URLs ---------------------------------------------------------------------------------------------------------
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory) {
    if (!isType(filePath, kTypeString) || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    std::string p;
    if (!encodeUTF8(filePath->chars, p) || p.empty()) return nullptr;
    std::string t = escapePath(p);
    if (isDirectory && t.back() != '/') t += "/";
    if (p[0] == '/') t = "file://localhost" + t;
    return makeURL(std::move(t), nullptr);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory) {
    if (!buffer || bufLen <= 0) return nullptr;
    // The bytes are escaped as they come, with no check for valid UTF-8, so file names in another
    // encoding can be represented too.
    std::string p(reinterpret_cast<const char*>(buffer), std::size_t(bufLen));
    std::string t = escapePath(p);
    if (isDirectory && t.back() != '/') t += "/";
    if (p[0] == '/') t = "file://localhost" + t;
    (void)alloc;
    return makeURL(std::move(t), nullptr);
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
    if (!isType(URLString, kTypeString)) return nullptr;
    std::string t;
    for (char16_t c : URLString->chars) {
        // The range test must precede the narrowing cast, or U+0141 would be cut to 0x41 and pass
        // as 'A'. Text must arrive escaped: a space makes the call fail.
        if (c >= 0x80 || !urlSafe(UInt8(c))) return nullptr;
        t.push_back(char(c));
    }
    if (baseURL && !isType(baseURL, kTypeURL)) return nullptr;
    // Text with its own scheme is already absolute, so a given base is dropped and CFURLGetBaseURL
    // returns null for it.
    return makeURL(std::move(t), hasScheme(t) ? nullptr : baseURL);
}

CFStringRef CFURLGetString(CFURLRef url) {
    return isType(url, kTypeURL) ? static_cast<CFStringRef>(url->string.get()) : nullptr;
}

CFURLRef CFURLGetBaseURL(CFURLRef url) {
    return isType(url, kTypeURL) ? static_cast<CFURLRef>(url->base.get()) : nullptr;
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
    if (!isType(relativeURL, kTypeURL)) return nullptr;
    return makeURL(absoluteText(relativeURL), nullptr);
}

// Doesn't resolve against the base: a URL with text "c" gives "c" whatever its base. Take
// CFURLCopyAbsoluteURL first for the full path. Bytes that aren't valid UTF-8 give null.
CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle) {
    if (!isType(url, kTypeURL) || pathStyle != kCFURLPOSIXPathStyle) return nullptr;
    std::string p;
    if (!unescape(pathPart(url, false), p)) return nullptr;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    std::u16string c;
    if (!decodeUTF8(p.data(), p.size(), c)) return nullptr;
    return makeString(std::move(c), true);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url) {
    if (!isType(url, kTypeURL)) return nullptr;
    std::string p = pathPart(url, false);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    // "/a/b/" has lost its slash by now and gives "b", while the root gives "/" itself. Cutting
    // before decoding keeps an escaped slash inside its component: "a%2Fb" is one component,
    // "a/b".
    std::string last = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + (p == "/" ? 0 : 1));
    std::string out;
    std::u16string c;
    if (!unescape(last, out) || !decodeUTF8(out.data(), out.size(), c)) return nullptr;
    return makeString(std::move(c), true);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef pathComponent,
                                               Boolean isDirectory) {
    if (!isType(url, kTypeURL) || !isType(pathComponent, kTypeString)) return nullptr;
    std::string comp;
    if (!encodeUTF8(pathComponent->chars, comp)) return nullptr;
    std::string t = url->text;
    std::string tail;
    std::size_t q = t.find_first_of("?#");
    if (q != std::string::npos) {
        // The query or fragment is set aside and put back at the end, so "x/y?q" plus "z" gives
        // "x/y/z?q".
        tail = t.substr(q);
        t.resize(q);
    }
    if (!t.empty() && t.back() != '/') t += "/";
    t += escapePath(comp);
    if (isDirectory && t.back() != '/') t += "/";
    return makeURL(t + tail, static_cast<CFURLRef>(url->base.get()));
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef url) {
    if (!isType(url, kTypeURL)) return nullptr;
    std::string t = url->text;
    if (t.size() > 1 && t.back() == '/') t.pop_back();
    std::size_t s = t.rfind('/');
    // "a/b/" gives "a/". A single component such as "b" leaves "./", which resolves to the base's
    // own directory.
    t = s == std::string::npos ? "./" : t.substr(0, s + 1);
    return makeURL(t, static_cast<CFURLRef>(url->base.get()));
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen) {
    if (!isType(url, kTypeURL) || !buffer || maxBufLen <= 0) return false;
    std::string p;
    if (resolveAgainstBase) {
        p = filePath(url);
    } else {
        if (!unescape(pathPart(url, false), p)) return false;
        if (p.size() > 1 && p.back() == '/') p.pop_back();
    }
    // Counts the terminating NUL: a path of 5 bytes needs a buffer of 6. A path that is too long
    // fails as a whole and the buffer is left untouched.
    if (p.empty() || CFIndex(p.size()) + 1 > maxBufLen) return false;
    std::memcpy(buffer, p.c_str(), p.size() + 1);
    return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode) {
    // Cleared before the first check, so a failure leaves the caller with null instead of a stale
    // pointer.
    if (resourceData) *resourceData = nullptr;
    if (properties) *properties = nullptr;
    auto fail = [&](SInt32 e) {
        if (errorCode) *errorCode = e;
        return Boolean(false);
    };
    if (!isType(url, kTypeURL)) return fail(kCFURLUnknownError);
    std::string abs = absoluteText(url);
    if (!isFileURL(abs)) return fail(kCFURLUnknownSchemeError);
    std::string path = filePath(url);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail(kCFURLResourceNotFoundError);
    // With a null resourceData the call just tests that the file exists, and a directory then
    // succeeds too.
    if (resourceData) {
        std::ifstream f(path, std::ios::binary);
        // Opening a directory as a stream can succeed on Linux, so the file type has to be checked
        // as well.
        if (!f || S_ISDIR(st.st_mode)) return fail(kCFURLResourceAccessViolationError);
        std::vector<UInt8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        CFDataRef d = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
        if (!d) return fail(kCFURLUnknownError);  // the file is there; memory ran out
        *resourceData = d;
    }
    if (errorCode) *errorCode = 0;
    return true;
}

// ---- Bundles ------------------------------------------------------------------------------------------------------
CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
    std::string p = filePath(bundleURL);
    if (p.empty()) return nullptr;
    return bundleAt(p);
}

void NISetBundleSearchPath(const char* folders) {
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    r.searchPathSet = folders != nullptr;
    r.searchPath = folders ? folders : "";
}

// Looks at registered bundles first, then searches the folders. The result is borrowed from the
// registry, so the caller must not release it.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID) {
    if (!isType(bundleID, kTypeString)) return nullptr;
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    for (auto& [path, b] : r.byPath)
        if (b->identifier && CFEqual(b->identifier.get(), bundleID)) return b;
    std::string folders = r.searchPathSet ? r.searchPath : (std::getenv("NI_BUNDLE_PATH") ? std::getenv("NI_BUNDLE_PATH") : "");
    std::size_t i = 0;
    // The "<=" lets the last piece be handled, after which i is size + 1 and the loop ends. Empty
    // pieces, as in "a::b", are skipped.
    while (i <= folders.size()) {
        std::size_t j = folders.find(':', i);
        if (j == std::string::npos) j = folders.size();
        std::string dir = folders.substr(i, j - i);
        i = j + 1;
        if (dir.empty()) continue;
        std::error_code ec;
        std::vector<std::filesystem::path> entries;
        for (auto& e : std::filesystem::directory_iterator(dir, ec)) entries.push_back(e.path());
        // Directory order is unspecified, so sorting makes the choice repeatable when two bundles
        // share an identifier.
        std::sort(entries.begin(), entries.end());
        for (auto& e : entries) {
            std::string ext = e.extension().string();
            if (ext != ".plugin" && ext != ".bundle") continue;
            // The plist is read on its own before bundleAt is called, because bundleAt would keep
            // every candidate registered for the rest of the process.
            CFTypeRef info = readPlistFile(e.string() + "/Contents/Info.plist");
            bool match = isType(info, kTypeDictionary) &&
                         CFEqual(CFDictionaryGetValue(static_cast<CFDictionaryRef>(info), CFSTR("CFBundleIdentifier")),
                                 bundleID);
            CFRelease(info);
            if (!match) continue;
            NICFBundle* b = bundleAt(e.string());
            if (b) {
                CFRelease(b);  // the registry keeps it
                return b;
            }
        }
    }
    return nullptr;
}

CFStringRef CFBundleGetIdentifier(CFBundleRef bundle) {
    return isType(bundle, kTypeBundle) ? static_cast<CFStringRef>(bundle->identifier.get()) : nullptr;
}

CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle) {
    return isType(bundle, kTypeBundle) ? static_cast<CFDictionaryRef>(bundle->info.get()) : nullptr;
}

CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key) {
    return CFDictionaryGetValue(CFBundleGetInfoDictionary(bundle), key);
}

CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle) {
    if (!isType(bundle, kTypeBundle)) return nullptr;
    return makeURL(static_cast<CFURLRef>(bundle->url.get())->text, nullptr);
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
    if (!isType(bundle, kTypeBundle)) return nullptr;
    // Stays relative to the bundle's URL, so CFURLCopyFileSystemPath on it gives just
    // "Contents/Resources".
    return makeURL("Contents/Resources/", static_cast<CFURLRef>(bundle->url.get()));
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName) {
    if (!isType(bundle, kTypeBundle) || !isType(resourceName, kTypeString)) return nullptr;
    std::string rel = "Contents/Resources/";
    if (subDirName) rel += toUTF8(subDirName) + "/";
    rel += toUTF8(resourceName);
    if (resourceType) rel += "." + toUTF8(resourceType);
    struct stat st;
    // The check uses the plain path, while the URL below gets the escaped one. Name "icon", type
    // "png" and folder "x" look for Contents/Resources/x/icon.png, and null means there is no such
    // file.
    if (::stat((bundle->path + "/" + rel).c_str(), &st) != 0) return nullptr;
    return makeURL(static_cast<CFURLRef>(bundle->url.get())->text + escapePath(rel), nullptr);
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    if (!isType(bundle, kTypeBundle)) return nullptr;
    std::string p = executablePath(bundle);
    if (p.empty()) return nullptr;
    return makeURL("file://localhost" + escapePath(p), nullptr);
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
    if (!isType(bundle, kTypeBundle)) return false;
    Registry& r = reg();
    // Held across dlopen so that two threads can't load the module twice. As the lock is
    // recursive, the module's initialisers can call back into these functions on the same thread.
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (bundle->handle) return true;
    std::string p = executablePath(bundle);
    if (p.empty()) {
        r.loadError = "bundle " + bundle->path + " names no executable (CFBundleExecutable)";
        return false;
    }
    // RTLD_NOW makes unresolved functions fail here, where the error is recorded, instead of at
    // their first call. RTLD_LOCAL keeps one module's symbols from satisfying another's.
    void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        r.loadError = e ? e : ("cannot load " + p);
        return false;
    }
    bundle->handle = h;  // stays loaded: objects of the module may outlive its last instance
    r.loadError.clear();
    return true;
}

Boolean CFBundleIsExecutableLoaded(CFBundleRef bundle) { return isType(bundle, kTypeBundle) && bundle->handle; }

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
    // Loads the executable on demand. If loading fails, the message it recorded is left in place.
    if (!isType(functionName, kTypeString) || !CFBundleLoadExecutable(bundle)) return nullptr;
    std::string name = toUTF8(functionName);
    void* f = ::dlsym(bundle->handle, name.c_str());
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    if (!f) r.loadError = "no function " + name + " in " + executablePath(bundle);
    return f;
}

SInt16 CFBundleOpenBundleResourceMap(CFBundleRef bundle) {
    if (!isType(bundle, kTypeBundle) || !bundle->identifier) {
        NIOpenResFile(nullptr);
        return -1;
    }
    std::string p = bundle->path + "/Contents/Resources/" + toUTF8(static_cast<CFStringRef>(bundle->identifier.get())) +
                    ".rsrc";
    return NIOpenResFile(p.c_str());
}

void CFBundleCloseBundleResourceMap(CFBundleRef, SInt16 refNum) { CloseResFile(refNum); }

// The text is copied under the lock into a per-thread string, so another thread's failure can't
// change it. The pointer holds until this thread calls again.
const char* NILastLoadError(void) {
    thread_local std::string copy;
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    copy = r.loadError;
    return copy.c_str();
}

// ---- Plug-ins -----------------------------------------------------------------------------------------------------
CFPlugInRef CFPlugInCreate(CFAllocatorRef alloc, CFURLRef plugInURL) { return CFBundleCreate(alloc, plugInURL); }

CFBundleRef CFPlugInGetBundle(CFPlugInRef plugIn) { return isType(plugIn, kTypeBundle) ? plugIn : nullptr; }

// Lists a factory only if the plug-in also registers a function for it. No match gives an empty
// array, while null means a bad argument or no memory. The caller releases the array.
CFArrayRef CFPlugInFindFactoriesForPlugInTypeInPlugIn(CFUUIDRef typeUUID, CFPlugInRef plugIn) {
    if (!isType(typeUUID, kTypeUUID) || !isType(plugIn, kTypeBundle)) return nullptr;
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (!a) return nullptr;
    for (auto& [type, factory] : plugIn->types) {
        if (!CFEqual(type.get(), typeUUID)) continue;
        for (auto& [fid, fn] : plugIn->factories)
            if (CFEqual(fid.get(), factory.get())) CFArrayAppendValue(a, factory.get());
    }
    return a;
}

// Searches only bundles already in the registry, so the plug-in must have been opened before.
void* CFPlugInInstanceCreate(CFAllocatorRef alloc, CFUUIDRef factoryUUID, CFUUIDRef typeUUID) {
    if (!isType(factoryUUID, kTypeUUID)) return nullptr;
    NICFBundle* found = nullptr;
    std::string function;
    {
        Registry& r = reg();
        // The lock covers just the search, so the factory itself runs without this function
        // holding it. The found bundle stays valid afterwards through the registry's reference.
        std::lock_guard<std::recursive_mutex> g(r.lock);
        r.loadError.clear();
        for (auto& [path, b] : r.byPath) {
            for (auto& [fid, fn] : b->factories) {
                if (CFEqual(fid.get(), factoryUUID)) {
                    found = b;
                    function = fn;
                    break;
                }
            }
            // The inner break leaves only the factory loop; this one stops the walk over bundles.
            if (found) break;
        }
        if (!found) {
            r.loadError = "no plug-in registers that factory";
            return nullptr;
        }
    }
    CFStringRef name = makeString(fromUTF8Lossless(function), false);
    void* f = name ? CFBundleGetFunctionPointerForName(found, name) : nullptr;
    CFRelease(name);
    if (!f) return nullptr;
    return reinterpret_cast<CFPlugInFactoryFunction>(f)(alloc, typeUUID);
}

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID) {
    if (!isType(factoryID, kTypeUUID)) return;
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    // A factory seen for the first time starts from zero, so its count becomes 1.
    ++r.instances[uuidKey(factoryID)];
}

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID) {
    if (!isType(factoryID, kTypeUUID)) return;
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    auto it = r.instances.find(uuidKey(factoryID));
    // Two adds and one remove leave 1; the next remove erases the entry. Removing an unknown
    // factory does nothing.
    if (it != r.instances.end() && --it->second <= 0) r.instances.erase(it);
}

CFIndex NIPlugInInstanceCount(CFUUIDRef factoryID) {
    if (!isType(factoryID, kTypeUUID)) return 0;
    Registry& r = reg();
    std::lock_guard<std::recursive_mutex> g(r.lock);
    auto it = r.instances.find(uuidKey(factoryID));
    return it == r.instances.end() ? 0 : it->second;
}

}  // extern "C"
