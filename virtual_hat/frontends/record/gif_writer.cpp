// Animated GIF with giflib, streamed frame by frame.
#include "virtual_hat/frontends/record/gif_writer.h"
#include "virtual_hat/frontends/record/palette.h"

#include "virtual_hat/frontends/output_file.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vhat {
namespace {

// Turns a sequence of timed pictures into an animated GIF, writing each one once the next picture
// or the end of the run fixes how long it was shown. add() holds the newest picture back and hands
// the one before to put(), which finds the changed rectangle, builds its colour table and encodes
// it through put_image(). giflib's bytes come back through output() into a buffer that is drained
// to a temporary file, and finish() gives that file its name. start() must succeed before add(),
// and finish() comes last.
constexpr uint64_t kCentisecond = 10000;
constexpr uint64_t kMaxDelay = 65535;  // centiseconds in a graphic control extension
constexpr int kMaxColours = 256;

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

uint32_t colour_at(const GlassRgb& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kGlassSide + x) * 3;
    return (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
}

// The smallest rectangle holding every pixel where `a` and `b` differ (at least one pixel).
Rect changed_rect(const GlassRgb& a, const GlassRgb& b) {
    int x0 = kGlassSide, y0 = kGlassSide, x1 = -1, y1 = -1;
    for (int y = 0; y < kGlassSide; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * kGlassSide * 3;
        if (std::memcmp(a.data() + row, b.data() + row, kGlassSide * 3) == 0) {
            continue;
        }
        y0 = std::min(y0, y);
        y1 = y;
        for (int x = 0; x < kGlassSide; ++x) {
            if (std::memcmp(a.data() + row + x * 3, b.data() + row + x * 3, 3) != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
        }
    }
    // With nothing changed a frame is still needed to carry the delay, so one unchanged pixel is
    // redrawn.
    if (x1 < 0) {
        return {0, 0, 1, 1};
    }
    // Both ends are inclusive, hence the + 1: differences at (3,5) and (7,6) give left 3, top 5,
    // width 5, height 2.
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

class GifWriter final : public AnimationWriter {
  public:
    explicit GifWriter(std::string path) : path_(std::move(path)) {}
    // Finds gif_ set when a call failed before finish() could close it, or finish() was not run.
    // The close may still call output(), which needs buffer_ and file_; both outlive this body,
    // and file_ then removes the uncommitted temporary.
    ~GifWriter() override {
        if (gif_ != nullptr) {
            int code = 0;
            EGifCloseFile(gif_, &code);
        }
    }
    // giflib keeps this object's address for output(), so it must stay where it was built.
    GifWriter(const GifWriter&) = delete;
    GifWriter& operator=(const GifWriter&) = delete;

    std::string start() {
        // Under a temporary name until the end: a reader finds a whole recording or none.
        std::string error;
        if (!file_.create(path_, error)) {
            return error;
        }
        int code = 0;
        gif_ = EGifOpen(this, &GifWriter::output, &code);
        if (gif_ == nullptr) {
            return failure(code);
        }
        // Set before the screen descriptor, which writes the header: the extensions below belong
        // to GIF89a.
        EGifSetGifVersion(gif_, true);
        if (EGifPutScreenDesc(gif_, kGlassSide, kGlassSide, 8, 0, nullptr) == GIF_ERROR) {
            return failure(gif_->Error);
        }
        static const GifByteType kApplication[] = "NETSCAPE2.0";
        static const GifByteType kLoop[] = {1, 0, 0};  // loop count 0: for ever
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 11, kApplication) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 3, kLoop) == GIF_ERROR ||
            EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
            return failure(gif_->Error);
        }
        return "";
    }

    std::string add(const GlassRgb& picture, uint64_t time_us) override {
        const uint64_t cs = rounded_units(time_us, kCentisecond, cs_, !pending_);
        // The held picture ends where this one starts: with starts at 20 and 32 centiseconds it is
        // written with a delay of 12. The subtraction is unsigned, so cs must not fall below cs_.
        if (pending_) {
            std::string error = put(*pending_, cs - cs_);
            if (!error.empty()) {
                return error;
            }
        }
        cs_ = cs;
        pending_ = picture;
        return "";
    }

