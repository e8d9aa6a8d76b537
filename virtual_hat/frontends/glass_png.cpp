// The PNG module's entry point: the glass encoded by libpng into memory.
#include "virtual_hat/frontends/glass_png.h"

#include <png.h>

#include <csetjmp>

namespace {

// Turns an RGB picture into PNG bytes in a string, with libpng calling back for output and errors.
// Both callbacks reach the caller's strings through one PngSink, handed to libpng as its error
// pointer and again as its I/O pointer. An error stores its message and jumps back into the
// encoder, which frees libpng's structures and returns false.
struct PngSink {
    std::string* out;
    std::string* error;  // libpng's message
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    if (sink->error->empty()) {
        *sink->error = message;
    }
    // libpng requires that an error handler does not return, so control goes back to the setjmp
    // with the value 1.
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->append(reinterpret_cast<const char*>(data), length);
}

void on_png_flush(png_structp) {}

}  // namespace

// No object with a destructor lives across the setjmp.
bool vhat_encode_glass_png(const vhat::GlassRgb* glass, std::string* out, std::string* error) {
    return vhat_encode_rgb_png(glass->data(), vhat::kGlassSide, vhat::kGlassSide, out, error);
}

bool vhat_encode_rgb_png(const uint8_t* rgb, int width, int height, std::string* out,
                         std::string* error) {
    out->clear();
    error->clear();
    PngSink sink{out, error};
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (png == nullptr) {
        *error = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "cannot start the PNG encoder";
        return false;
    }
    // Reached a second time, with a nonzero value, when a libpng call below fails; `out` may then
    // hold the part already written.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, on_png_write, on_png_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        // Rows are packed without padding: at width 128, row 2 starts at byte 2 * 128 * 3 = 768.
        png_write_row(png, rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
