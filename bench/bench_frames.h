// The whole 1024x768 frames the encoder benchmarks encode, in the server's
// pixel format (bytes B, G, R, X): photo-like and slide-like.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zev::bench {

inline constexpr int kW = 1024;
inline constexpr int kH = 768;
inline constexpr int kPageH = kH * 3;  // the scrolled page: three screens tall

// Puts one server-format pixel, each component clamped to 0..255.
inline void put(std::vector<uint8_t>& px, int x, int y, int r, int g, int b) {
    auto c = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
    p[0] = c(b), p[1] = c(g), p[2] = c(r), p[3] = 0;
}

// Smooth gradients with sensor-like noise.
inline std::vector<uint8_t> photoFrame() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 6.0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double t = std::sin(x * 0.011) * std::cos(y * 0.017);
            put(px, x, y, static_cast<int>(120 + 90 * t + noise(rng)), static_cast<int>(x * 200 / kW + 30 + noise(rng)),
                static_cast<int>(y * 180 / kH + 40 * t + noise(rng)));
        }
    return px;
}

// Flat background, coloured boxes and rows of small dark glyph-like strokes.
inline std::vector<uint8_t> slideFrame() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    std::mt19937 rng(5);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) put(px, x, y, 245, 245, 240);
    for (int y = 40; y < 120; ++y)
        for (int x = 0; x < kW; ++x) put(px, x, y, 30, 60, 140);
    for (int y = 500; y < 700; ++y)
        for (int x = 600; x < 960; ++x) put(px, x, y, 200, 90, 40);
    for (int line = 0; line < 14; ++line) {
        int top = 160 + line * 24;
        for (int x = 80; x < 880; x += 9) {
            if (rng() % 7 == 0) continue;  // word gaps
            unsigned glyph = rng();
            for (int dy = 0; dy < 14; ++dy)
                for (int dx = 0; dx < 7; ++dx)
                    if ((glyph >> ((dy * 7 + dx) % 31)) & 1 && (dx == 0 || dy % 6 == 0 || dx == 6))
                        put(px, x + dx, top + dy, 20, 20, 25);
        }
    }
    return px;
}

// Pixel (x, y) of the page the screen bench scrolls, 0xRRGGBB: lines of
// text, headings and pictures, like a scrolled document, kW x kPageH.
inline uint32_t pagePixel(int x, int y) {
    const int block = y / 256;
    if (block % 3 == 2 && x > 96 && x < kW - 96) {
        auto v = [&](double f, double p) {
            return uint32_t(128 + 100 * std::sin(x * f + y * f * 0.7 + p) + ((x * 7 + y * 13) % 11) - 5);
        };
        return v(0.021, 0) << 16 | v(0.027, 1) << 8 | v(0.019, 2);
    }
    const int line = y % 24, col = x % 9;
    const bool ink = x > 64 && x < kW - 64 && line > 5 && line < 19 && col < 6 &&
                     ((x / 9 * 7 + y / 24 * 13 + line * col) % 5) != 0 && ((x / 9 + y / 24) % 11) != 0;
    return ink ? (block % 3 == 0 ? 0x202020u : 0x1040A0u) : 0xFAFAF4u;
}

// One screen of that page, `top` rows down, as the server captures it.
inline std::vector<uint8_t> pageFrame(int top) {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t v = pagePixel(x, top + y);
            put(px, x, y, static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                static_cast<int>(v & 0xFF));
        }
    return px;
}

}  // namespace zev::bench
