// The HAT_RECORD front-end: the frames' timeline, handed to the format's writer.
#include "virtual_hat/frontends/record/recorder.h"

#include <algorithm>
#include <cctype>
#include <optional>

#if HAT_LINKED_MODULE_RECORD
#include "virtual_hat/frontends/record/record_module.h"
#else
#include "virtual_hat/frontends/module_loader.h"
#endif

namespace vhat {
namespace {

// Records the glass by turning frames into timed pictures for an animation writer chosen by the
// path's ending. make_recorder() checks the ending, gets the opening function, linked in or from a
// module, and wraps the writer it returns in a Recorder. frame() passes on only pictures that
// differ from the last, with times counted from the first frame, and finish() closes the timeline
// once. The first error is kept and returned from then on.
enum class Format { kNone, kWebp, kGif };

Format format_of(const std::string& path) {
    std::string lower = path;
    // tolower() needs the value of an unsigned char; a negative char would be undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto ends_with = [&lower](const char* suffix) {
        const std::string s(suffix);
        // Strictly longer, so a bare .gif with no name before it is refused.
        return lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (ends_with(".webp")) {
        return Format::kWebp;
    }
    if (ends_with(".gif")) {
        return Format::kGif;
    }
    return Format::kNone;
}

class Recorder final : public Frontend {
  public:
    explicit Recorder(std::unique_ptr<AnimationWriter> writer) : writer_(std::move(writer)) {}

    std::string_view setting() const override { return "HAT_RECORD"; }
    bool polled() const override { return false; }

    std::string frame(const Frame& frame) override {
        if (finished_ || !error_.empty()) {
            return error_;
        }
        GlassRgb picture = lit(frame.glass, frame.backlight_percent);
        if (!start_us_) {
            start_us_ = frame.time_us;
        } else if (picture == last_) {
            return "";  // the earlier frame is simply shown for longer
        }
        // Times passed on never run backwards: with a start of 5000 and last_at_ 3000, a frame at
        // 7000 gives 2000 and is passed on as 3000.
        const uint64_t at = frame.time_us > *start_us_ ? frame.time_us - *start_us_ : 0;
        error_ = writer_->add(picture, std::max(at, last_at_));
        last_at_ = std::max(at, last_at_);
        last_ = picture;
        return error_;
    }

    std::string finish(uint64_t now_us) override {
        if (finished_) {
            return error_;
        }
        // Set first, so a second call returns the first one's result without touching the writer
        // again.
        finished_ = true;
        if (!error_.empty()) {
            return error_;
        }
        if (!start_us_) {
            // No frame completed: the glass never showed a picture, the board's own dark.
            start_us_ = 0;
            last_.fill(0);
            // With the start at 0, this picture lasts from 0 to now_us.
            error_ = writer_->add(last_, 0);
            if (!error_.empty()) {
                return error_;
            }
        }
        const uint64_t end = now_us > *start_us_ ? now_us - *start_us_ : 0;
        error_ = writer_->finish(std::max(end, last_at_));
        return error_;
    }

  private:
    std::unique_ptr<AnimationWriter> writer_;
    std::optional<uint64_t> start_us_;
    uint64_t last_at_ = 0;
    GlassRgb last_{};
    bool finished_ = false;
    std::string error_;
};

}  // namespace

std::string recording_supported(const std::string& path) {
    switch (format_of(path)) {
        case Format::kWebp:
#if HAT_HAVE_WEBP
            return "";
#else
            return "this build has no WebP encoder (libwebp was not found when it was built)";
#endif
        case Format::kGif:
#if HAT_HAVE_GIF
            return "";
#else
            return "this build has no GIF encoder (giflib was not found when it was built)";
#endif
        case Format::kNone:
            break;
    }
    return "'" + path + "' must end in .webp or .gif";
}

std::unique_ptr<Frontend> make_recorder(const std::string& path, std::string& error) {
    error = recording_supported(path);
    if (!error.empty()) {
        return nullptr;
    }
    using Open = AnimationWriter* (*)(const char*, const std::string*, std::string*);
#if HAT_LINKED_MODULE_RECORD
    const Open open = vhat_open_animation;
#else
    // The cast must match vhat_open_animation's signature exactly, as nothing checks a symbol
    // looked up by name.
    const Open open = reinterpret_cast<Open>(module_symbol("record", "vhat_open_animation", error));
    if (open == nullptr) {
        error = "cannot record: " + error;
        return nullptr;
    }
#endif
    // recording_supported() has already refused other endings, so what is not WebP is GIF here.
    std::unique_ptr<AnimationWriter> writer(
        open(format_of(path) == Format::kWebp ? "webp" : "gif", &path, &error));
    if (!writer) {
        return nullptr;
    }
    return std::make_unique<Recorder>(std::move(writer));
}

}  // namespace vhat
