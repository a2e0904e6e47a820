// The address book over a folder of vCard files, with our own small vCard reader.
#include "cf_internal.h"

#include "platform/AddressBook.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using namespace ni;

namespace {

// Reads vCard files from one folder and serves them as address book people with names, labelled
// phone numbers and the original card data. Copying all people lists the folder afresh and passes
// each suitable file through the person builder, which decodes the text, unfolds its lines and
// picks out the fields. Nothing is cached between calls: the only shared state is the folder path,
// kept in one process-wide book under its lock. A person is filled in while it is built, and the
// query functions at the end only read it and hand out retained references.
constexpr CFTypeID kTypePerson = 40;
constexpr CFTypeID kTypeMultiValue = 41;
// The limit is 1,048,576 bytes; a card of exactly that size is still accepted. It is checked on
// the file size before reading and again on the data when a person is built.
constexpr std::uintmax_t kMaxCardFile = 1u << 20;

}  // namespace

struct NIABAddressBook {
    std::mutex lock;
    std::string folder;
};

struct NIABMultiValue : ni::CFObject {
    NIABMultiValue() : CFObject(kTypeMultiValue) {}
    std::vector<std::pair<Ref, Ref>> entries;  // label, value
};

// The name fields stay null when the card gives no text for them. The builder sets phones and
// vcard before it returns a person, so the accessors use both without a null check.
struct NIABPerson : ni::CFObject {
    NIABPerson() : CFObject(kTypePerson) {}
    Ref vcard, first, middle, last, phones;
};

namespace {

NIABAddressBook& book() {
    // Allocated once and never deleted, so the pointer handed to callers stays valid even while
    // static objects are destroyed at exit.
    static NIABAddressBook* b = new NIABAddressBook();
    return *b;
}

std::u16string fromMacRoman(const UInt8* p, size_t n) {
    Ref s(CFStringCreateWithBytes(nullptr, p, CFIndex(n), kCFStringEncodingMacRoman, false));
    return s ? chars(static_cast<CFStringRef>(s.get())) : std::u16string();
}

std::u16string fromUTF16(const UInt8* p, size_t n, bool bigEndian) {
    std::u16string out;
    // Stops before an odd last byte, which is dropped. Bytes 00 41 give 0x0041 when big-endian and
    // 0x4100 when little-endian.
    for (size_t i = 0; i + 1 < n; i += 2)
        out.push_back(char16_t(bigEndian ? (p[i] << 8) | p[i + 1] : (p[i + 1] << 8) | p[i]));
    return out;
}

// The text of a card file: a byte-order mark decides where there is one, then zero bytes give UTF-16 away; else
// UTF-8 when the bytes are valid UTF-8, Mac Roman otherwise.
std::u16string decode(const UInt8* p, size_t n) {
    std::u16string out;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return decodeUTF8(reinterpret_cast<const char*>(p + 3), n - 3, out) ? out : fromMacRoman(p + 3, n - 3);
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return fromUTF16(p + 2, n - 2, true);
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return fromUTF16(p + 2, n - 2, false);
    // Without a mark, the first character is assumed to be below U+0100, as the B of BEGIN is: 00
    // 42 means big-endian, 42 00 little-endian. This must come before the UTF-8 test, because a
    // zero byte is valid UTF-8.
    if (n >= 2 && p[0] == 0 && p[1] != 0) return fromUTF16(p, n, true);
    if (n >= 2 && p[0] != 0 && p[1] == 0) return fromUTF16(p, n, false);
    if (decodeUTF8(reinterpret_cast<const char*>(p), n, out)) return out;
    return fromMacRoman(p, n);
}

// Lines with their continuations joined (a line that starts with a space or tab continues the one before).
std::vector<std::u16string> unfold(const std::u16string& text) {
    std::vector<std::u16string> lines;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
        std::u16string line = text.substr(i, end - i);
        // Only the one leading space or tab is removed, so "NOTE:ab" followed by "  cd" becomes
        // "NOTE:ab cd". An indented first line has nothing to join and is kept as it is.
        if (!lines.empty() && !line.empty() && (line[0] == u' ' || line[0] == u'\t'))
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
        // Taking a CR and then an LF makes CRLF one line end, while a lone CR or a lone LF works
        // too.
        if (end < text.size() && text[end] == u'\r') ++end;
        if (end < text.size() && text[end] == u'\n') ++end;
        i = end;
    }
    return lines;
}

std::u16string lower(std::u16string s) {
    for (auto& c : s)
        if (c < 0x80) c = char16_t(std::tolower(int(c)));
    return s;
}

