// libFuzzer entry for the BMP loader: any bytes, loaded from memory into a 128 x 128 frame. The
// sanitizers catch reads and writes outside the file's bytes, the palette or the frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gui/lcd_gui.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader's progress lines would only slow the run down.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    Image_Init(kPanelSide, kPanelSide, 0, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte of a longer input turns the frame, so the alpha blend's read of the frame
    // runs under every rotation; the picture is the rest.
    if (size > 0 && size % 7 == 3) {
        Image_Init(kPanelSide, kPanelSide, static_cast<uint16_t>(data[0] & 3), 0);
        ++data;
        --size;
    } else if (Image.rotate != 0) {
        Image_Init(kPanelSide, kPanelSide, 0, 0);
    }
    Gui_show_bmp_memory(data, size);
    return 0;
}
