// Re-reads the generated bitmaps and clips for what the tests of the built modules
// (tests/assets_test.cpp: sizes, formats, chunk layout, the dials' marks and needles) do
// not see: the bitmap files' own headers, where lamps and keys are painted, that each clip
// is loud enough and ends in silence, and that no clip lies about that the table does not
// name.
//
//   check <repo-root>
//
// Prints every mismatch and exits non-zero if there was any.
#include "clips.h"
#include "common/le_bytes.h"
#include "sound/wave.h"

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

using common::Le16;
using common::Le32;

// ------------------------------------------------------------------ bitmaps

struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, top row first
    int r(int x, int y) const { return rgb[3 * std::size_t(y * width + x)]; }
    int g(int x, int y) const { return rgb[3 * std::size_t(y * width + x) + 1]; }
    int b(int x, int y) const { return rgb[3 * std::size_t(y * width + x) + 2]; }
    int luma(int x, int y) const { return (299 * r(x, y) + 587 * g(x, y) + 114 * b(x, y)) / 1000; }
    bool black(int x, int y) const { return r(x, y) == 0 && g(x, y) == 0 && b(x, y) == 0; }
};

// Reads an 8-bit bitmap file of the size given, reporting what is wrong with its file header
// and row padding (the modules carry what follows the file header, which the tests check).
bool LoadBitmap(const std::string& name, const fs::path& path, int width, int height, Bitmap& out) {
    const auto b = ReadFile(path);
    const std::uint32_t row = (std::uint32_t(width) + 3u) & ~3u;
    const std::uint32_t expected_size = 14 + 40 + 1024 + row * std::uint32_t(height);
    if (b.size() != expected_size) {
        Fail(name, "missing, or %zu bytes where an 8-bit %dx%d bitmap has %u", b.size(), width, height,
             expected_size);
        return false;
    }
    bool ok = true;
    auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            Fail(name, "%s", what);
            ok = false;
        }
    };
    expect(b[0] == 'B' && b[1] == 'M', "no BM signature");
    expect(Le32(&b[2]) == b.size(), "bfSize is not the file size");
    expect(Le32(&b[6]) == 0, "reserved words not zero");
    expect(Le32(&b[10]) == 14 + 40 + 1024, "pixel offset is not 1078");
    if (!ok) return false;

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

// The sound of a clip: loud enough to hear, and silent at its end, so nothing was cut off
// mid-word. Its framing and format are the tests' (tests/assets_test.cpp).
void CheckClip(const fs::path& root, const assets::ClipEntry& c) {
    const std::string name = c.name;
    const auto b = ReadFile(root / c.dir / (name + ".wav"));
    sound::WaveParts parts{};
    if (sound::ParseWave(b.data(), std::uint32_t(b.size()), &parts) != sound::WaveResult::kFound)
        return Fail(name, "missing, or not a RIFF/WAVE file with a format and samples");
    if (parts.sample_length != c.sample_bytes || Le16(parts.format + 14) != c.bits)
        return Fail(name, "not the %u bytes of %u-bit samples the clip table says", c.sample_bytes, unsigned(c.bits));
    const std::uint32_t n = assets::SamplesOf(c);
    auto deviation = [&](std::uint32_t i) -> double {
        if (c.bits == 8) return (int(parts.samples[i]) - 128) / 128.0;
        return std::int16_t(Le16(parts.samples + 2 * std::size_t(i))) / 32768.0;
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