// Splits at the separator outside double quotes.
std::vector<std::u16string> split(const std::u16string& s, char16_t sep) {
    // Starts with one empty part, so the result is never empty and callers may read element 0
    // unchecked. The quotes themselves stay in the parts.
    std::vector<std::u16string> out(1);
    bool quoted = false;
    for (char16_t c : s) {
        if (c == u'"') quoted = !quoted;
        if (c == sep && !quoted) out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

std::u16string unescape(const std::u16string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size()) {
            ++i;
            // An escaped line break becomes a space, which keeps names and numbers on one line;
            // any other escaped character stands for itself. A lone backslash at the very end is
            // kept.
            out.push_back(s[i] == u'n' || s[i] == u'N' ? u' ' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

Ref str(const std::u16string& s) {
    // Empty text gives a null reference, so an empty field reads as absent rather than as an empty
    // string.
    return s.empty() ? Ref() : Ref(CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(s.data()),
                                                                  CFIndex(s.size())));
}

// N's parts: family;given;additional;prefixes;suffixes (split at unescaped ';').
std::vector<std::u16string> nameParts(const std::u16string& value) {
    std::vector<std::u16string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            // The backslash is kept with its character here and resolved only after the split.
            // "Smith\;Jones;Ann" thus gives "Smith;Jones" and "Ann", not three parts.
            parts.back().push_back(value[i]);
            parts.back().push_back(value[++i]);
        } else if (value[i] == u';') {
            parts.emplace_back();
        } else {
            parts.back().push_back(value[i]);
        }
    }
    for (auto& p : parts) p = unescape(p);
    return parts;
}

CFStringRef phoneLabel(const std::vector<std::u16string>& params) {
    bool fax = false, home = false, work = false;
    // Element 0 is the property name, so the parameters start at 1.
    for (size_t i = 1; i < params.size(); ++i) {
        std::u16string p = lower(params[i]);
        std::u16string values = p;
        const size_t eq = p.find(u'=');
        if (eq != std::u16string::npos) {
            // Both TYPE=HOME and a bare HOME count as types; a parameter with another key, such as
            // PREF=1, is skipped.
            if (p.substr(0, eq) != u"type") continue;
            values = p.substr(eq + 1);
        }
        // Quotes go before the split at commas, since split would otherwise keep "home,fax" in
        // quotes as a single value.
        values.erase(std::remove(values.begin(), values.end(), u'"'), values.end());
        for (const std::u16string& v : split(values, u',')) {
            fax = fax || v == u"fax";
            home = home || v == u"home";
            work = work || v == u"work";
        }
    }
    // Fax is decided first, and home wins over work: TYPE=WORK,FAX gives the work fax label, and a
    // number with none of the three gets the other label.
    if (fax) return home ? kABPhoneHomeFAXLabel : work ? kABPhoneWorkFAXLabel : kABPhoneOtherFAXLabel;
    return home ? kABPhoneHomeLabel : work ? kABPhoneWorkLabel : kABOtherLabel;
}

std::u16string trim(const std::u16string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == u' ' || s[a] == u'\t')) ++a;
    while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t')) --b;
    return s.substr(a, b - a);
}

}  // namespace

