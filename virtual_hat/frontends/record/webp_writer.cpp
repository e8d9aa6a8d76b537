// Lossless animated WebP, streamed: each frame compressed by libwebp's encoder as it comes and
// written at once as an ANMF chunk of the extended format, so that a run of any length holds one
// frame in memory.
#include "virtual_hat/frontends/record/webp_writer.h"

#include <webp/encode.h>

#include <algorithm>
#include <optional>
#include <string>

#include "virtual_hat/frontends/output_file.h"

namespace vhat {
namespace {

constexpr uint64_t kMillisecond = 1000;
constexpr uint64_t kMaxDuration = 0xFFFFFF;  // milliseconds in an ANMF chunk
// Lossless effort 0..9: 2 compresses the demo's flat-coloured frames within a few per cent of
// the slowest setting at a fraction of its time.
constexpr int kLosslessLevel = 2;
constexpr std::size_t kRiffHeader = 12;  // "RIFF", size, "WEBP"

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

void put24(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>((v >> 16) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    put24(out, v);
    out += static_cast<char>((v >> 24) & 0xFF);
}

void chunk_header(std::string& out, const char* fourcc, uint32_t size) {
    out.append(fourcc, 4);
    put32(out, size);
}

// The smallest rectangle holding every pixel where `a` and `b` differ, its corner moved to even
// coordinates (ANMF offsets are in units of two pixels); one pixel when none differs.
Rect changed_rect(const GlassRgb& a, const GlassRgb& b) {
    int x0 = kGlassSide, y0 = kGlassSide, x1 = -1, y1 = -1;
    for (int y = 0; y < kGlassSide; ++y) {
        for (int x = 0; x < kGlassSide; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * kGlassSide + x) * 3;
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0) {
        return {0, 0, 1, 1};
    }
    x0 &= ~1;
    y0 &= ~1;
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

class WebpWriter final : public AnimationWriter {
  public:
    explicit WebpWriter(std::string path) : path_(std::move(path)) {}
    WebpWriter(const WebpWriter&) = delete;
    WebpWriter& operator=(const WebpWriter&) = delete;

    std::string start() {
        // Under a temporary name until the end: a reader finds a whole recording or none.
        std::string error;
        if (!file_.create(path_, error)) {
            return error;
        }
        WebPPicture probe;
        if (!WebPConfigInit(&config_) || !WebPConfigLosslessPreset(&config_, kLosslessLevel) ||
            !WebPPictureInit(&probe)) {
            return "libwebp does not match the headers this was built with";
        }
        return "";
    }

    std::string add(const GlassRgb& picture, uint64_t time_us) override {
        const uint64_t ms = rounded_units(time_us, kMillisecond, ms_, !pending_);
        if (pending_) {
            if (std::string error = put(*pending_, ms - ms_); !error.empty()) {
                return error;
            }
        }
        ms_ = ms;
        pending_ = picture;
        return "";
    }

    std::string finish(uint64_t end_us) override {
        std::string error;
        if (pending_ && !started_) {
            // One frame only: a still picture, which has no duration.
            std::string bytes;
            if (!encode(*pending_, {0, 0, kGlassSide, kGlassSide}, bytes, error) ||
                !file_.write(bytes.data(), bytes.size(), error)) {
                return error;
            }
            pending_.reset();
            return file_.commit(error) ? "" : error;
        }
        if (pending_) {
            const uint64_t ms = rounded_units(end_us, kMillisecond, ms_, false);
            if (std::string why = put(*pending_, ms - ms_); !why.empty()) {
                return why;
            }
            ms_ = ms;
            pending_.reset();
        }
        // The RIFF size, known now.
        std::string size;
        put32(size, static_cast<uint32_t>(written_ - 8));
        if (!file_.write_at(4, size.data(), size.size(), error) || !file_.commit(error)) {
            return error;
        }
        return "";
    }

  private:
    // The lossless WebP of `r` of `picture`: the whole file libwebp makes (RIFF header, VP8L
    // chunk).
    bool encode(const GlassRgb& picture, const Rect& r, std::string& out, std::string& error) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.use_argb = 1;
        pic.width = r.width;
        pic.height = r.height;
        WebPMemoryWriter memory;
        WebPMemoryWriterInit(&memory);
        pic.writer = WebPMemoryWrite;
        pic.custom_ptr = &memory;
        const uint8_t* at =
            picture.data() + (static_cast<std::size_t>(r.top) * kGlassSide + r.left) * 3;
        const bool ok =
            WebPPictureImportRGB(&pic, at, kGlassSide * 3) && WebPEncode(&config_, &pic);
        if (ok) {
            out.assign(reinterpret_cast<const char*>(memory.mem), memory.size);
        } else {
            error = "cannot write " + path_ + ": the WebP encoder failed (" +
                    std::to_string(static_cast<int>(pic.error_code)) + ")";
        }
        WebPPictureFree(&pic);
        WebPMemoryWriterClear(&memory);
        return ok;
    }

    bool write(const std::string& bytes, std::string& error) {
        if (!file_.write(bytes.data(), bytes.size(), error)) {
            return false;
        }
        written_ += bytes.size();
        return true;
    }

    // The file's header before the first frame: RIFF (its size written at the end), VP8X with the
    // animation flag, ANIM (black background, looping for ever).
    bool write_header(std::string& error) {
        std::string out = "RIFF";
        put32(out, 0);
        out += "WEBP";
        chunk_header(out, "VP8X", 10);
        out += static_cast<char>(0x02);  // animation
        out.append(3, '\0');
        put24(out, kGlassSide - 1);
        put24(out, kGlassSide - 1);
        chunk_header(out, "ANIM", 6);
        put32(out, 0xff000000);  // background: opaque black (blue, green, red, alpha)
        out += '\0';             // loop count 0: for ever
        out += '\0';
        started_ = true;
        return write(out, error);
    }

    // One ANMF chunk: the part of `picture` that differs from what the animation shows, over it
    // (no blending, no disposal), for `duration` milliseconds (more chunks of one unchanged pixel
    // where that is longer than a chunk can say).
    std::string put(const GlassRgb& picture, uint64_t duration) {
        std::string error;
        if (!started_ && !write_header(error)) {
            return error;
        }
        const Rect r = shown_ ? changed_rect(picture, canvas_) : Rect{0, 0, kGlassSide, kGlassSide};
        canvas_ = picture;
        shown_ = true;
        Rect piece = r;
        do {
            const uint64_t now = std::min(duration, kMaxDuration);
            duration -= now;
            std::string frame;
            if (!encode(picture, piece, frame, error)) {
                return error;
            }
            const std::size_t data = frame.size() - kRiffHeader;  // the VP8L chunk, padded
            std::string out;
            chunk_header(out, "ANMF", static_cast<uint32_t>(16 + data));
            put24(out, static_cast<uint32_t>(piece.left / 2));
            put24(out, static_cast<uint32_t>(piece.top / 2));
            put24(out, static_cast<uint32_t>(piece.width - 1));
            put24(out, static_cast<uint32_t>(piece.height - 1));
            put24(out, static_cast<uint32_t>(now));
            out += static_cast<char>(0x02);  // do not blend, do not dispose
            out.append(frame, kRiffHeader, data);
            if (!write(out, error)) {
                return error;
            }
            piece = {0, 0, 1, 1};  // a continuation: one pixel, unchanged
        } while (duration > 0);
        return "";
    }

    std::string path_;
    OutputFile file_;
    WebPConfig config_{};
    std::optional<GlassRgb> pending_;  // the frame whose duration is not known yet
    uint64_t ms_ = 0;                  // the pending frame's start, in milliseconds
    GlassRgb canvas_{};                // what the animation shows after the frames written
    bool shown_ = false;
    bool started_ = false;  // the animation's header is written
    uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<AnimationWriter> open_webp_writer(const std::string& path, std::string& error) {
    auto writer = std::make_unique<WebpWriter>(path);
    error = writer->start();
    if (!error.empty()) {
        return nullptr;
    }
    return writer;
}

}  // namespace vhat
