// fruitgen: draws the demo's picture, a still life of fruit on a wooden table, and writes it as a
// 128 x 128, 24-bit, uncompressed, bottom-up BMP with a 40-byte info header.
//
//   fruitgen OUTPUT.bmp
//
// Everything is drawn here from shapes and shading formulas: an apple with a stem and a leaf, an
// orange, a banana and a pair of cherries, each with its soft shadow, on a wall and a table. Each
// pixel averages 6 x 6 samples, which smooths the edges. No randomness: the same build writes the
// same bytes every time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSide = 128;
constexpr int kSamples = 6;  // per pixel along each axis
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scale(Rgb a, double s) {
    return {a.r * s, a.g * s, a.b * s};
}

double Clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double Smooth(double edge0, double edge1, double v) {
    const double t = Clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// Value noise on an integer lattice, smoothly interpolated: 0 .. 1.
double Hash(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

double Noise(double x, double y) {
    const int xi = static_cast<int>(std::floor(x));
    const int yi = static_cast<int>(std::floor(y));
    const double fx = Smooth(0, 1, x - xi);
    const double fy = Smooth(0, 1, y - yi);
    const double top = Hash(xi, yi) + (Hash(xi + 1, yi) - Hash(xi, yi)) * fx;
    const double bottom = Hash(xi, yi + 1) + (Hash(xi + 1, yi + 1) - Hash(xi, yi + 1)) * fx;
    return top + (bottom - top) * fy;
}

// Light from the upper left, a little in front.
struct Vec {
    double x, y, z;
};

Vec Normalise(Vec v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / n, v.y / n, v.z / n};
}

const Vec kLight = Normalise({-0.55, -0.65, 0.75});
const Vec kHalf = Normalise({kLight.x, kLight.y, kLight.z + 1.0});

double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The normal of a sphere-like body at (dx, dy) from its centre, r its radius there.
Vec Sphere_normal(double dx, double dy, double r) {
    const double nx = dx / r, ny = dy / r;
    const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
    return {nx, ny, nz};
}

// Body colour lit by ambient and diffuse light, with a glossy highlight.
Rgb Lit(Rgb dark, Rgb light, Vec n, double shine, double gloss) {
    const double diffuse = Clamp01(Dot(n, kLight));
    Rgb c = Mix(dark, light, Clamp01(0.15 + 0.85 * diffuse));
    const double highlight = std::pow(Clamp01(Dot(n, kHalf)), shine) * gloss;
    return Mix(c, {1, 1, 1}, Clamp01(highlight));
}

// Distance from p to the segment a-b.
double Segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double t = Clamp01(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy));
    const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

// A point on a quadratic curve from a through control c to b.
void Quad(double t, double ax, double ay, double cx, double cy, double bx, double by, double& x,
          double& y) {
    const double u = 1 - t;
    x = u * u * ax + 2 * u * t * cx + t * t * bx;
    y = u * u * ay + 2 * u * t * cy + t * t * by;
}

// Distance from p to that curve (sampled), with the curve parameter of the nearest point.
double Curve_distance(double px, double py, double ax, double ay, double cx, double cy, double bx,
                      double by, double* at = nullptr) {
    constexpr int kSteps = 24;
    double best = 1e9;
    double x0 = ax, y0 = ay;
    for (int i = 1; i <= kSteps; ++i) {
        double x1, y1;
        Quad(static_cast<double>(i) / kSteps, ax, ay, cx, cy, bx, by, x1, y1);
        const double d = Segment_distance(px, py, x0, y0, x1, y1);
        if (d < best) {
            best = d;
            if (at != nullptr) {
                *at = (i - 0.5) / kSteps;
            }
        }
        x0 = x1;
        y0 = y1;
    }
    return best;
}