extern "C" {

// Returns a person the caller must release, or null for wrong or oversized data, a failed
// allocation of the person or its phone list, or text with no BEGIN:VCARD. A missing END:VCARD is
// tolerated.
ABPersonRef NIABCreatePersonFromVCard(CFDataRef data) {
    if (!isType(data, kTypeData)) return nullptr;
    const auto& bytes = static_cast<const NICFData*>(data)->bytes;
    if (bytes.size() > kMaxCardFile) return nullptr;
    const std::vector<std::u16string> lines = unfold(decode(bytes.data(), bytes.size()));
    auto* person = create<NIABPerson>();
    if (person == nullptr) return nullptr;
    // Owns the new person from here on, so the early return below frees it.
    Ref keep(person);
    auto* phones = create<NIABMultiValue>();
    if (phones == nullptr) return nullptr;
    person->phones = Ref(phones);
    person->vcard = Ref::retain(data);
    bool inCard = false, done = false;
    for (const std::u16string& line : lines) {
        // Only the first card in the data is used; whatever follows its end line is ignored.
        if (done) break;
        // Splitting outside quotes lets a quoted parameter contain a colon. Only the length of the
        // first part is used, so colons within the value survive in the substring taken from the
        // whole line.
        const std::vector<std::u16string> head = split(line, u':');
        if (head.size() < 2) continue;
        const size_t colon = head[0].size();
        const std::u16string value = line.substr(colon + 1);
        std::vector<std::u16string> params = split(head[0], u';');
        std::u16string name = lower(params[0]);
        // Drops a group prefix, so "item1.TEL" is handled as "tel".
        if (const size_t dot = name.find(u'.'); dot != std::u16string::npos) name = name.substr(dot + 1);
        if (name == u"begin" && lower(trim(value)) == u"vcard") {
            inCard = true;
        } else if (!inCard) {
            continue;
        } else if (name == u"end" && lower(trim(value)) == u"vcard") {
            done = true;
        } else if (name == u"n") {
            const auto parts = nameParts(value);
            person->last = str(trim(parts[0]));
            if (parts.size() > 1) person->first = str(trim(parts[1]));
            if (parts.size() > 2) person->middle = str(trim(parts[2]));
        } else if (name == u"tel") {
            std::u16string number = trim(unescape(value));
            // Removes a URI scheme: "tel:+1-555" is stored as "+1-555".
            if (lower(number.substr(0, 4)) == u"tel:") number = number.substr(4);
            Ref n = str(number);
            // A number with no text left adds no entry, so each entry's value is non-null and can
            // be retained by the accessors.
            if (n) phones->entries.emplace_back(Ref::retain(phoneLabel(params)), std::move(n));
        }
    }
    if (!inCard) return nullptr;
    return static_cast<ABPersonRef>(keep.release());
}

void NISetAddressBookFolder(const char* path) {
    std::lock_guard<std::mutex> g(book().lock);
    // A null path is stored as an empty one, which makes the address book report no people.
    book().folder = path ? path : "";
}

ABAddressBookRef ABGetSharedAddressBook(void) { return &book(); }

CFArrayRef ABCopyArrayOfAllPeople(ABAddressBookRef addressBook) {
    CFMutableArrayRef people = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Null is returned only when the array cannot be made; a null address book or an unset folder
    // gives an empty array.
    if (people == nullptr || addressBook == nullptr) return people;
    std::string folder;
    {
        std::lock_guard<std::mutex> g(addressBook->lock);
        // Copied so that the lock is not held during the slow directory and file reads.
        folder = addressBook->folder;
    }
    if (folder.empty()) return people;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // With the error code overload, a folder that cannot be opened yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::error_code e2;
        // If the size cannot be read, file_size returns the largest possible value, so the
        // comparison rejects that file as well.
        if (ext == ".vcf" && entry.is_regular_file(e2) && entry.file_size(e2) <= kMaxCardFile)
            files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting by path gives people the same order on each call.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<UInt8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Ref data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
        if (!data) continue;
        Ref person(NIABCreatePersonFromVCard(static_cast<CFDataRef>(data.get())));
        // The array retains the person, so the local reference can go at the end of the pass. A
        // file that yields no person is skipped without failing the rest.
        if (person) CFArrayAppendValue(people, person.get());
    }
    return people;
}

CFTypeRef ABRecordCopyValue(ABRecordRef record, CFStringRef property) {
    if (!isType(record, kTypePerson) || property == nullptr) return nullptr;
    const NIABPerson* p = record;
    CFTypeRef v = nullptr;
    if (CFEqual(property, kABFirstNameProperty)) v = p->first.get();
    else if (CFEqual(property, kABMiddleNameProperty)) v = p->middle.get();
    else if (CFEqual(property, kABLastNameProperty)) v = p->last.get();
    else if (CFEqual(property, kABPhoneProperty))
        v = static_cast<const NIABMultiValue*>(p->phones.get())->entries.empty() ? nullptr : p->phones.get();
    // The caller owns the returned reference and must release it.
    return v ? CFRetain(v) : nullptr;
}

CFDataRef ABPersonCopyVCardRepresentation(ABPersonRef person) {
    if (!isType(person, kTypePerson)) return nullptr;
    // Returns the very data object the person was built from, not a card written anew from the
    // parsed fields.
    return static_cast<CFDataRef>(CFRetain(person->vcard.get()));
}

CFIndex ABMultiValueCount(ABMultiValueRef multiValue) {
    return isType(multiValue, kTypeMultiValue) ? CFIndex(multiValue->entries.size()) : 0;
}

CFTypeRef ABMultiValueCopyValueAtIndex(ABMultiValueRef multiValue, CFIndex index) {
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // one.
    if (!isType(multiValue, kTypeMultiValue) || index < 0 || size_t(index) >= multiValue->entries.size())
        return nullptr;
    return CFRetain(multiValue->entries[size_t(index)].second.get());
}

CFStringRef ABMultiValueCopyLabelAtIndex(ABMultiValueRef multiValue, CFIndex index) {
    if (!isType(multiValue, kTypeMultiValue) || index < 0 || size_t(index) >= multiValue->entries.size())
        return nullptr;
    return static_cast<CFStringRef>(CFRetain(multiValue->entries[size_t(index)].first.get()));
}

}  // extern "C"
