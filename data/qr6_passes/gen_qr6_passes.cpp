// Generates the pass tables of the QR6 print head.
//
// The head has 105 nozzle positions (0..104; one table uses 105 as well), one nozzle pitch (1/150 inch = 8/1200
// inch) apart. A layout is a cycle of pick tables; table k takes its rows in turn, entry i saying which pass
// buffer takes source row i of the table and at which nozzle position. After a table has taken its rows the paper
// is fed by the table's feed and the buffer the table names is sent. With F the paper feed accumulated on the page
// (1/1200 inch) when a pass is sent, nozzle position j of that pass prints paper line F + 8j; page row r of a
// layout whose rows are p units apart lies on line O + r * p, O a constant of the layout (840 for the layouts that
// use every nozzle, 816 for the two that use the even ones).
//
// The generator writes the tables from their rules and then checks them: every stated entry, the nozzle
// positions each layout may use, and, by running each layout for several cycles, that a buffer's positions only
// grow between two sends and that every row lands on its own line exactly once.
//
// Usage: gen_qr6_passes <out.cpp> <out.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    int buf;
    int pos;
};

struct Layout {
    std::string name;        // D, N, NB, F, FB, SFJ
    std::string pickPrefix;  // Pick_D, Pick_N, ...
    std::string countName;   // rows each table takes
    std::string prtName;     // buffer sent after each table
    std::string feedName;    // rows each table feeds
    int buffers;
    int pitch;    // page-row pitch, 1/1200 inch
    int feedMul;  // feed in 1/400 inch = feed rows * feedMul / 3
    std::vector<int> counts;
    std::vector<int> prtBuf;
    std::vector<int> feedRows;
    std::vector<std::vector<Entry>> tables;
};

int mod(int a, int m) { return ((a % m) + m) % m; }

std::vector<Layout> layouts() {
    std::vector<Layout> out;
    {
        Layout l{"D", "Pick_D", "", "", "", 2, 8, 8, {105, 105}, {0, 1}, {105, 105}, {}};
        for (int k = 1; k <= 2; ++k) {
            std::vector<Entry> t;
            for (int i = 0; i < 105; ++i) t.push_back({k - 1, i});
            l.tables.push_back(t);
        }
        out.push_back(l);
    }
    {
        Layout l{"N", "Pick_N", "NmlNzlCount", "NmlPrtBuf", "NmlFeed", 2, 4, 4,
                 {105, 106, 104, 105}, {1, 0, 1, 0}, {105, 105, 105, 105}, {}};
        for (int k = 1; k <= 4; ++k) {
            std::vector<Entry> t;
            for (int i = 0; i < l.counts[k - 1]; ++i) {
                const bool even = i % 2 == 0;
                if (k == 1)
                    t.push_back(even ? Entry{0, i / 2} : Entry{1, 53 + (i - 1) / 2});
                else if (k == 3)
                    t.push_back(even ? Entry{1, 53 + i / 2} : Entry{0, 1 + (i - 1) / 2});
                else
                    t.push_back(even ? Entry{1, i / 2} : Entry{0, 53 + (i - 1) / 2});
            }
            l.tables.push_back(t);
        }
        out.push_back(l);
    }
    {
        Layout l{"NB", "Pick_NB", "BtrNzlCount", "BtrPrtBuf", "BtrFeed", 4, 4, 4,
                 {51, 51, 51, 52, 50, 51, 51, 51}, {1, 2, 3, 0, 1, 2, 3, 0}, std::vector<int>(8, 51), {}};
        const int base[4] = {0, 26, 52, 78};
        for (int k = 1; k <= 8; ++k) {
            const int s = k == 5 ? 1 : 0;
            std::vector<Entry> t;
            for (int i = 0; i < l.counts[k - 1]; ++i) {
                const int j = (i + s) % 4;
                t.push_back({mod(k - 1 - j, 4), base[j] + 2 * ((i + s) / 4)});
            }
            l.tables.push_back(t);
        }
        out.push_back(l);
    }
    {
        Layout l{"F", "Pick_F", "FNNzlCount", "FNPrtBuf", "FNFeed", 4, 2, 2,
                 {105, 105, 105, 105}, {1, 2, 3, 0}, {105, 105, 105, 105}, {}};
        const int base[4] = {0, 79, 53, 27};
        for (int k = 1; k <= 4; ++k) {
            std::vector<Entry> t;
            for (int i = 0; i < 105; ++i) {
                const int j = i % 4;
                t.push_back({(j + k - 1) % 4, base[j] + i / 4});
            }
            l.tables.push_back(t);
        }
        out.push_back(l);
    }
    {
        Layout l{"FB", "Pick_FB", "fBtrNzlcnt", "fBtrPrtBuf", "fBtrFeed", 8, 2, 2,
                 std::vector<int>(8, 51), {1, 2, 3, 4, 5, 6, 7, 0}, std::vector<int>(8, 51), {}};
        const int base[8] = {0, 64, 26, 90, 52, 14, 78, 40};
        for (int k = 1; k <= 8; ++k) {
            std::vector<Entry> t;
            for (int i = 0; i < 51; ++i) {
                const int j = i % 8;
                t.push_back({(3 * j + k - 1) % 8, base[j] + 2 * (i / 8)});
            }
            l.tables.push_back(t);
        }
        out.push_back(l);
    }
    {
        Layout l{"SFJ", "Pick_SFJ", "SNNzlCount", "SNPrtBuf", "SNFeed", 8, 1, 1,
                 std::vector<int>(8, 27), {1, 2, 3, 4, 5, 6, 7, 0}, std::vector<int>(8, 27), {}};
        const int base[8] = {78, 95, 85, 102, 92, 82, 99, 89};
        for (int k = 1; k <= 8; ++k) {
            std::vector<Entry> t;
            for (int i = 0; i < 27; ++i) {
                const int j = i % 8;
                t.push_back({(3 * j + k - 1) % 8, base[j] + i / 8});
            }
            l.tables.push_back(t);
        }
        out.push_back(l);
    }
    return out;
}