    std::string finish(uint64_t end_us) override {
        if (pending_) {
            const uint64_t cs = rounded_units(end_us, kCentisecond, cs_, false);
            std::string error = put(*pending_, cs - cs_);
            if (!error.empty()) {
                return error;
            }
            cs_ = cs;
            pending_.reset();
        }
        int code = 0;
        const int result = EGifCloseFile(gif_, &code);  // frees gif_ whatever happens
        gif_ = nullptr;
        if (result == GIF_ERROR) {
            return failure(code);
        }
        // The close emits its last bytes through output(), so the buffer is written out after it,
        // and the file is renamed only after that.
        std::string error;
        if (!write_out(error) || !file_.commit(error)) {
            return error;
        }
        return "";
    }

  private:
    // giflib's write callback. Bytes gather in buffer_ until it holds 64 KiB; returning 0 instead
    // of count tells giflib the write failed, while the reason waits in write_error_ for
    // failure().
    static int output(GifFileType* gif, const GifByteType* bytes, int count) {
        auto* self = static_cast<GifWriter*>(gif->UserData);
        self->buffer_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
        if (self->buffer_.size() >= kBufferBytes && !self->write_out(self->write_error_)) {
            return 0;
        }
        return count;
    }

    // Writes what giflib gave so far; false with `error`.
    bool write_out(std::string& error) {
        const bool written = file_.write(buffer_.data(), buffer_.size(), error);
        buffer_.clear();
        return written;
    }

    // Prefers the file's own reason, with its path and system error, to giflib's general code for
    // the same failure.
    std::string failure(int code) {
        if (!write_error_.empty()) {
            return write_error_;
        }
        return "cannot write " + path_ + ": " + GifErrorString(code);
    }

