// Makes the printer modules' bundle resources at build time:
//   ni-pmres posx PAPERS.txt OUTDIR   one file posx-<id>.bin per block of the paper list text
//   ni-pmres icns OUT.icns            the printer icon (16x16 and 32x32, each RGB with an 8-bit mask)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void putBE16(Bytes& out, int v) {
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
    out.push_back(std::uint8_t(v & 0xFF));
}

void putBE32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

// ---- Paper lists ---------------------------------------------------------------------------------------------------
// A resource: big-endian row count, then 32-byte rows {length byte + 15 name bytes, page rect, sheet rect}.
struct PaperList {
    int id = 0;
    Bytes rows;
    int count = 0;
};

int makePaperLists(const std::string& input, const std::string& outDir) {
    std::ifstream in(input);
    if (!in) {
        std::fprintf(stderr, "ni-pmres: cannot read %s\n", input.c_str());
        return 1;
    }
    std::vector<PaperList> lists;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') continue;
        if (first == "posx") {
            PaperList list;
            if (!(words >> list.id) || list.id < -32768 || list.id > 32767) {
                std::fprintf(stderr, "ni-pmres: %s:%d: bad resource id\n", input.c_str(), lineNo);
                return 1;
            }
            lists.push_back(list);
            continue;
        }
        int r[8];
        for (int& v : r) {
            if (!(words >> v) || v < -32768 || v > 32767) {
                std::fprintf(stderr, "ni-pmres: %s:%d: want a name and eight 16-bit numbers\n", input.c_str(), lineNo);
                return 1;
            }
        }
        if (lists.empty() || first.size() > 15) {
            std::fprintf(stderr, "ni-pmres: %s:%d: paper outside a block or name over 15 characters\n",
                         input.c_str(), lineNo);
            return 1;
        }
        PaperList& list = lists.back();
        Bytes name(16, 0);
        name[0] = std::uint8_t(first.size());
        for (std::size_t i = 0; i < first.size(); ++i) name[i + 1] = std::uint8_t(first[i]);
        list.rows.insert(list.rows.end(), name.begin(), name.end());
        for (int v : r) putBE16(list.rows, v);
        ++list.count;
    }
    for (const PaperList& list : lists) {
        Bytes out;
        putBE16(out, list.count);
        out.insert(out.end(), list.rows.begin(), list.rows.end());
        const std::string path = outDir + "/posx-" + std::to_string(list.id) + ".bin";
        if (!writeFile(path, out)) {
            std::fprintf(stderr, "ni-pmres: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// ---- Icon ----------------------------------------------------------------------------------------------------------
struct RGBA {
    std::uint8_t r, g, b, a;
};

// A small ink-jet printer seen from the front: a sheet coming out of the top, a grey body with a dark slot and a
// row of four ink dots, on a transparent ground. Drawn in a unit square so that any size comes out alike.
RGBA pixel(double x, double y) {
    auto inside = [&](double l, double t, double r, double b) { return x >= l && x < r && y >= t && y < b; };
    if (inside(0.30, 0.08, 0.70, 0.42)) {
        if (inside(0.36, 0.16, 0.64, 0.19) || inside(0.36, 0.24, 0.60, 0.27)) return {150, 150, 160, 255};
        return {252, 252, 248, 255};
    }
    if (inside(0.10, 0.38, 0.90, 0.84)) {
        if (inside(0.22, 0.46, 0.78, 0.52)) return {40, 40, 48, 255};
        const RGBA inks[4] = {{0, 170, 230, 255}, {220, 0, 140, 255}, {250, 220, 0, 255}, {20, 20, 20, 255}};
        for (int k = 0; k < 4; ++k) {
            const double cx = 0.30 + 0.13 * k, cy = 0.68;
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 0.0036) return inks[k];
        }
        if (inside(0.10, 0.38, 0.90, 0.42)) return {110, 112, 120, 255};
        return {176, 178, 186, 255};
    }
    if (inside(0.14, 0.84, 0.86, 0.90)) return {90, 92, 100, 255};
    return {0, 0, 0, 0};
}

// One channel in the icon format's run coding, literal runs only: a byte n (0 to 127) then n + 1 bytes.
void packChannel(Bytes& out, const Bytes& channel) {
    for (std::size_t i = 0; i < channel.size(); i += 128) {
        const std::size_t n = std::min<std::size_t>(128, channel.size() - i);
        out.push_back(std::uint8_t(n - 1));
        out.insert(out.end(), channel.begin() + std::ptrdiff_t(i), channel.begin() + std::ptrdiff_t(i + n));
    }
}

void addElement(Bytes& icon, const char type[5], const Bytes& data) {
    icon.insert(icon.end(), type, type + 4);
    putBE32(icon, std::uint32_t(data.size() + 8));
    icon.insert(icon.end(), data.begin(), data.end());
}

void addImage(Bytes& icon, int size, const char rgbType[5], const char maskType[5]) {
    Bytes r, g, b, mask;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Four samples per pixel for smooth edges.
            int sr = 0, sg = 0, sb = 0, sa = 0;
            for (int k = 0; k < 4; ++k) {
                const RGBA p = pixel((x + 0.25 + 0.5 * (k & 1)) / size, (y + 0.25 + 0.5 * (k >> 1)) / size);
                sr += p.r * p.a;
                sg += p.g * p.a;
                sb += p.b * p.a;
                sa += p.a;
            }
            r.push_back(std::uint8_t(sa ? sr / sa : 0));
            g.push_back(std::uint8_t(sa ? sg / sa : 0));
            b.push_back(std::uint8_t(sa ? sb / sa : 0));
            mask.push_back(std::uint8_t(sa / 4));
        }
    }
    Bytes packed;
    packChannel(packed, r);
    packChannel(packed, g);
    packChannel(packed, b);
    addElement(icon, rgbType, packed);
    addElement(icon, maskType, mask);
}

int makeIcon(const std::string& out) {
    Bytes body;
    addImage(body, 16, "is32", "s8mk");
    addImage(body, 32, "il32", "l8mk");
    Bytes icon = {'i', 'c', 'n', 's'};
    putBE32(icon, std::uint32_t(body.size() + 8));
    icon.insert(icon.end(), body.begin(), body.end());
    if (!writeFile(out, icon)) {
        std::fprintf(stderr, "ni-pmres: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "posx" && argc == 4) return makePaperLists(argv[2], argv[3]);
    if (what == "icns" && argc == 3) return makeIcon(argv[2]);
    std::fprintf(stderr, "usage: ni-pmres posx PAPERS.txt OUTDIR | ni-pmres icns OUT.icns\n");
    return 2;
}