int failures = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "gen_qr6_passes: %s\n", what.c_str());
        ++failures;
    }
}

void checkStated(const std::vector<Layout>& all) {
    const Layout& n = all[1];
    // First strip of layout N: rows alternate between buffer 0 (positions 0..7) and buffer 1 (53..60).
    for (int i = 0; i < 16; ++i) {
        const Entry e = n.tables[0][static_cast<size_t>(i)];
        const Entry want = i % 2 == 0 ? Entry{0, i / 2} : Entry{1, 53 + i / 2};
        check(e.buf == want.buf && e.pos == want.pos, "Pick_N1 starts alternating 0/0.. and 1/53..");
    }
    for (const Layout& l : all) {
        check(l.tables.size() == l.counts.size(), l.name + ": one row count per table");
        int maxPos = 0;
        for (size_t k = 0; k < l.tables.size(); ++k) {
            check(static_cast<int>(l.tables[k].size()) == l.counts[k], l.name + ": table length is its row count");
            for (const Entry& e : l.tables[k]) {
                check(e.buf >= 0 && e.buf < l.buffers, l.name + ": buffer in range");
                check(e.pos >= 0 && e.pos <= 105, l.name + ": position in range");
                if (l.name == "NB" || l.name == "FB") check(e.pos % 2 == 0, l.name + ": even nozzles only");
                if (l.name == "SFJ") check(e.pos >= 78 && e.pos <= 104, "SFJ: nozzles 78..104 only");
                if (e.pos > maxPos) maxPos = e.pos;
            }
        }
        // Only layout N reaches position 105.
        check((maxPos == 105) == (l.name == "N"), l.name + ": position 105 only in layout N");
    }
    // The feeds: 280, 140, 68, 70, 34 and 9 (1/400 inch).
    const int feeds[6] = {280, 140, 68, 70, 34, 9};
    for (size_t i = 0; i < all.size(); ++i)
        check(all[i].feedRows[0] * all[i].feedMul / 3 == feeds[i], all[i].name + ": feed");
}

