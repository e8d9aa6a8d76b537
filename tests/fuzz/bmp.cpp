// libFuzzer entry for the BMP loader: any bytes, loaded into a 128 x 128 frame from memory, or
// now and then through the file entry from a memory file. The sanitizers catch reads and writes
// outside the file's bytes, the palette or the frame.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gui/lcd_gui.h"

namespace {

int memory_file = -1;
std::string memory_file_path;

// Gui_show_bmp on the bytes as a file's contents: the memory file emptied and written anew.
void Show_through_a_file(const uint8_t* data, size_t size) {
    if (ftruncate(memory_file, 0) != 0) {
        return;
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(memory_file, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
    Gui_show_bmp(memory_file_path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader's progress lines would only slow the run down.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    Image_Init(kPanelSide, kPanelSide, 0, 0);
    memory_file = memfd_create("fuzz_bmp", MFD_CLOEXEC);
    if (memory_file >= 0) {
        memory_file_path = "/proc/self/fd/" + std::to_string(memory_file);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One input in seven has a last byte that is no part of the picture: its two low bits turn
    // the frame, so that the alpha blend's read of the frame runs under every rotation, and its
    // next bit sends the picture through the file entry. Taken from the end, it leaves the
    // picture's signature where the loader looks for it.
    uint8_t control = 0;
    if (size > 0 && size % 7 == 3) {
        control = data[size - 1];
        --size;
    }
    const auto rotation = static_cast<uint16_t>(control & 3);
    if (Image.rotate != rotation) {
        Image_Init(kPanelSide, kPanelSide, rotation, 0);
    }
    if ((control & 4) != 0 && memory_file >= 0) {
        Show_through_a_file(data, size);
    } else {
        Gui_show_bmp_memory(data, size);
    }
    return 0;
}
