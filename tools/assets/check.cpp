// Re-reads every generated bitmap and clip and checks it against what the
// gauges expect: sizes, formats, chunk layout, and where the artwork must
// line up with the gauges' calibration points and mouse boxes.
//
//   check <repo-root>
//
// Prints every mismatch and exits non-zero if there was any.
#include "clips.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int g_failures = 0;
int g_bitmaps = 0;  // bitmaps read back

template <typename... Args>
void Fail(const std::string& what, const char* format, Args... args) {
    std::fprintf(stderr, "FAIL %s: ", what.c_str());
    if constexpr (sizeof...(Args) == 0)
        std::fputs(format, stderr);
    else
        std::fprintf(stderr, format, args...);
    std::fputc('\n', stderr);
    ++g_failures;
}

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
std::string Id4(const std::vector<std::uint8_t>& b, std::size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); }

// ------------------------------------------------------------------ bitmaps

struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, top row first
    int r(int x, int y) const { return rgb[3 * std::size_t(y * width + x)]; }
    int g(int x, int y) const { return rgb[3 * std::size_t(y * width + x) + 1]; }
    int b(int x, int y) const { return rgb[3 * std::size_t(y * width + x) + 2]; }
    int luma(int x, int y) const { return (299 * r(x, y) + 587 * g(x, y) + 114 * b(x, y)) / 1000; }
    bool black(int x, int y) const { return r(x, y) == 0 && g(x, y) == 0 && b(x, y) == 0; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Brightest luma within `radius` pixels of (x, y).
    int BrightestNear(double x, double y, int radius) const {
        int best = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
                if (inside(px, py)) best = std::max(best, luma(px, py));
            }
        return best;
    }
};

// Parses an 8-bit BI_RGB bitmap with its file header; reports every
// deviation from the layout the host loader expects.
bool LoadBitmap(const std::string& name, const fs::path& path, int width, int height, Bitmap& out) {
    const auto b = ReadFile(path);
    if (b.size() < 54 + 1024) {
        Fail(name, "missing or too short (%zu bytes)", b.size());
        return false;
    }
    const std::uint32_t row = (std::uint32_t(width) + 3u) & ~3u;
    const std::uint32_t expected_size = 14 + 40 + 1024 + row * std::uint32_t(height);
    bool ok = true;
    auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            Fail(name, "%s", what);
            ok = false;
        }
    };
    expect(b[0] == 'B' && b[1] == 'M', "no BM signature");
    expect(U32(b, 2) == b.size(), "bfSize is not the file size");
    expect(b.size() == expected_size, "file size does not match width, height and row padding");
    expect(U32(b, 6) == 0, "reserved words not zero");
    expect(U32(b, 10) == 14 + 40 + 1024, "pixel offset is not 1078");
    expect(U32(b, 14) == 40, "info header is not BITMAPINFOHEADER");
    expect(std::int32_t(U32(b, 18)) == width, "wrong width");
    expect(std::int32_t(U32(b, 22)) == height, "wrong height (or top-down rows)");
    expect(U16(b, 26) == 1, "planes is not 1");
    expect(U16(b, 28) == 8, "not 8 bits per pixel");
    expect(U32(b, 30) == 0, "compressed (not BI_RGB)");
    expect(U32(b, 34) == 0 || U32(b, 34) == row * std::uint32_t(height), "biSizeImage wrong");
    expect(U32(b, 46) == 256, "biClrUsed is not 256");
    expect(b[54] == 0 && b[55] == 0 && b[56] == 0, "palette entry 0 is not black");
    if (!ok || b.size() != expected_size) return false;

    out.width = width;
    out.height = height;
    out.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        const std::size_t line = 1078 + std::size_t(height - 1 - y) * row;  // bottom-up
        for (int x = 0; x < width; ++x) {
            const std::size_t pal = 54 + 4u * b[line + std::size_t(x)];
            const std::size_t at = 3 * std::size_t(y * width + x);
            out.rgb[at] = b[pal + 2];
            out.rgb[at + 1] = b[pal + 1];
            out.rgb[at + 2] = b[pal];
        }
        for (std::uint32_t pad = std::uint32_t(width); pad < row; ++pad)
            if (b[line + pad] != 0) {
                Fail(name, "row padding byte not zero in row %d", y);
                return false;
            }
    }
    return true;
}

