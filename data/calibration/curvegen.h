// Helpers shared by the table generators: a shape-preserving cubic through knots, and C++ array output.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tablegen {

struct Knot {
    double x;
    double y;
};

// Monotone piecewise cubic Hermite interpolation (Fritsch-Carlson slopes): no overshoot between knots, so a curve
// through rising knots rises everywhere and a flat stretch stays flat.
class Pchip {
public:
    explicit Pchip(std::vector<Knot> k) : k_(std::move(k))
    {
        const std::size_t n = k_.size();
        if (n < 2)
            throw std::invalid_argument("pchip needs two knots");
        std::vector<double> h(n - 1), d(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            h[i] = k_[i + 1].x - k_[i].x;
            if (!(h[i] > 0))
                throw std::invalid_argument("pchip knots must rise");
            d[i] = (k_[i + 1].y - k_[i].y) / h[i];
        }
        m_.assign(n, 0.0);
        if (n == 2) {
            m_[0] = m_[1] = d[0];
            return;
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            if (d[i - 1] * d[i] <= 0) {
                m_[i] = 0;
            } else {
                const double w1 = 2 * h[i] + h[i - 1];
                const double w2 = h[i] + 2 * h[i - 1];
                m_[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
            }
        }
        m_[0] = endSlope(h[0], h[1], d[0], d[1]);
        m_[n - 1] = endSlope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    }

    double operator()(double x) const
    {
        std::size_t i = 0;
        while (i + 2 < k_.size() && x > k_[i + 1].x)
            ++i;
        const double h = k_[i + 1].x - k_[i].x;
        const double t = (x - k_[i].x) / h;
        const double t2 = t * t;
        const double t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * k_[i].y + (t3 - 2 * t2 + t) * h * m_[i] + (-2 * t3 + 3 * t2) * k_[i + 1].y +
               (t3 - t2) * h * m_[i + 1];
    }

private:
    static double endSlope(double h0, double h1, double d0, double d1)
    {
        double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (m * d0 <= 0)
            m = 0;
        else if (d0 * d1 <= 0 && std::fabs(m) > std::fabs(3 * d0))
            m = 3 * d0;
        return m;
    }

    std::vector<Knot> k_;
    std::vector<double> m_;
};

inline long roundHalfUp(double v) { return static_cast<long>(std::floor(v + 0.5)); }

inline std::uint16_t clamp16(double v)
{
    const long r = roundHalfUp(v);
    return static_cast<std::uint16_t>(r < 0 ? 0 : r > 65535 ? 65535 : r);
}

// Writes "<header include> const <type> <name>[<count>] = { ... };" to <dir>/<name>.cpp.
template <typename T>
void writeArray(const std::string& dir, const std::string& header, const char* type, const std::string& name,
                const std::vector<T>& values, int perLine = 16)
{
    const std::string path = dir + "/" + name + ".cpp";
    std::ofstream out(path);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << "// Generated at build time; do not edit.\n#include \"" << header << "\"\n\n";
    out << "const " << type << " " << name << "[" << values.size() << "] = {\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % perLine == 0)
            out << "   ";
        out << ' ' << static_cast<long>(values[i]) << ',';
        if (i % perLine == static_cast<std::size_t>(perLine - 1) || i + 1 == values.size())
            out << '\n';
    }
    out << "};\n";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace tablegen