    // Writes `picture` as the next frame, shown for `delay` centiseconds.
    std::string put(const GlassRgb& picture, uint64_t delay) {
        // Compared with canvas_, what a viewer sees, and not with the previous picture: colours
        // that a palette only approximated count as changed. Before the first frame canvas_ stands
        // for nothing shown, so the whole picture is drawn.
        const Rect r = shown_ ? changed_rect(picture, canvas_) : Rect{0, 0, kGlassSide, kGlassSide};
        const std::size_t count = static_cast<std::size_t>(r.width) * r.height;
        std::vector<GifByteType> indices(count);
        std::vector<GifColorType> colours;
        colours.reserve(kMaxColours);

        // Exact when the rectangle has few enough colours.
        std::unordered_map<uint32_t, GifByteType> index_of;
        bool exact = true;
        for (int y = 0; y < r.height && exact; ++y) {
            for (int x = 0; x < r.width; ++x) {
                const uint32_t c = colour_at(picture, r.left + x, r.top + y);
                // Indices follow the order of first appearance. A 257th colour would wrap to index
                // 0, but the pass is given up before that index is used.
                auto [it, added] =
                    index_of.try_emplace(c, static_cast<GifByteType>(colours.size()));
                if (added) {
                    if (colours.size() == kMaxColours) {
                        exact = false;
                        break;
                    }
                    colours.push_back({static_cast<GifByteType>(c >> 16),
                                       static_cast<GifByteType>(c >> 8),
                                       static_cast<GifByteType>(c)});
                }
                indices[static_cast<std::size_t>(y) * r.width + x] = it->second;
            }
        }
        // The scan stopped part way, so the rectangle is copied row by row into a tight array, and
        // both the colours and the indices are replaced by quantise()'s.
        if (!exact) {
            std::vector<uint8_t> rgb(count * 3);
            for (int y = 0; y < r.height; ++y) {
                const std::size_t from =
                    (static_cast<std::size_t>(r.top + y) * kGlassSide + r.left) * 3;
                std::copy_n(picture.data() + from, static_cast<std::size_t>(r.width) * 3,
                            rgb.data() + static_cast<std::size_t>(y) * r.width * 3);
            }
            const Quantised q = quantise(rgb.data(), count, kMaxColours);
            colours.clear();
            for (const auto& c : q.palette) {
                colours.push_back({c[0], c[1], c[2]});
            }
            std::copy(q.indices.begin(), q.indices.end(), indices.begin());
        }

        // A colour table's size is a power of two, at least 2.
        const int bits = std::max(1, GifBitSize(static_cast<int>(colours.size())));
        // Five colours need 3 bits, so the table is filled up to 8 with black; a single colour
        // gets a table of 2. No index points at the filling.
        colours.resize(std::size_t{1} << bits, GifColorType{0, 0, 0});
        ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
        if (map == nullptr) {
            return "cannot write " + path_ + ": out of memory";
        }
        std::string error = put_image(r, indices, map, std::min(delay, kMaxDelay));
        GifFreeMapObject(map);
        if (!error.empty()) {
            return error;
        }
        // What the GIF now shows.
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                const GifColorType& c = colours[indices[static_cast<std::size_t>(y) * r.width + x]];
                const std::size_t i =
                    (static_cast<std::size_t>(r.top + y) * kGlassSide + r.left + x) * 3;
                // Takes the table's colours and not the picture's, so that the next comparison is
                // against the GIF itself.
                canvas_[i] = c.Red;
                canvas_[i + 1] = c.Green;
                canvas_[i + 2] = c.Blue;
            }
        }
        shown_ = true;
        // Longer than one delay can say: one-pixel frames that repeat what is shown.
        for (uint64_t left = delay > kMaxDelay ? delay - kMaxDelay : 0; left > 0;) {
            // A delay of 70000 leaves 4465 after the first 65535, so one extra frame carries it.
            const uint64_t step = std::min(left, kMaxDelay);
            // Index 0 is the colour already at the top left pixel, so redrawing it there changes
            // nothing; the second entry only brings the table to its least size.
            GifColorType same[2] = {{canvas_[0], canvas_[1], canvas_[2]}, {0, 0, 0}};
            ColorMapObject* one = GifMakeMapObject(2, same);
            if (one == nullptr) {
                return "cannot write " + path_ + ": out of memory";
            }
            std::vector<GifByteType> zero(1, 0);
            error = put_image({0, 0, 1, 1}, zero, one, step);
            GifFreeMapObject(one);
            if (!error.empty()) {
                return error;
            }
            left -= step;
        }
        return "";
    }

    std::string put_image(const Rect& r, std::vector<GifByteType>& indices, ColorMapObject* map,
                          uint64_t delay) {
        GraphicsControlBlock control{};
        // The drawn area stays for the next frame, which covers only its own rectangle.
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        // put() keeps delay within 65535, the most the 16-bit field holds.
        control.DelayTime = static_cast<int>(delay);
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType extension[4];
        const std::size_t size = EGifGCBToExtension(&control, extension);
        if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), extension) ==
                GIF_ERROR ||
            EGifPutImageDesc(gif_, r.left, r.top, r.width, r.height, false, map) == GIF_ERROR) {
            return failure(gif_->Error);
        }
        for (int y = 0; y < r.height; ++y) {
            if (EGifPutLine(gif_, indices.data() + static_cast<std::size_t>(y) * r.width,
                            r.width) == GIF_ERROR) {
                return failure(gif_->Error);
            }
        }
        return "";
    }

    static constexpr std::size_t kBufferBytes = 1 << 16;

    std::string path_;
    OutputFile file_;
    std::string buffer_;
    GifFileType* gif_ = nullptr;
    std::string write_error_;
    std::optional<GlassRgb> pending_;  // the frame whose duration is not known yet
    uint64_t cs_ = 0;                  // the pending frame's start, in centiseconds
    GlassRgb canvas_{};                // what the GIF shows after the frames written so far
    bool shown_ = false;
};

}  // namespace

std::unique_ptr<AnimationWriter> open_gif_writer(const std::string& path, std::string& error) {
    auto writer = std::make_unique<GifWriter>(path);
    // A failed start destroys the writer on return, and with it the temporary file.
    error = writer->start();
    if (!error.empty()) {
        return nullptr;
    }
    return writer;
}

}  // namespace vhat