// A leaf: a pointed oval from base (bx, by) along angle `angle`, `length` long.
bool Leaf(double x, double y, double bx, double by, double angle, double length, double width,
          Rgb& out) {
    const double ca = std::cos(angle), sa = std::sin(angle);
    const double u = ((x - bx) * ca + (y - by) * sa) / length;  // 0 at the base, 1 at the tip
    const double v = (-(x - bx) * sa + (y - by) * ca) / width;  // across
    if (u < 0 || u > 1) {
        return false;
    }
    const double half = std::sin(kPi * std::pow(u, 0.8)) * 0.5;
    if (std::fabs(v) > half) {
        return false;
    }
    const double across = v / std::max(half, 1e-6);  // -1 .. 1
    Rgb c = Mix({0.10, 0.38, 0.10}, {0.40, 0.72, 0.22}, Clamp01(0.55 - 0.45 * across + 0.2 * u));
    // The midrib and a few veins.
    const double rib = std::fabs(v) * width;
    if (rib < 0.45) {
        c = Mix(c, {0.70, 0.85, 0.45}, 0.6);
    }
    const double vein = std::fabs(std::sin((u * 7 - std::fabs(across) * 1.2) * kPi));
    c = Mix(c, Scale(c, 0.82), Smooth(0.85, 1.0, vein) * 0.6);
    out = c;
    return true;
}

// ---- The scene, back to front ---------------------------------------------------------------

constexpr double kTableTop = 74;  // where the wall meets the table

Rgb Background(double x, double y) {
    if (y < kTableTop) {
        // A warm wall, lighter towards the upper left, with a faint soft texture.
        const double t = Clamp01(y / kTableTop);
        Rgb c = Mix({0.96, 0.90, 0.78}, {0.86, 0.74, 0.60}, t);
        c = Mix(c, {1.0, 0.97, 0.90}, Clamp01(0.45 - (x + y) / 256.0));
        return Scale(c, 0.97 + 0.05 * Noise(x / 9, y / 9));
    }
    // A wooden table: bands of grain along x, a darker front edge.
    const double depth = (y - kTableTop) / (kSide - kTableTop);
    const double grain =
        std::sin((y * 1.7 + 3.0 * Noise(x / 14, y / 3)) * 1.3) * 0.5 + 0.5;  // 0 .. 1
    Rgb c = Mix({0.62, 0.38, 0.20}, {0.50, 0.29, 0.14}, grain * 0.7);
    c = Mix(c, {0.40, 0.22, 0.10}, depth * 0.35);
    // The lit table edge just below the wall.
    c = Mix(c, {0.78, 0.55, 0.33}, Smooth(kTableTop + 2.5, kTableTop, y));
    return c;
}

// Soft shadows cast on the table, down and to the right of each fruit.
double Shadow(double x, double y) {
    struct Blob {
        double cx, cy, rx, ry, strength;
    };
    constexpr Blob kBlobs[] = {
        {45, 85.5, 25, 5, 0.6},    // apple
        {95, 89, 23, 5, 0.55},     // orange
        {62, 117.5, 38, 4, 0.45},  // banana
        {108, 119.5, 13, 3, 0.5},  // cherries
    };
    double keep = 1;
    for (const Blob& b : kBlobs) {
        const double dx = (x - b.cx) / b.rx, dy = (y - b.cy) / b.ry;
        const double d = std::sqrt(dx * dx + dy * dy);
        keep *= 1 - b.strength * (1 - Smooth(0.35, 1.0, d));
    }
    return keep;
}

// The orange, at the back on the right.
bool Orange(double x, double y, Rgb& out) {
    constexpr double cx = 92, cy = 67, r = 22;
    const double dx = x - cx, dy = y - cy;
    if (dx * dx + dy * dy > r * r) {
        return false;
    }
    Vec n = Sphere_normal(dx, dy, r);
    // The dimpled peel tilts the normal a little.
    const double e = 0.9;
    const double nx = Noise(x * e, y * e) - Noise(x * e + 0.5, y * e);
    const double ny = Noise(x * e, y * e) - Noise(x * e, y * e + 0.5);
    n = Normalise({n.x + nx * 0.5, n.y + ny * 0.5, n.z});
    Rgb c = Lit({0.55, 0.17, 0.01}, {1.00, 0.62, 0.10}, n, 18, 0.35);
    // Its stem scar, a small green-brown star near the top.
    const double sx = x - (cx + 2), sy = y - (cy - r + 4.5);
    const double sd = std::sqrt(sx * sx + sy * sy);
    if (sd < 2.2) {
        c = Mix(c, {0.35, 0.38, 0.10}, Smooth(2.2, 1.2, sd));
    }
    out = c;
    return true;
}