struct Point {
    double x, y;
};

void CheckAllBlack(const std::string& name, const Bitmap& bm) {
    for (int y = 0; y < bm.height; ++y)
        for (int x = 0; x < bm.width; ++x)
            if (!bm.black(x, y)) {
                Fail(name, "pixel (%d,%d) is not black", x, y);
                return;
            }
}

// A needle points right from its pivot: the pivot is covered, the tip is the
// rightmost drawn pixel, it lies on the pivot's row and within the range.
void CheckNeedle(const std::string& name, const Bitmap& bm, Point pivot, int tip_min, int tip_max) {
    if (bm.black(int(pivot.x), int(pivot.y))) Fail(name, "pivot pixel is black (transparent)");
    int tip_x = -1, tip_y = -1;
    for (int x = bm.width - 1; x >= 0 && tip_x < 0; --x)
        for (int y = 0; y < bm.height; ++y)
            if (bm.luma(x, y) >= 60) {
                tip_x = x;
                tip_y = y;
                break;
            }
    if (tip_x < tip_min || tip_x > tip_max) Fail(name, "tip at x %d, expected %d..%d", tip_x, tip_min, tip_max);
    if (std::abs(tip_y - int(pivot.y)) > 1) Fail(name, "tip at row %d, not on the pivot row %d", tip_y, int(pivot.y));
    // Symmetric about the pivot row, so the needle does not lean.
    for (int x = int(pivot.x) + 3; x < tip_x; x += 7) {
        int up = 0, down = 0;
        for (int y = 0; y < int(pivot.y); ++y) up += !bm.black(x, y);
        for (int y = int(pivot.y) + 1; y < bm.height; ++y) down += !bm.black(x, y);
        if (std::abs(up - down) > 1) Fail(name, "needle not symmetric about its pivot row at x %d", x);
    }
}

// Each calibration value must have a bright scale mark on the ray from the
// needle centre through its table point, crossing the point itself.
void CheckFace(const std::string& name, const Bitmap& bm, Point centre, const std::vector<Point>& table) {
    for (const auto& p : table) {
        const double dx = p.x - centre.x, dy = p.y - centre.y, r = std::hypot(dx, dy);
        for (double along : {-4.0, 0.0, 3.0}) {
            const double x = p.x + 0.5 + dx / r * along, y = p.y + 0.5 + dy / r * along;
            if (bm.BrightestNear(x, y, 1) < 150)
                Fail(name, "no scale mark at (%.0f,%.0f) on the ray to table point (%.0f,%.0f)", x, y, p.x, p.y);
        }
    }
}

enum class Hue { kRed, kAmber };

bool HasHue(const Bitmap& bm, int x, int y, Hue hue) {
    const int r = bm.r(x, y), g = bm.g(x, y), b = bm.b(x, y);
    if (hue == Hue::kRed) return r > g + 60 && r > b + 60;
    return r > b + 80 && g > b + 40 && r >= g;
}

// A lit lamp icon: a bright lens of its colour, black (transparent) corners.
void CheckLitLamp(const std::string& name, const Bitmap& bm, Hue hue) {
    // Below the middle: clear of the glint and of any legend.
    const int cx = bm.width / 2, cy = bm.height / 2 + bm.height / 4;
    if (bm.luma(cx, cy) < 110 || !HasHue(bm, cx, cy, hue)) Fail(name, "lens is not lit in its colour");
    for (const auto& [x, y] : {std::pair{0, 0}, {bm.width - 1, 0}, {0, bm.height - 1}, {bm.width - 1, bm.height - 1}})
        if (!bm.black(x, y)) Fail(name, "corner (%d,%d) is not black, it would cover the background", x, y);
}

