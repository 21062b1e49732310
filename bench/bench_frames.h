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

}  // namespace zev::bench