// The apple, at the back on the left: wider at the shoulders, with a dip at the stem.
bool Apple(double x, double y, Rgb& out) {
    constexpr double cx = 42, cy = 63, base = 24;
    const double dx = x - cx, dy = y - cy;
    const double phi = std::atan2(dx, -dy);  // 0 straight up
    double r = base * (1 + 0.05 * std::cos(phi) - 0.04 * std::cos(2 * phi));
    r *= 1 - 0.13 * std::exp(-phi * phi / 0.09);  // the stem dip
    r *= 1 - 0.05 * std::exp(-(std::fabs(phi) - kPi) * (std::fabs(phi) - kPi) / 0.08);  // base
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d > r) {
        return false;
    }
    const Vec n = Sphere_normal(dx * base / r, dy * base / r, base);
    // Red over a yellow-green ground, streaked along the meridians.
    const double longitude = std::atan2(n.x, n.z);
    const double streak = 0.5 + 0.5 * std::sin(longitude * 14 + 1.5 * Noise(x / 2.5, y / 6));
    const double blush = Clamp01(0.78 - 0.35 * (dx / base) + 0.1 * (dy / base) + 0.1 * streak);
    const Rgb dark = Mix({0.45, 0.40, 0.05}, {0.35, 0.02, 0.03}, blush);
    const Rgb light = Mix({0.90, 0.82, 0.35}, {0.92, 0.15, 0.12}, blush);
    out = Lit(dark, light, n, 40, 0.75);
    return true;
}

bool Apple_stem(double x, double y, Rgb& out) {
    const double d = Curve_distance(x, y, 42, 44, 42.5, 38, 46, 33);
    if (d > 1.3) {
        return false;
    }
    out = Mix({0.42, 0.26, 0.12}, {0.25, 0.14, 0.06}, Clamp01(d / 1.3));
    return true;
}

// The banana, lying in front: a crescent between two circles, ends cut and capped in brown.
bool Banana(double x, double y, Rgb& out) {
    constexpr double ox = 60, oy = 62, outer = 54;  // the belly
    constexpr double ix = 62, iy = 49, inner = 54;  // the back
    const double od = std::hypot(x - ox, y - oy);
    const double id = std::hypot(x - ix, y - iy);
    if (od > outer || id < inner) {
        return false;
    }
    const double angle = std::atan2(x - ox, y - oy);  // 0 straight down
    constexpr double kEnd = 0.74;                     // radians each side
    if (std::fabs(angle) > kEnd) {
        return false;
    }
    // Across the fruit: 0 at the back edge, 1 at the belly.
    const double across = Clamp01((id - inner) / (id - inner + outer - od));
    // The ends narrow to a point.
    const double along = std::fabs(angle) / kEnd;  // 0 middle, 1 ends
    const double half_width = 0.5 * (1 - std::pow(along, 5));
    if (std::fabs(across - 0.5) > half_width) {
        return false;
    }
    // Facets: the ridge along the fruit catches the light, the belly is in shade.
    const double face = across < 0.42 ? 0.95 : 0.95 - (across - 0.42) * 0.9;
    Rgb c = Mix({0.62, 0.46, 0.04}, {1.00, 0.88, 0.30}, Clamp01(face));
    c = Mix(c, {1.0, 0.98, 0.75},
            Smooth(0.30, 0.38, across) * (1 - Smooth(0.38, 0.46, across)) * 0.6);
    // Green towards the left end, brown specks and dark tips.
    c = Mix(c, {0.55, 0.65, 0.12}, Smooth(0.5, 1.0, along) * (angle > 0 ? 0.45 : 0.0));
    const double speck = Noise(x * 0.8, y * 0.8);
    c = Mix(c, {0.45, 0.28, 0.08}, Smooth(0.82, 0.92, speck) * 0.55);
    if (along > 0.93) {
        c = Mix(c, {0.28, 0.18, 0.07}, Smooth(0.93, 0.97, along));
    }
    out = c;
    return true;
}

// The banana's stalk, at its right end.
bool Banana_stalk(double x, double y, Rgb& out) {
    const double d = Segment_distance(x, y, 90.5, 99.8, 95.5, 96.2);
    if (d > 1.5) {
        return false;
    }
    const double t = Clamp01((x - 90.5) / 5.0);
    out = Mix(Mix({0.55, 0.55, 0.18}, {0.30, 0.22, 0.08}, Smooth(0.6, 1.0, t)), {0.2, 0.15, 0.05},
              Clamp01(d / 1.5) * 0.5);
    return true;
}