void CheckBitmaps(const fs::path& root) {
    auto load = [&](const char* rel, int w, int h, Bitmap& bm) {
        ++g_bitmaps;
        return LoadBitmap(rel, root / rel, w, h, bm);
    };
    Bitmap bm;

    if (load("gauges/navinfo/art/strip.bmp", 405, 82, bm)) CheckAllBlack("navinfo strip", bm);
    if (load("gauges/radalt/art/square.bmp", 20, 20, bm)) CheckAllBlack("radalt square", bm);
    if (load("gauges/lights/spoiler/art/lamp_off.bmp", 50, 50, bm)) CheckAllBlack("spoiler lamp_off", bm);

    if (load("gauges/checklist/art/plate.bmp", 300, 140, bm)) {
        // The title text box lies wholly on the dark window.
        for (int y = 54; y <= 73; ++y)
            for (int x = 31; x <= 190; ++x)
                if (bm.luma(x, y) > 30) {
                    Fail("checklist plate", "title box pixel (%d,%d) is not dark", x, y);
                    y = 74;
                    break;
                }
        // Each mouse box holds a raised key: light face, dark sign in the middle.
        const int keys[4][4] = {{60, 90, 31, 22}, {128, 90, 31, 24}, {229, 32, 31, 24}, {230, 77, 31, 24}};
        for (const auto& k : keys) {
            const int cx = k[0] + k[2] / 2, cy = k[1] + k[3] / 2;
            if (bm.luma(cx, cy) > 80) Fail("checklist plate", "no key sign at the middle of box (%d,%d)", k[0], k[1]);
            if (bm.luma(k[0] + 4, k[1] + 4) < 120 || bm.luma(k[0] + k[2] - 5, k[1] + k[3] - 5) < 100)
                Fail("checklist plate", "no key face inside box (%d,%d)", k[0], k[1]);
        }
    }

    if (load("gauges/dials/brake/art/face.bmp", 200, 200, bm))
        CheckFace("brake face", bm, {98, 96}, {{168, 115}, {86, 170}, {22, 96}, {87, 22}, {168, 77}});
    if (load("gauges/dials/brake/art/needle.bmp", 91, 40, bm)) CheckNeedle("brake needle", bm, {15, 19}, 82, 86);
    if (load("gauges/dials/turbine/art/face.bmp", 283, 284, bm))
        CheckFace("turbine face", bm, {142, 141},
                   {{143, 262}, {64, 234}, {45, 217}, {39, 71}, {172, 20}, {246, 76}, {257, 95}});
    if (load("gauges/dials/turbine/art/needle.bmp", 119, 13, bm)) CheckNeedle("turbine needle", bm, {0, 6}, 112, 118);
    if (load("gauges/dials/nozzle/art/face.bmp", 283, 284, bm))
        CheckFace("nozzle face", bm, {142, 194}, {{45, 96}, {143, 53}, {240, 95}});
    if (load("gauges/dials/nozzle/art/needle.bmp", 139, 15, bm)) CheckNeedle("nozzle needle", bm, {0, 7}, 132, 138);

    if (load("gauges/lights/trim/art/background.bmp", 65, 18, bm)) {
        // Unlit lenses under the three lamp icons: coloured but dim.
        const struct {
            int x, y, size;
            Hue hue;
        } lamps[3] = {{2, 2, 15, Hue::kRed}, {27, 3, 13, Hue::kRed}, {51, 3, 13, Hue::kAmber}};
        for (const auto& l : lamps) {
            const int cx = l.x + l.size / 2, cy = l.y + l.size / 2 + 2;
            if (!HasHue(bm, cx, cy, l.hue) && bm.r(cx, cy) < 30) Fail("trim background", "no unlit lens at (%d,%d)", l.x, l.y);
            if (bm.luma(cx, cy) > 90) Fail("trim background", "lens at (%d,%d) looks lit", l.x, l.y);
        }
    }
    if (load("gauges/lights/trim/art/lamp1.bmp", 15, 15, bm)) CheckLitLamp("trim lamp1", bm, Hue::kRed);
    if (load("gauges/lights/trim/art/lamp2.bmp", 13, 13, bm)) CheckLitLamp("trim lamp2", bm, Hue::kRed);
    if (load("gauges/lights/trim/art/lamp3.bmp", 13, 13, bm)) CheckLitLamp("trim lamp3", bm, Hue::kAmber);
    if (load("gauges/lights/spoiler/art/background.bmp", 50, 50, bm)) {
        if (bm.luma(25, 33) > 90 || bm.black(25, 33)) Fail("spoiler background", "no unlit lens in the middle");
        if (!bm.black(0, 0)) Fail("spoiler background", "lens is not on black");
    }
    if (load("gauges/lights/spoiler/art/lamp_on.bmp", 50, 50, bm)) CheckLitLamp("spoiler lamp_on", bm, Hue::kAmber);

    // The sample panel's window backgrounds, at the sizes its panel.cfg gives. Where their
    // keys and surrounds meet the gauges is tested against the modules themselves
    // (tests/panel_config_test.cpp), which know their own mouse areas.
    load("panels/sample_aircraft/main.bmp", 1056, 860, bm);
    load("panels/sample_aircraft/checklist.bmp", 360, 200, bm);
}

