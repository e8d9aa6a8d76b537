// BMP pictures: the loader's entry points, reading the file and handing its bytes to the checks
// and the drawing.
//
// A picture of at most the frame's size, from a Windows or OS/2 BMP file: palette pictures of 1, 4
// and 8 bits (plain or run-length coded), direct colour of 16, 24 and 32 bits (plain or with
// channel masks, an alpha mask blending over the frame). Every check that can refuse a file runs
// before the first pixel is drawn, and no byte is read outside the file as it was read in.
//
// - A width of 0 or less is refused; a picture of height 0 is accepted and draws nothing.
// - "palette:%d buf_size:%d" gives 4 bytes per palette entry actually used (the colours-used
//   count, or 2^depth, as far as the entries fit before the pixel data; OS/2 1.x files store 3
//   bytes an entry) and the pixel bytes drawn from: padded rows times rows, or for a run-length
//   picture the stream's bytes up to the end of the file.
// - The file is read in one buffer of at most 1 MiB; pixel data beyond that counts as missing.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "gui/bmp_draw.h"
#include "gui/bmp_picture.h"
#include "gui/lcd_gui.h"

using gui_detail::Bmp_refuse;

namespace {

// A file is read in one buffer of at most this size; a picture of the frame's size needs far less.
constexpr size_t kBmpMaxFileBytes = size_t{1} << 20;

struct Bmp_file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using Bmp_file = std::unique_ptr<FILE, Bmp_file_closer>;

// Checks the file's `size` bytes at `file` and draws them; 0 drawn, -1 refused with a line.
int Bmp_show(const uint8_t* file, size_t size) {
    gui_detail::Bmp_picture bmp;
    const int checked = gui_detail::Bmp_check(file, size, bmp);
    if (checked > 0) {
        gui_detail::Bmp_draw(bmp);
    }
    return checked < 0 ? -1 : 0;
}

}  // namespace

int Gui_show_bmp(const char* path) {
    Bmp_file file(path != nullptr ? std::fopen(path, "rb") : nullptr);
    if (!file) {
        std::puts("open bmp file failed\r");
        return -1;
    }
    std::printf("open file %s sucess\r\n", path);
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return Bmp_refuse("cannot tell the file's size");
    }
    const long file_size = std::ftell(file.get());
    if (file_size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return Bmp_refuse("cannot tell the file's size");
    }
    const size_t want = std::min(static_cast<size_t>(file_size), kBmpMaxFileBytes);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[want > 0 ? want : 1]);
    if (!bytes) {
        std::puts("bmp buffer allocation failed\r");
        return -1;
    }
    const size_t got = std::fread(bytes.get(), 1, want, file.get());
    return Bmp_show(bytes.get(), got);
}

int Gui_show_bmp_memory(const uint8_t* data, size_t size) {
    return Bmp_show(data != nullptr ? data : reinterpret_cast<const uint8_t*>(""),
                    data != nullptr ? size : 0);
}