struct Cherry {
    double cx, cy, r;
};
constexpr Cherry kCherries[] = {{101, 112, 7.5}, {115, 109, 7}};
constexpr double kJointX = 112, kJointY = 84;

bool Cherries(double x, double y, Rgb& out) {
    for (const Cherry& c : kCherries) {
        const double dx = x - c.cx, dy = y - c.cy;
        if (dx * dx + dy * dy <= c.r * c.r) {
            const Vec n = Sphere_normal(dx, dy, c.r);
            out = Lit({0.22, 0.0, 0.03}, {0.80, 0.05, 0.10}, n, 60, 0.9);
            return true;
        }
    }
    return false;
}

bool Cherry_stems(double x, double y, Rgb& out) {
    double d = 1e9;
    d = std::min(d, Curve_distance(x, y, 101, 105, 102, 92, kJointX, kJointY));
    d = std::min(d, Curve_distance(x, y, 115, 102.5, 115, 92, kJointX, kJointY));
    if (d > 0.75) {
        return false;
    }
    out = Mix({0.45, 0.50, 0.18}, {0.28, 0.32, 0.10}, Clamp01(d / 0.75));
    return true;
}

Rgb Scene(double x, double y) {
    Rgb c = Scale(Background(x, y), Shadow(x, y));
    Rgb f{};
    if (Orange(x, y, f)) {
        c = f;
    }
    if (Leaf(x, y, 94, 46, -0.5, 15, 7, f)) {
        c = f;
    }
    if (Apple(x, y, f)) {
        c = f;
    }
    if (Apple_stem(x, y, f)) {
        c = f;
    }
    if (Leaf(x, y, 44, 40, -0.35 * kPi, 17, 8, f)) {
        c = f;
    }
    if (Banana_stalk(x, y, f)) {
        c = f;
    }
    if (Banana(x, y, f)) {
        c = f;
    }
    if (Cherry_stems(x, y, f)) {
        c = f;
    }
    if (Leaf(x, y, kJointX, kJointY, -0.15 * kPi, 10, 5, f)) {
        c = f;
    }
    if (Cherries(x, y, f)) {
        c = f;
    }
    return c;
}

uint8_t To_byte(double v) {
    return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0));
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The picture as a BMP file: file header, 40-byte info header, rows bottom first.
std::vector<uint8_t> Bmp_file(const std::vector<Rgb>& pixels) {
    constexpr uint32_t kFileHeader = 14, kInfoHeader = 40;
    constexpr uint32_t kStride = (kSide * 3 + 3) / 4 * 4;
    constexpr uint32_t kData = kStride * kSide;
    std::vector<uint8_t> out = {'B', 'M'};
    Put32(out, kFileHeader + kInfoHeader + kData);
    Put32(out, 0);
    Put32(out, kFileHeader + kInfoHeader);
    Put32(out, kInfoHeader);
    Put32(out, kSide);
    Put32(out, kSide);
    Put16(out, 1);   // planes
    Put16(out, 24);  // bits per pixel
    Put32(out, 0);   // no compression
    Put32(out, kData);
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int row = kSide - 1; row >= 0; --row) {
        for (int col = 0; col < kSide; ++col) {
            const Rgb& p = pixels[static_cast<size_t>(row * kSide + col)];
            out.push_back(To_byte(p.b));
            out.push_back(To_byte(p.g));
            out.push_back(To_byte(p.r));
        }
        for (uint32_t pad = kSide * 3; pad < kStride; ++pad) {
            out.push_back(0);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    std::vector<Rgb> pixels(static_cast<size_t>(kSide * kSide));
    for (int row = 0; row < kSide; ++row) {
        for (int col = 0; col < kSide; ++col) {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Rgb s = Scene(col + (sx + 0.5) / kSamples, row + (sy + 0.5) / kSamples);
                    sum = {sum.r + s.r, sum.g + s.g, sum.b + s.b};
                }
            }
            pixels[static_cast<size_t>(row * kSide + col)] =
                Scale(sum, 1.0 / (kSamples * kSamples));
        }
    }
    const std::vector<uint8_t> bytes = Bmp_file(pixels);
    FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
