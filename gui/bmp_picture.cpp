// A BMP file's headers, checked: the file and info headers, the coding, the channel masks, the
// palette and where the pixel data lies.
#include "gui/bmp_picture.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "gui/frame_store.h"
#include "gui/lcd_gui.h"

namespace gui_detail {

namespace {

// Whether the bytes being checked stop at the read cap rather than at the file's end.
bool g_capped = false;

// Header sizes: the file header, then one of the info headers.
constexpr size_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpCoreHeaderSize = 12;      // OS/2 1.x: 16-bit width and height
constexpr uint32_t kBmpOs2ShortHeaderSize = 16;  // OS/2 2.x cut short after the depth
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpV2HeaderSize = 52;   // + red, green and blue masks
constexpr uint32_t kBmpV3HeaderSize = 56;   // + alpha mask
constexpr uint32_t kBmpOs2HeaderSize = 64;  // OS/2 2.x in full
constexpr uint32_t kBmpV4HeaderSize = 108;
constexpr uint32_t kBmpV5HeaderSize = 124;

// Offsets of the fields this loader uses.
constexpr size_t kBmpDataOffsetField = 10;
constexpr size_t kBmpInfoSizeField = 14;

// The info header's fields this loader uses.
struct Bmp_info {
    uint32_t header_size = 0;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t depth = 0;
    uint32_t compression = kBmpRgb;
    uint32_t colours_used = 0;
    const uint8_t* at = nullptr;  // the info header's first byte
};

bool Bmp_known_header(uint32_t size) {
    switch (size) {
        case kBmpCoreHeaderSize:
        case kBmpOs2ShortHeaderSize:
        case kBmpInfoHeaderSize:
        case kBmpV2HeaderSize:
        case kBmpV3HeaderSize:
        case kBmpOs2HeaderSize:
        case kBmpV4HeaderSize:
        case kBmpV5HeaderSize:
            return true;
        default:
            return false;
    }
}

bool Bmp_palette_depth(uint32_t depth) {
    return depth == 1 || depth == 4 || depth == 8;
}

bool Bmp_masked_depth(uint32_t depth) {
    return depth == 16 || depth == 32;
}

// The signature and the info header's fields; prints the size line. 0 read, -1 refused.
int Bmp_read_info(const uint8_t* file, size_t size, Bmp_info& info) {
    if (size < 2 || file[0] != 'B' || file[1] != 'M') {
        return Bmp_refuse("no BM signature, not a BMP file");
    }
    if (size < kBmpFileHeaderSize + 4) {
        return Bmp_truncated();
    }
    info.header_size = Bmp_le32(file + kBmpInfoSizeField);
    if (!Bmp_known_header(info.header_size)) {
        std::printf("bmp not supported: info header of %u bytes\r\n", info.header_size);
        return -1;
    }
    if (size < kBmpFileHeaderSize + info.header_size) {
        return Bmp_truncated();
    }
    const uint8_t* at = file + kBmpFileHeaderSize;
    info.at = at;
    if (info.header_size == kBmpCoreHeaderSize) {
        info.width = Bmp_le16(at + 4);
        info.height = Bmp_le16(at + 6);
        info.depth = Bmp_le16(at + 10);
    } else {
        info.width = static_cast<int32_t>(Bmp_le32(at + 4));
        info.height = static_cast<int32_t>(Bmp_le32(at + 8));
        info.depth = Bmp_le16(at + 14);
        if (info.header_size >= kBmpInfoHeaderSize) {
            info.compression = Bmp_le32(at + 16);
            info.colours_used = Bmp_le32(at + 32);
        }
    }
    std::printf("bmp w*h: %d x %d bit_coun:%d\r\n", static_cast<int>(info.width),
                static_cast<int>(info.height), static_cast<int>(info.depth));
    return 0;
}

// The picture's size against the frame's. 0 it fits, -1 refused.
int Bmp_check_size(const Bmp_info& info, Bmp_picture& bmp) {
    if (info.width < 0) {
        return Bmp_refuse("negative width");
    }
    bmp.top_down = info.height < 0;
    const int64_t rows = bmp.top_down ? -info.height : info.height;
    if (info.width > Image.width || rows > Image.height) {
        std::puts("bmp file size larger than the size of screen!\r");
        return -1;
    }
    bmp.width = static_cast<int>(info.width);
    bmp.rows = static_cast<int>(rows);
    return 0;
}

// The depth and the compression, and whether they go together. 0 drawable, -1 refused.
int Bmp_check_coding(const Bmp_info& info, Bmp_picture& bmp) {
    const uint32_t depth = info.depth;
    const uint32_t compression = info.compression;
    bmp.depth = depth;
    bmp.compression = compression;
    const bool os2 = info.header_size == kBmpOs2HeaderSize;
    switch (compression) {
        case kBmpRgb:
            if (!Bmp_palette_depth(depth) && !Bmp_masked_depth(depth) && depth != 24) {
                std::printf("bmp not supported: %u bits per pixel\r\n", depth);
                return -1;
            }
            break;
        case kBmpRle8:
            if (depth != 8) {
                return Bmp_refuse("RLE8 needs 8 bits per pixel");
            }
            break;
        case kBmpRle4:
            if (depth != 4) {
                return Bmp_refuse("RLE4 needs 4 bits per pixel");
            }
            break;
        case kBmpBitfields:
        case kBmpAlphaBitfields:
            if (os2) {
                return Bmp_refuse(compression == kBmpBitfields ? "Huffman 1D compression"
                                                               : "OS/2 compression 6");
            }
            if (!Bmp_masked_depth(depth)) {
                return Bmp_refuse("bit fields need 16 or 32 bits per pixel");
            }
            bmp.masked = true;
            break;
        case kBmpJpeg:
            return Bmp_refuse(os2 ? "RLE24 compression" : "JPEG compression");
        case kBmpPng:
            return Bmp_refuse("PNG compression");
        default:
            std::printf("bmp not supported: compression %u\r\n", compression);
            return -1;
    }
    if (Bmp_is_rle(bmp) && bmp.top_down) {
        return Bmp_refuse("run-length coded top-down picture");
    }
    return 0;
}

Bmp_channel Bmp_make_channel(uint32_t mask) {
    Bmp_channel channel;
    if (mask != 0) {
        channel.mask = mask;
        channel.shift = std::countr_zero(mask);
        channel.bits = std::bit_width(mask >> channel.shift);
    }
    return channel;
}

// Masks: inside a header of 52 bytes or more, else right after the 40-byte header. A header with
// room for masks that does not use bit fields still carries them; they are not used. Moves
// `palette_offset` past masks that follow the header. 0 read, -1 refused.
int Bmp_read_masks(const Bmp_info& info, size_t size, Bmp_picture& bmp, size_t& palette_offset) {
    if (!bmp.masked) {
        return 0;
    }
    const uint8_t* masks = info.at + kBmpInfoHeaderSize;
    size_t mask_count = info.header_size == kBmpV2HeaderSize ? 3 : 4;
    if (info.header_size == kBmpInfoHeaderSize) {
        mask_count = info.compression == kBmpAlphaBitfields ? 4 : 3;
        palette_offset += 4 * mask_count;
        if (size < palette_offset) {
            return Bmp_truncated();
        }
    }
    bmp.red = Bmp_make_channel(Bmp_le32(masks));
    bmp.green = Bmp_make_channel(Bmp_le32(masks + 4));
    bmp.blue = Bmp_make_channel(Bmp_le32(masks + 8));
    if (mask_count == 4) {
        bmp.alpha = Bmp_make_channel(Bmp_le32(masks + 12));
    }
    return 0;
}

// The palette lies between the headers and the pixel data: as many entries as the file says it
// uses (all 2^depth when it says 0), as far as they fit before the pixel data. Returns the number
// of entries read.
uint32_t Bmp_read_palette(const uint8_t* file, const Bmp_info& info, size_t palette_offset,
                          size_t data_offset, Bmp_picture& bmp) {
    const size_t entry_size = info.header_size == kBmpCoreHeaderSize ? 3 : 4;
    const uint32_t full = 1u << info.depth;
    uint32_t entries =
        info.colours_used != 0 && info.colours_used < full ? info.colours_used : full;
    const size_t room = (data_offset - palette_offset) / entry_size;
    if (room < entries) {
        entries = static_cast<uint32_t>(room);
    }
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = file + palette_offset + i * entry_size;
        bmp.palette[i] = Rgb565(e[2], e[1], e[0]);
    }
    return entries;
}

}  // namespace

