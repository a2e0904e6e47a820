// Makes the fax-output panel's bundle resources at build time:
//   ni-panelres RESOURCES.txt OUTDIR
// writes one file per resource (CNTL-<id>.bin, STRL-<id>.bin for 'STR#', STR-<id>.bin, ALRT-<id>.bin) for the
// resource map, and Localizable.strings (an XML property list) for the localized strings.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// High byte first: 288 is 0x0120 and is written as 01 20.
void putBE16(Bytes& out, int v) {
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
    out.push_back(std::uint8_t(v & 0xFF));
}

bool writeFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the platform from translating line ends, which would corrupt the resource
    // bytes.
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    return writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// The words of a line: bare words, and texts in double quotes (with \" and \\).
bool splitLine(const std::string& line, std::vector<std::string>& words, std::vector<bool>& quoted) {
    // words and quoted grow in step, so quoted[i] tells whether words[i] came in quotes; an empty
    // "" still counts as a word.
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '#') {
            // A # starts a comment only where a word could begin. Inside a bare word it is an
            // ordinary character, which is what lets STR# be read as one word.
            break;
        } else if (line[i] == '"') {
            std::string w;
            ++i;
            while (i < line.size() && line[i] != '"') {
                // The backslash is skipped and the next character taken as it stands, so \" does
                // not end the text.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                w.push_back(line[i++]);
            }
            if (i >= line.size()) return false;
            ++i;
            words.push_back(w);
            quoted.push_back(true);
        } else {
            std::string w;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.push_back(line[i++]);
            words.push_back(w);
            quoted.push_back(false);
        }
    }
    return true;
}

bool pascal(Bytes& out, const std::string& text) {
    // The length goes into a single byte, hence the limit of 255. Both checks come before the
    // first write, so a refused text leaves out unchanged: "OK" becomes 02 4F 4B.
    if (text.size() > 255) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;  // plain ASCII, the same in Mac Roman
    out.push_back(std::uint8_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

// Quotes need no escaping, because the results are placed between tags and not in attributes.
std::string xmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out.push_back(c);
    }
    return out;
}

// ok is only ever turned off here, so a caller can run several conversions and test it once. "12x"
// fails because not all of it was used, "40000" because it does not fit in 16 signed bits, and an
// empty word because stol throws.
int toInt(const std::string& s, bool& ok) {
    try {
        size_t used = 0;
        const long v = std::stol(s, &used);
        ok = ok && used == s.size() && v >= -32768 && v <= 32767;
        return int(v);
    } catch (...) {
        ok = false;
        return 0;
    }
}

}  // namespace

// Returns 2 for wrong usage and 1 for a failure to read, parse or write. The first error ends the
// run, and files written for earlier lines remain.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ni-panelres RESOURCES.txt OUTDIR\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "ni-panelres: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string outDir = argv[2];
    // Maps the kind word of a CNTL line to the number stored in its record; a word not listed here
    // is refused.
    const std::map<std::string, int> kinds = {{"button", 0}, {"static", 288}, {"popup", 400}};
    std::map<std::string, std::string> strings;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<std::string> w;
        std::vector<bool> q;
        // Returns 1 so that a caller can report the problem and leave main in one statement.
        auto fail = [&](const char* why) {
            std::fprintf(stderr, "ni-panelres: %s:%d: %s\n", argv[1], lineNo, why);
            return 1;
        };
        if (!splitLine(line, w, q)) return fail("unterminated text");
        if (w.empty()) continue;
        bool ok = true;
        Bytes r;
        std::string file;
        if (w[0] == "CNTL") {
            // The word count is tested first, which makes the indexes 10 and 2 valid in the tests
            // after it.
            if (w.size() != 11 || !q[10] || kinds.count(w[2]) == 0) return fail("want CNTL id kind t l b r value min max \"title\"");
            const int id = toInt(w[1], ok);
            // Four numbers in the order top, left, bottom, right. The fixed part of the record
            // comes to 8 + 2 + 2 + 2 + 2 + 2 + 4 = 22 bytes before the title.
            for (int i : {3, 4, 5, 6}) putBE16(r, toInt(w[size_t(i)], ok));
            putBE16(r, toInt(w[7], ok));                       // value
            r.push_back(1);                                    // visible
            r.push_back(0);                                    // filler
            // The input line gives min before max but the record holds max first, so the indexes 9
            // and 8 are deliberately crossed.
            putBE16(r, toInt(w[9], ok));                       // max
            putBE16(r, toInt(w[8], ok));                       // min
            putBE16(r, kinds.at(w[2]));                        // kind
            for (int i = 0; i < 4; ++i) r.push_back(0);        // reference constant
            // Bad numbers have already been put in r by now, but r is written only when this test
            // passes.
            if (!ok || !pascal(r, w[10])) return fail("bad number or title");
            file = "CNTL-" + std::to_string(id) + ".bin";
        } else if (w[0] == "STR#") {
            if (w.size() < 3) return fail("want STR# id \"text\"...");
            const int id = toInt(w[1], ok);
            // The record opens with the number of texts, which is all the words but the first two.
            // With three texts w.size() is 5 and 00 03 is written.
            putBE16(r, int(w.size() - 2));
            for (size_t i = 2; i < w.size(); ++i) ok = ok && q[i] && pascal(r, w[i]);
            if (!ok) return fail("bad id or text");
            file = "STRL-" + std::to_string(id) + ".bin";
        } else if (w[0] == "STR" || w[0] == "ALRT") {
            // Both kinds hold one Pascal string and differ only in the file name, which takes its
            // prefix from the first word.
            if (w.size() != 3 || !q[2]) return fail("want STR|ALRT id \"text\"");
            const int id = toInt(w[1], ok);
            if (!ok || !pascal(r, w[2])) return fail("bad id or text");
            file = w[0] + "-" + std::to_string(id) + ".bin";
        } else if (w[0] == "string") {
            if (w.size() != 3 || !q[1] || !q[2]) return fail("want string \"key\" \"text\"");
            // Collected here and written together after the loop; if a key is repeated, the last
            // text wins.
            strings[w[1]] = w[2];
            continue;
        } else {
            return fail("unknown resource kind");
        }
        // Opening a file does not create folders, so OUTDIR has to exist already.
        if (!writeFile(outDir + "/" + file, r)) {
            std::fprintf(stderr, "ni-panelres: cannot write %s/%s\n", outDir.c_str(), file.c_str());
            return 1;
        }
    }
    // Written even when there were no string lines, as an empty dict. The map keeps the keys
    // sorted, so the order of the input lines does not affect the output.
    std::ostringstream plist;
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, text] : strings)
        plist << "\t<key>" << xmlEscaped(key) << "</key>\n\t<string>" << xmlEscaped(text) << "</string>\n";
    plist << "</dict>\n</plist>\n";
    if (!writeFile(outDir + "/Localizable.strings", plist.str())) {
        std::fprintf(stderr, "ni-panelres: cannot write %s/Localizable.strings\n", outDir.c_str());
        return 1;
    }
    return 0;
}