// -------------------------------------------------------------------- clips

void CheckClip(const fs::path& root, const assets::ClipEntry& c) {
    const std::string name = c.name;
    const auto b = ReadFile(root / c.dir / (name + ".wav"));
    if (b.size() != c.resource_bytes) {
        Fail(name, "file is %zu bytes, expected %u", b.size(), c.resource_bytes);
        if (b.size() < 12) return;
    }
    if (Id4(b, 0) != "RIFF" || Id4(b, 8) != "WAVE") return Fail(name, "not a RIFF/WAVE file");
    if (U32(b, 4) != b.size() - 8) Fail(name, "RIFF size %u is not file size - 8", U32(b, 4));

    std::vector<std::string> order;
    std::size_t data_at = 0, data_len = 0;
    std::uint32_t cue_offset = 0;
    bool have_cue = false;
    for (std::size_t at = 12; at < b.size();) {
        if (at + 8 > b.size()) return Fail(name, "truncated chunk header at %zu", at);
        const std::string id = Id4(b, at);
        const std::uint32_t len = U32(b, at + 4);
        const std::size_t body = at + 8;
        if (body + len + (len & 1) > b.size()) return Fail(name, "chunk '%s' runs past the end", id.c_str());
        if ((len & 1) && b[body + len] != 0) Fail(name, "pad byte after '%s' is not zero", id.c_str());
        order.push_back(id);

        if (id == "fmt ") {
            if (len != c.fmt_size) Fail(name, "fmt chunk is %u bytes, expected %u", len, c.fmt_size);
            const std::uint32_t block = c.bits / 8u;
            if (U16(b, body) != 1 || U16(b, body + 2) != 1) Fail(name, "not mono PCM");
            if (U32(b, body + 4) != c.rate) Fail(name, "rate %u, expected %u", U32(b, body + 4), c.rate);
            if (U32(b, body + 8) != c.rate * block) Fail(name, "average bytes per second wrong");
            if (U16(b, body + 12) != block) Fail(name, "block alignment wrong");
            if (U16(b, body + 14) != c.bits) Fail(name, "%u bits per sample, expected %u", U16(b, body + 14), c.bits);
            if (len == 18 && U16(b, body + 16) != 0) Fail(name, "cbSize is not 0");
        } else if (id == "fact") {
            if (len != 4 || U32(b, body) != assets::SamplesOf(c)) Fail(name, "fact does not hold the sample count");
        } else if (id == "data") {
            data_at = body;
            data_len = len;
            if (len != c.sample_bytes) Fail(name, "data is %u bytes, expected %u", len, c.sample_bytes);
        } else if (id == "LIST") {
            if (len < 4 || Id4(b, body) != "INFO") {
                Fail(name, "LIST is not an INFO list");
            } else {
                bool has_name = false;
                std::size_t sub = body + 4;
                while (sub + 8 <= body + len) {
                    const std::string sid = Id4(b, sub);
                    const std::uint32_t slen = U32(b, sub + 4);
                    if (sub + 8 + slen + (slen & 1) > body + len) break;
                    if (slen == 0 || b[sub + 8 + slen - 1] != 0) Fail(name, "INFO '%s' is not NUL-terminated", sid.c_str());
                    for (std::size_t i = sub + 8; i + 1 < sub + 8 + slen; ++i)
                        if (b[i] < 0x20 || b[i] > 0x7E) {
                            Fail(name, "INFO '%s' holds a non-text byte", sid.c_str());
                            break;
                        }
                    if (sid == "INAM" && slen > 1) has_name = true;
                    sub += 8 + slen + (slen & 1);
                }
                if (sub != body + len) Fail(name, "INFO sub-chunks do not fill the LIST exactly");
                if (!has_name) Fail(name, "INFO has no INAM text");
            }
        } else if (id == "cue ") {
            const std::uint32_t n = len >= 4 ? U32(b, body) : 0;
            if (n == 0 || len != 4 + 24 * n) {
                Fail(name, "cue chunk malformed");
            } else {
                have_cue = true;
                cue_offset = U32(b, body + 4 + 20);
                if (Id4(b, body + 4 + 8) != "data") Fail(name, "cue point does not refer to data");
            }
        }
        at = body + len + (len & 1);
    }

    std::vector<std::string> expected = {"fmt "};
    if (c.fact) expected.push_back("fact");
    expected.push_back("data");
    if (c.list_cue) {
        expected.push_back("LIST");
        expected.push_back("cue ");
    }
    if (order != expected) {
        std::string got;
        for (const auto& id : order) got += "'" + id + "' ";
        Fail(name, "chunk order is %s", got.c_str());
    }
    if (have_cue && cue_offset >= assets::SamplesOf(c)) Fail(name, "cue point beyond the samples");
    if (data_len != c.sample_bytes) return;

    // The sound: loud enough to hear, and silent at its end, so nothing was
    // cut off mid-word.
    const std::uint32_t n = assets::SamplesOf(c);
    auto deviation = [&](std::uint32_t i) -> double {
        if (c.bits == 8) return (int(b[data_at + i]) - 128) / 128.0;
        return std::int16_t(U16(b, data_at + 2 * std::size_t(i))) / 32768.0;
    };
    double peak = 0;
    for (std::uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(deviation(i)));
    if (peak < 0.3) Fail(name, "too quiet (peak %.2f of full scale)", peak);
    const std::uint32_t tail = c.rate / 100;  // 10 ms
    for (std::uint32_t i = n - tail; i < n; ++i)
        if (std::fabs(deviation(i)) > 0.02) {
            Fail(name, "not silent in its last 10 ms (sample %u): sound cut off", i);
            break;
        }
}

void CheckClips(const fs::path& root) {
    std::set<std::string> dirs, expected_files;
    for (const auto& c : assets::Clips()) {
        CheckClip(root, c);
        dirs.insert(c.dir);
        expected_files.insert((fs::path(c.dir) / (std::string(c.name) + ".wav")).string());
    }
    // No stray clips that a gauge build might pick up.
    for (const auto& d : dirs) {
        if (!fs::is_directory(root / d)) continue;
        for (const auto& e : fs::directory_iterator(root / d)) {
            const auto rel = (fs::path(d) / e.path().filename()).string();
            if (!expected_files.count(rel)) Fail(rel, "file is not in the clip table");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <repo-root>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    CheckBitmaps(root);
    CheckClips(root);
    if (g_failures) {
        std::fprintf(stderr, "check: %d problem(s) in the generated assets\n", g_failures);
        return 1;
    }
    std::printf("check: %d bitmaps and %zu clips are as the gauges and panels expect\n", g_bitmaps,
                assets::Clips().size());
    return 0;
}
