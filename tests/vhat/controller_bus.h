// The controller model on a bus of its own, for the controller's tests: a controller that is
// always selected, with its warnings, completions and changes of the glass collected, and the
// memory read back. Each command() is followed by the chip's longest wait (120 ms), so that
// only the timing tests meet the timing rules (they send with send()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/picture_check.h"
#include "tests/support/st7735_commands.h"
#include "virtual_hat/model/controller.h"

namespace test {

// "" when the glass is `wanted`, else what picture_mismatch() says of it.
inline std::string glass_mismatch(const vhat::GlassRgb& glass, const vhat::GlassRgb& wanted,
                                  const std::string& what) {
    return picture_mismatch({vhat::kGlassSide, vhat::kGlassSide, {glass.begin(), glass.end()}},
                            {vhat::kGlassSide, vhat::kGlassSide, {wanted.begin(), wanted.end()}},
                            what);
}

using Memory = std::vector<uint16_t>;

// A controller on a bus that is always selected, with its warnings and completions collected.
class ControllerBus {
  public:
    ControllerBus() {
        lcd.set_warn_handler([this](std::string_view text) { warnings.emplace_back(text); });
        lcd.set_frame_handler([this] { ++completions; });
        lcd.set_glass_handler([this] { ++glass_changes; });
    }

    static constexpr uint64_t kLongestWaitUs = 120'000;

    // A command and its parameters at now_us, one transfer per byte, as the driver does.
    void send(uint8_t code, const std::vector<uint8_t>& parameters = {}) {
        lcd.on_byte(code, 0, 0, now_us);
        for (uint8_t p : parameters) {
            lcd.on_byte(p, 1, 0, now_us);
        }
    }
    void command(uint8_t code, const std::vector<uint8_t>& parameters = {}) {
        send(code, parameters);
        now_us += kLongestWaitUs;
    }
    void data(const std::vector<uint8_t>& bytes) {
        lcd.on_bytes(bytes.data(), bytes.size(), 1, 0, now_us);
    }
    void data_bytewise(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) {
            lcd.on_byte(b, 1, 0, now_us);
        }
    }
    void window(int c0, int c1, int r0, int r1) {
        command(st7735::kCaset, {hi(c0), lo(c0), hi(c1), lo(c1)});
        command(st7735::kRaset, {hi(r0), lo(r0), hi(r1), lo(r1)});
    }
    void awake() {
        command(st7735::kSlpout);
        command(st7735::kDispon);
    }
    Memory memory() const {
        Memory m;
        for (int r = 0; r < vhat::kMemoryRows; ++r) {
            for (int c = 0; c < vhat::kMemoryColumns; ++c) {
                m.push_back(lcd.memory_at(r, c));
            }
        }
        return m;
    }
    // Glass pixel (x, y) as RGB.
    static std::vector<int> at(const vhat::GlassRgb& glass, int x, int y) {
        const uint8_t* p = glass.data() + (y * vhat::kGlassSide + x) * 3;
        return {p[0], p[1], p[2]};
    }

    static uint8_t hi(int v) { return static_cast<uint8_t>(v >> 8); }
    static uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }

    vhat::Controller lcd;
    std::vector<std::string> warnings;
    int completions = 0;
    int glass_changes = 0;
    uint64_t now_us = 1'000'000;
};

inline std::vector<uint8_t> words(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> bytes;
    for (uint16_t p : pixels) {
        bytes.push_back(static_cast<uint8_t>(p >> 8));
        bytes.push_back(static_cast<uint8_t>(p & 0xFF));
    }
    return bytes;
}

inline int cells_changed(const Memory& before, const Memory& after) {
    int n = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        n += before[i] != after[i];
    }
    return n;
}

}  // namespace test
