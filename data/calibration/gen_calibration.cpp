// Writes the calibration sets of the QNM core as C++ sources, one file per table:
//   CALTBL<suffix>   four 256-point curves (cyan, magenta, yellow, black): ink amount -> amount to print
//   BKSTBL<suffix>   four 256-point curves indexed by the grey component: cyan, magenta and yellow kept under
//                    black, then the black amount
//   GRAYTBL<suffix>  one 256-point curve: grey density -> black amount
// Usage: gen_calibration <output dir> <head layout 2|4>
//
// The plain-paper 300-dpi set is drawn through the points the machine's calibration is known by; the others are
// smooth curves of the same family. Every set keeps the rules the core relies on: each curve starts at 0 (white
// prints nothing), the calibration, black and grey curves never fall, black generation never asks for more black
// than the grey it replaces, and cyan + magenta + yellow calibrate to at least twice the black of the same grey,
// so the ordered dither's ink total (C + M + Y - 2K) cannot fall below zero. The program checks all of this, and
// the known points, before it writes anything.
#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "curvegen.h"

namespace {

using tablegen::Knot;
using tablegen::Pchip;
using Curve = std::array<std::uint16_t, 256>;
const char* const kHeader = "qnm_calibration_tables.h";

// ---- Curve shapes ------------------------------------------------------------------------------------------------

Curve fromFunction(const std::function<double(double)>& f)
{
    Curve c{};
    for (int p = 0; p < 256; ++p)
        c[p] = tablegen::clamp16(f(p));
    return c;
}

Curve fromKnots(std::vector<Knot> knots)
{
    const Pchip f(std::move(knots));
    return fromFunction([&](double p) { return f(p); });
}

// end * (a t + (1 - a) t^gam), t = p / 255: a gentle straight start that bends upward.
struct Power {
    double a;
    double gam;
};
Curve powerCurve(double end, Power s)
{
    return fromFunction([=](double p) {
        const double t = p / 255.0;
        return end * (s.a * t + (1 - s.a) * std::pow(t, s.gam));
    });
}

// Black generation: none up to point start, then a power rise to full black.
Curve blackCurve(double start, double gam)
{
    return fromFunction([=](double p) {
        if (p <= start)
            return 0.0;
        return 65535.0 * std::pow((p - start) / (255.0 - start), gam);
    });
}

// Cyan, magenta or yellow kept under black: follows the grey while there is little black, levels off, and gives
// way to black at the dark end.
Curve keptUnderBlack(double peak)
{
    return fromKnots({{0, 0}, {64, 0.925 * peak}, {128, peak}, {254, 0.745 * peak}, {255, 0}});
}

// Without black generation the grey stays in cyan, magenta and yellow.
Curve identityCurve()
{
    return fromFunction([](double p) { return p * 257.0; });
}

// ---- The sets ----------------------------------------------------------------------------------------------------

struct CalSet {
    std::string suffix;
    std::array<Curve, 4> cal;
    std::array<Curve, 4> bks;
    Curve gray;
};

struct Params {
    const char* suffix;
    double calEnd;               // value of every calibration curve at point 255
    std::array<Power, 4> cal;    // per ink
    std::optional<double> kStart;  // no value: this medium takes no black generation
    double kGam;
    std::array<double, 3> kept;  // peaks of the cyan, magenta and yellow kept under black
    Power gray;
};

CalSet fromParams(const Params& p)
{
    CalSet s;
    s.suffix = p.suffix;
    for (int i = 0; i < 4; ++i)
        s.cal[i] = powerCurve(p.calEnd, p.cal[i]);
    if (p.kStart) {
        for (int i = 0; i < 3; ++i)
            s.bks[i] = keptUnderBlack(p.kept[i]);
        s.bks[3] = blackCurve(*p.kStart, p.kGam);
    } else {
        for (int i = 0; i < 3; ++i)
            s.bks[i] = identityCurve();
        s.bks[3] = Curve{};
    }
    s.gray = powerCurve(65535.0, p.gray);
    return s;
}

// Input x of the enlarged 0..1023 scale lies at point P(x) of a 256-point curve; an enlarged value t is reached by
// a curve value in [t, t + 1) * 65535 / 1023, whose middle is mid(t).
double P(double x) { return x * 255.0 / 1023.0; }
double mid(double t) { return (t + 0.5) * 65535.0 / 1023.0; }

// Plain paper at 150 and 300 dpi: the set the others are modelled on.
CalSet plain300(int heads)
{
    CalSet s;
    s.suffix = "300PLAIN";
    const Curve cal = fromKnots({{0, 0}, {1, 116}, {2, 231}, {16, 1849}, {P(200), mid(94)}, {P(237), mid(114)},
                                 {64, 7984}, {P(287), mid(141)}, {P(400), mid(205)}, {128, 17462},
                                 {P(600), mid(330)}, {192, 31579}, {P(856), mid(606)}, {P(966), mid(812)},
                                 {254, 63988}, {255, 65535}});
    s.cal = {cal, cal, cal, cal};
    s.bks[0] = fromKnots({{0, 0}, {P(200), mid(169)}, {64, 14076}, {P(512), mid(237)}, {128, 15220},
                          {254, 11335}, {255, 0}});
    s.bks[1] = fromKnots({{0, 0}, {P(200), mid(162.5)}, {64, 13700}, {P(512), mid(233.5)}, {P(856), mid(232.5)},
                          {254, 11000}, {255, 0}});
    s.bks[2] = fromKnots({{0, 0}, {P(200), mid(158.5)}, {64, 13300}, {P(512), mid(224)}, {P(856), mid(224)},
                          {254, 10800}, {255, 0}});
    s.bks[3] = fromKnots({{0, 0}, {69, 0}, {70, 208}, {128, 18533}, {P(856), mid(774)}, {255, 65535}});
    if (heads == 4)
        s.gray = powerCurve(65535.0, {0.06, 1.5});
    else
        s.gray = fromKnots({{0, 0}, {1, 131}, {128, 20255}, {255, 65535}});
    return s;
}

std::vector<CalSet> allSets(int heads)
{
    const Power same{0.10, 1.85};
    auto four = [](Power p) { return std::array<Power, 4>{p, p, p, p}; };
    // The four-head machines carry their own grey curves for plain paper and film.
    const bool h4 = heads == 4;
    const std::vector<Params> params = {
        // two-head machines, both model sets
        {"600PLAIN", 65535, four(same), 74, 1.15, {14600, 14200, 13800}, h4 ? Power{0.06, 1.45} : Power{0.05, 1.55}},
        {"1200PLAIN", 45823, four({0.10, 1.75}), 76, 1.20, {13800, 13400, 13000},
         h4 ? Power{0.06, 1.40} : Power{0.05, 1.50}},
        {"300INKJETA", 65535, four({0.12, 1.80}), 80, 1.20, {15000, 14600, 14200}, {0.06, 1.60}},
        {"600INKJETD", 65535, {Power{0.12, 1.90}, {0.10, 1.80}, {0.14, 2.00}, {0.08, 1.70}}, 84, 1.25,
         {15200, 14700, 14300}, {0.05, 1.65}},
        {"1200INKJETD", 40959, {Power{0.10, 1.80}, {0.09, 1.70}, {0.12, 1.90}, {0.07, 1.60}}, 86, 1.30,
         {14400, 14000, 13600}, {0.05, 1.60}},
        {"600GLOSSYA", 65535, four({0.10, 1.95}), 90, 1.30, {15600, 15100, 14700}, {0.05, 1.70}},
        {"1200GLOSSYD", 45055, {Power{0.09, 1.90}, {0.08, 1.80}, {0.11, 2.00}, {0.07, 1.75}}, 92, 1.35,
         {15000, 14500, 14100}, {0.05, 1.65}},
        {"600GLOSSY3", 65535, four({0.10, 1.90}), std::nullopt, 1, {0, 0, 0}, {0.05, 1.60}},
        {"1200GLOSSY3", 47103, four({0.09, 1.80}), std::nullopt, 1, {0, 0, 0}, {0.05, 1.55}},
        {"600OHP", 65535, four({0.15, 1.70}), 70, 1.10, {13800, 13400, 13000},
         h4 ? Power{0.07, 1.40} : Power{0.06, 1.50}},
        {"1200OHP", 43007, four({0.14, 1.65}), 72, 1.15, {13200, 12800, 12400},
         h4 ? Power{0.07, 1.35} : Power{0.06, 1.45}},
        // printmod-qnmini-jp
        {"600INKJETC", 65535, four({0.11, 1.85}), 82, 1.25, {15100, 14600, 14200}, {0.05, 1.65}},
        {"1200INKJETC", 41983, four({0.10, 1.75}), 84, 1.30, {14300, 13900, 13500}, {0.05, 1.60}},
        {"1200GLOSSYC", 46079, four({0.09, 1.85}), 90, 1.35, {14900, 14400, 14000}, {0.05, 1.65}},
        // four-head machines
        {"600INKJETB", 65535, four({0.11, 1.80}), 80, 1.20, {15000, 14500, 14100}, {0.05, 1.60}},
        {"1200INKJETB", 42495, four({0.10, 1.70}), 82, 1.25, {14200, 13800, 13400}, {0.05, 1.55}},
        {"1200GLOSSYB", 44543, four({0.09, 1.80}), 88, 1.30, {14800, 14300, 13900}, {0.05, 1.60}},
        {"300INKJET", 65535, four({0.12, 1.75}), 78, 1.20, {14900, 14500, 14100}, {0.06, 1.55}},
        {"600INKJET", 65535, four({0.11, 1.80}), 80, 1.25, {15000, 14600, 14200}, {0.05, 1.60}},
        {"1200INKJET", 43519, four({0.10, 1.70}), 82, 1.30, {14300, 13900, 13500}, {0.05, 1.55}},
        {"600GLOSSY", 65535, four({0.10, 1.90}), 88, 1.30, {15500, 15000, 14600}, {0.05, 1.65}},
        {"1200GLOSSY", 45567, four({0.09, 1.80}), 90, 1.35, {14900, 14400, 14000}, {0.05, 1.60}},
    };
    std::vector<CalSet> sets{plain300(heads)};
    for (const Params& p : params)
        sets.push_back(fromParams(p));
    return sets;
}

// ---- Checks ------------------------------------------------------------------------------------------------------

// The core's resampling of a 256-point curve at input pin of the 0..1023 scale.
unsigned enlarge(const Curve& c, unsigned pin)
{
    const double d = (pin / 1023.0) * (256 - 1.0);
    const unsigned n = static_cast<unsigned>(d);
    const double f = d - n;
    const double v = (f == 0 || n + 1 >= 256) ? (1 - f) * c[n] : c[n + 1] * f + (1 - f) * c[n];
    const unsigned out = static_cast<unsigned>((v * 1023.0) / 65535.0);
    return out <= 1 ? 0 : out;
}

std::array<unsigned, 1024> enlarged(const Curve& c)
{
    std::array<unsigned, 1024> e{};
    for (unsigned x = 0; x < 1024; ++x)
        e[x] = enlarge(c, x);
    return e;
}

int failures = 0;
void expect(bool ok, const std::string& what)
{
    if (!ok) {
        std::cerr << "gen_calibration: " << what << '\n';
        ++failures;
    }
}

bool rising(const Curve& c)
{
    for (int p = 1; p < 256; ++p)
        if (c[p] < c[p - 1])
            return false;
    return true;
}

void checkSet(const CalSet& s)
{
    const std::string n = s.suffix;
    std::array<std::array<unsigned, 1024>, 4> cal, bks;
    for (int i = 0; i < 4; ++i) {
        expect(s.cal[i][0] == 0 && rising(s.cal[i]), "CALTBL" + n + " curve " + std::to_string(i));
        expect(s.bks[i][0] == 0, "BKSTBL" + n + " curve " + std::to_string(i) + " starts above 0");
        cal[i] = enlarged(s.cal[i]);
        bks[i] = enlarged(s.bks[i]);
    }
    expect(rising(s.bks[3]), "BKSTBL" + n + " black falls");
    expect(s.gray[0] == 0 && rising(s.gray), "GRAYTBL" + n);
    for (unsigned g = 0; g < 1024; ++g) {
        expect(bks[3][g] <= g, "BKSTBL" + n + " black above its grey at " + std::to_string(g));
        for (int i = 0; i < 3; ++i)
            expect(bks[i][g] <= 1023, "BKSTBL" + n + " off scale");
    }
}

// The points of the plain-paper 300-dpi set that the machine's calibration is known by, and the enlarged values
// that the dither and diffusion worked examples pass through.
void checkPlain300(const CalSet& s, int heads)
{
    const Curve& c = s.cal[0];
    const int pts[] = {0, 1, 2, 16, 64, 128, 192, 254, 255};
    const int vals[] = {0, 116, 231, 1849, 7984, 17462, 31579, 63988, 65535};
    for (int i = 0; i < 9; ++i)
        expect(c[pts[i]] == vals[i], "CALTBL300PLAIN point " + std::to_string(pts[i]));
    const auto cal = enlarged(c);
    const std::pair<unsigned, unsigned> calPts[] = {{4, 0},     {5, 2},     {16, 7},     {200, 94},   {237, 114},
                                                    {287, 141}, {400, 205}, {512, 271},  {565, 305},  {600, 330},
                                                    {752, 472}, {774, 497}, {856, 606}, {966, 812},  {1022, 1016}, {1023, 1023},
                                                    {224, 107}, {158, 73}};
    for (auto [x, v] : calPts)
        expect(cal[x] == v, "enlarged CALTBL300PLAIN at " + std::to_string(x) + " is " + std::to_string(cal[x]));

    const Curve& k = s.bks[3];
    for (int p = 0; p <= 69; ++p)
        expect(k[p] == 0, "BKSTBL300PLAIN black before point 70");
    expect(k[70] == 208 && k[128] == 18533 && k[255] == 65535, "BKSTBL300PLAIN black points");
    const auto kb = enlarged(k);
    expect(kb[279] == 0 && kb[280] > 0 && kb[512] == 287 && kb[856] == 774 && kb[1023] == 1023,
           "enlarged BKSTBL300PLAIN black");
    const Curve& cy = s.bks[0];
    expect(cy[64] == 14076 && cy[128] == 15220 && cy[254] == 11335 && cy[255] == 0, "BKSTBL300PLAIN cyan points");
    const auto bc = enlarged(s.bks[0]), bm = enlarged(s.bks[1]), by = enlarged(s.bks[2]);
    expect(bc[200] == 169 && bc[512] == 237, "enlarged BKSTBL300PLAIN cyan");
    expect((bm[200] == 162 || bm[200] == 163) && (bm[512] == 233 || bm[512] == 234) && bm[856] >= 231 &&
               bm[856] <= 236,
           "enlarged BKSTBL300PLAIN magenta");
    expect((by[200] == 158 || by[200] == 159) && by[512] == 224 && by[856] == 224,
           "enlarged BKSTBL300PLAIN yellow");
    if (heads == 2) {
        const Curve& g = s.gray;
        expect(g[0] == 0 && g[1] == 131 && g[128] == 20255 && g[255] == 65535, "GRAYTBL300PLAIN points");
    }
}

// The dither's total C + M + Y - 2K with the grey component g: C, M, Y are at least the calibrated g (the curves
// rise), and K is the calibrated black of g. Checked for every calibration table with every black generation,
// so any row of any build may pair them.
void checkDitherTotal(const std::vector<CalSet>& sets)
{
    for (const CalSet& c : sets) {
        std::array<std::array<unsigned, 1024>, 4> cal;
        for (int i = 0; i < 4; ++i)
            cal[i] = enlarged(c.cal[i]);
        for (const CalSet& b : sets) {
            const auto black = enlarged(b.bks[3]);
            for (unsigned g = 0; g < 1024; ++g)
                expect(cal[0][g] + cal[1][g] + cal[2][g] >= 2 * cal[3][black[g]],
                       "CALTBL" + c.suffix + " with BKSTBL" + b.suffix + ": C + M + Y below 2K at " +
                           std::to_string(g));
        }
    }
}

void writeSet(const std::string& dir, const CalSet& s)
{
    std::vector<std::uint16_t> cal, bks;
    for (int i = 0; i < 4; ++i) {
        cal.insert(cal.end(), s.cal[i].begin(), s.cal[i].end());
        bks.insert(bks.end(), s.bks[i].begin(), s.bks[i].end());
    }
    tablegen::writeArray(dir, kHeader, "unsigned short", "CALTBL" + s.suffix, cal);
    tablegen::writeArray(dir, kHeader, "unsigned short", "BKSTBL" + s.suffix, bks);
    tablegen::writeArray(dir, kHeader, "unsigned short", "GRAYTBL" + s.suffix,
                         std::vector<std::uint16_t>(s.gray.begin(), s.gray.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::string(argv[2]) != "2" && std::string(argv[2]) != "4")) {
        std::cerr << "usage: gen_calibration <output dir> <2|4>\n";
        return 2;
    }
    try {
        const int heads = std::stoi(argv[2]);
        const std::vector<CalSet> sets = allSets(heads);
        for (const CalSet& s : sets)
            checkSet(s);
        checkPlain300(sets.front(), heads);
        checkDitherTotal(sets);
        if (failures)
            return 1;
        for (const CalSet& s : sets)
            writeSet(argv[1], s);
    } catch (const std::exception& e) {
        std::cerr << "gen_calibration: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