int Bmp_refuse(const char* why) {
    std::printf("bmp not supported: %s\r\n", why);
    return -1;
}

int Bmp_truncated() {
    if (g_capped) {
        return Bmp_refuse(
            "its headers, palette or pixel data go past the first 1 MiB of the file, "
            "which is all that is read");
    }
    std::puts("bmp file truncated: shorter than its headers, palette or pixel data\r");
    return -1;
}

int Bmp_check(const uint8_t* file, size_t size, Bmp_picture& bmp, bool capped) {
    g_capped = capped;
    Bmp_info info;
    if (Bmp_read_info(file, size, info) != 0 || Bmp_check_size(info, bmp) != 0 ||
        Bmp_check_coding(info, bmp) != 0) {
        return -1;
    }
    const bool palette = Bmp_palette_depth(bmp.depth);
    size_t palette_offset = kBmpFileHeaderSize + info.header_size;
    if (bmp.rows == 0 || bmp.width == 0) {
        // No pixels: nothing to draw, nothing to refuse; a palette picture still says its
        // palette and its (empty) pixel data, as any other does.
        if (palette) {
            const size_t data_offset = Bmp_le32(file + kBmpDataOffsetField);
            const size_t end = std::min(data_offset, size);
            const uint32_t entries =
                end >= palette_offset ? Bmp_read_palette(file, info, palette_offset, end, bmp) : 0;
            const size_t stream = Bmp_is_rle(bmp) && data_offset < size ? size - data_offset : 0;
            std::printf("palette:%d buf_size:%d \r\n", static_cast<int>(entries * 4),
                        static_cast<int>(stream));
        }
        return 0;
    }
    if (Bmp_read_masks(info, size, bmp, palette_offset) != 0) {
        return -1;
    }
    const uint32_t data_offset = Bmp_le32(file + kBmpDataOffsetField);
    if (data_offset < palette_offset) {
        return Bmp_refuse("pixel data offset inside the headers");
    }
    if (data_offset > size) {
        return Bmp_truncated();
    }
    const uint32_t entries =
        palette ? Bmp_read_palette(file, info, palette_offset, data_offset, bmp) : 0;

    bmp.data = file + data_offset;
    if (Bmp_is_rle(bmp)) {
        bmp.data_size = size - data_offset;
    } else {
        bmp.stride = (static_cast<size_t>(bmp.width) * bmp.depth + 31) / 32 * 4;
        bmp.data_size = bmp.stride * static_cast<size_t>(bmp.rows);
    }
    if (palette) {
        std::printf("palette:%d buf_size:%d \r\n", static_cast<int>(entries * 4),
                    static_cast<int>(bmp.data_size));
    }
    // The last row's padding is never read: a file that ends with the last pixel is whole.
    const size_t needed =
        Bmp_is_rle(bmp)
            ? bmp.data_size
            : bmp.data_size - bmp.stride + (static_cast<size_t>(bmp.width) * bmp.depth + 7) / 8;
    if (size - data_offset < needed) {
        return Bmp_truncated();
    }
    return 1;
}

}  // namespace gui_detail
