// The graphics library's drawing costs: clearing the frame, the key diagram and the drawing
// scene's shapes. "pixels" counts the pixels written per iteration (for the shapes, the calls of
// Gui_set_pix), reported as a rate.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "gui/lcd_gui.h"

namespace {

void Init_frame() {
    Image_Init(128, 128, 0, 0);
    std::fflush(stdout);
}

void Rate(benchmark::State& state, double pixels_per_iteration) {
    state.counters["pixels"] =
        benchmark::Counter(pixels_per_iteration * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_Gui_Clear(benchmark::State& state) {
    Init_frame();
    uint16_t color = 0;
    for (auto _ : state) {
        Gui_Clear(color++);
        benchmark::ClobberMemory();
    }
    Rate(state, 128.0 * 128.0);
}
BENCHMARK(BM_Gui_Clear);

struct Box {
    uint16_t x1, y1, x2, y2;
};

// The key test's eleven boxes.
constexpr std::array<Box, 11> kKeyBoxes = {{{90, 43, 110, 53},
                                            {80, 58, 90, 78},
                                            {110, 58, 120, 78},
                                            {90, 83, 110, 93},
                                            {25, 5, 45, 15},
                                            {83, 5, 103, 15},
                                            {20, 43, 40, 53},
                                            {5, 58, 15, 78},
                                            {45, 58, 55, 78},
                                            {20, 83, 40, 93},
                                            {20, 58, 40, 78}}};

void BM_Key_diagram(benchmark::State& state) {
    Init_frame();
    for (auto _ : state) {
        Gui_Clear(WHITE);
        for (const Box& b : kKeyBoxes) {
            Gui_draw_rectangle(b.x1, b.y1, b.x2, b.y2, BLACK, 1, FILL_FULL);
        }
        benchmark::ClobberMemory();
    }
    // A filled box paints columns x1 to x2 on rows y1 to y2 - 1, one Gui_set_pix per pixel.
    double boxes = 0;
    for (const Box& b : kKeyBoxes) {
        boxes += (b.x2 - b.x1 + 1) * (b.y2 - b.y1);
    }
    state.counters["set_pix"] = benchmark::Counter(boxes * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    Rate(state, 128.0 * 128.0 + boxes);
}
BENCHMARK(BM_Key_diagram);

void BM_Scene_shapes(benchmark::State& state) {
    Init_frame();
    Gui_Clear(WHITE);
    for (auto _ : state) {
        Gui_draw_point(30, 18, RED, 6);
        Gui_draw_line(10, 15, 95, 15, BLUE, 1, LINE_SOLID);
        Gui_draw_line(5, 10, 5, 118, RED, 2, LINE_SOLID);
        Gui_draw_rectangle(105, 40, 125, 50, BLUE, 1, FILL_EMPTY);
        Gui_draw_circle(110, 20, 10, RED, 1, FILL_EMPTY);
        Gui_draw_circle(110, 20, 5, YELLOW, 1, FILL_FULL);
        benchmark::ClobberMemory();
    }
    // Calls of Gui_set_pix per scene: the 6 x 6 dot; 86 points of the blue line; 109 points of
    // 2 x 2 for the red one; the rectangle's four sides of 21, 11, 21 and 11 points; the outline's
    // 7 walk steps of 8 points; the disc's steps with runs of 6, 5, 4 and 2, each drawn 8 times.
    constexpr double kCalls =
        6 * 6 + 86 + 109 * 4 + (21 + 11 + 21 + 11) + 7 * 8 + (6 + 5 + 4 + 2) * 8;
    Rate(state, kCalls);
}
BENCHMARK(BM_Scene_shapes);

}  // namespace