// Runs the layout from a page start for a few cycles and checks where each row prints.
void checkGeometry(const Layout& l) {
    const int cycles = 4;
    std::vector<std::vector<std::pair<int, int>>> bufs(static_cast<size_t>(l.buffers));  // (row, pos)
    std::vector<int> next(static_cast<size_t>(l.buffers), 0);                            // writeRasNum
    std::map<int, int> printed;  // page row -> times
    long feed = 0;               // 1/1200 inch
    int row = 0;
    long origin = -1;  // O
    int wrong = 0;
    auto send = [&](int b) {
        for (auto [r, pos] : bufs[static_cast<size_t>(b)]) {
            const long o = feed + 8L * pos - static_cast<long>(r) * l.pitch;
            if (origin < 0) origin = o;
            if (o != origin) ++wrong;
            ++printed[r];
        }
        bufs[static_cast<size_t>(b)].clear();
        next[static_cast<size_t>(b)] = 0;
    };
    if (l.name == "D") {
        // Each pass goes out when the next pass takes its first row (and at the end).
        int filling = 0;
        for (int c = 0; c < cycles; ++c)
            for (int k = 0; k < 2; ++k)
                for (const Entry& e : l.tables[static_cast<size_t>(k)]) {
                    bufs[static_cast<size_t>(e.buf)].push_back({row++, e.pos});
                    if (e.pos == 0 && row > 1) {
                        feed += 3 * 280;
                        send(filling);
                        filling = 1 - filling;
                    }
                }
        feed += 3 * 280;
        send(filling);
    } else {
        for (int c = 0; c < cycles; ++c)
            for (size_t k = 0; k < l.tables.size(); ++k) {
                for (const Entry& e : l.tables[k]) {
                    int& w = next[static_cast<size_t>(e.buf)];
                    check(e.pos >= w, l.name + ": a buffer's positions only grow between sends");
                    w = e.pos + 1;
                    bufs[static_cast<size_t>(e.buf)].push_back({row++, e.pos});
                }
                feed += 3L * (l.feedRows[k] * l.feedMul / 3);
                send(l.prtBuf[k]);
            }
        // The passes still open at the end go out with their normal feeds.
        for (size_t k = 0; k < static_cast<size_t>(l.buffers); ++k) {
            feed += 3L * (l.feedRows[k] * l.feedMul / 3);
            send(l.prtBuf[k]);
        }
    }
    check(wrong == 0, l.name + ": every row lands on its own line");
    check(static_cast<int>(printed.size()) == row, l.name + ": every row printed");
    for (auto [r, n] : printed) check(n == 1, l.name + ": row " + std::to_string(r) + " printed once");
}

std::string entries(const std::vector<Entry>& t) {
    std::ostringstream o;
    for (size_t i = 0; i < t.size(); ++i) o << (i % 12 == 0 ? "\n    " : " ") << "{" << t[i].buf << ", " << t[i].pos << "},";
    return o.str();
}

template <class T>
std::string list(const std::vector<T>& v) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << v[i];
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: gen_qr6_passes <out.cpp> <out.h>\n", stderr);
        return 2;
    }
    const std::vector<Layout> all = layouts();
    checkStated(all);
    for (const Layout& l : all) checkGeometry(l);
    if (failures) return 1;

    std::ostringstream h, c;
    h << "// Generated by gen_qr6_passes: the pass tables of the QR6 print head. Do not edit.\n#pragma once\n\n"
         "namespace qr6 {\n\n"
         "// One pick-table entry: the pass buffer that takes the row and the nozzle position it takes.\n"
         "struct PickEntry {\n    unsigned char buffer;\n    unsigned char position;\n};\n\n";
    c << "// Generated by gen_qr6_passes. Do not edit.\n#include \"qr6_pass_tables.h\"\n\nnamespace qr6 {\n";
    for (const Layout& l : all) {
        for (size_t k = 0; k < l.tables.size(); ++k) {
            const std::string name = l.pickPrefix + std::to_string(k + 1);
            h << "extern const PickEntry " << name << "[" << l.tables[k].size() << "];\n";
            c << "\nconst PickEntry " << name << "[" << l.tables[k].size() << "] = {" << entries(l.tables[k]) << "\n};\n";
        }
        if (!l.countName.empty()) {
            const size_t t = l.tables.size();
            h << "extern const unsigned short " << l.countName << "[" << t << "];\n";
            h << "extern const unsigned char " << l.prtName << "[" << t << "];\n";
            h << "extern const unsigned short " << l.feedName << "[" << t << "];\n";
            h << "extern const PickEntry* const PickTblAdd_" << l.name << "[" << t << "];\n";
            c << "const unsigned short " << l.countName << "[" << t << "] = {" << list(l.counts) << "};\n";
            c << "const unsigned char " << l.prtName << "[" << t << "] = {" << list(l.prtBuf) << "};\n";
            c << "const unsigned short " << l.feedName << "[" << t << "] = {" << list(l.feedRows) << "};\n";
            c << "const PickEntry* const PickTblAdd_" << l.name << "[" << t << "] = {";
            for (size_t k = 0; k < t; ++k) c << (k ? ", " : "") << l.pickPrefix << k + 1;
            c << "};\n";
        }
        h << "\n";
    }
    h << "}  // namespace qr6\n";
    c << "\n}  // namespace qr6\n";

    std::ofstream oc(argv[1]), oh(argv[2]);
    oc << c.str();
    oh << h.str();
    return oc && oh ? 0 : 1;
}
