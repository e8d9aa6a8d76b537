// Lossless animated WebP with libwebp's WebPAnimEncoder.
#include "virtual_hat/frontends/record/webp_writer.h"

#include "virtual_hat/frontends/output_file.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vhat {
namespace {

constexpr uint64_t kMillisecond = 1000;
// Lossless effort 0..9: 2 compresses the demo's flat-coloured frames within a few per cent of
// the slowest setting at a fraction of its time.
constexpr int kLosslessLevel = 2;

class WebpWriter final : public AnimationWriter {
  public:
    explicit WebpWriter(std::string path) : path_(std::move(path)) {}
    ~WebpWriter() override {
        if (encoder_ != nullptr) {
            WebPAnimEncoderDelete(encoder_);
        }
        WebPPictureFree(&picture_);
    }
    WebpWriter(const WebpWriter&) = delete;
    WebpWriter& operator=(const WebpWriter&) = delete;

    std::string start() {
        // Under a temporary name until the end: a reader finds a whole recording or none.
        std::string error;
        if (!file_.create(path_, error)) {
            return error;
        }
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_) ||
            !WebPConfigLosslessPreset(&config_, kLosslessLevel) || !WebPPictureInit(&picture_)) {
            return "libwebp does not match the headers this was built with";
        }
        options.anim_params.loop_count = 0;  // for ever
        options.anim_params.bgcolor = 0xff000000;
        picture_.use_argb = 1;
        picture_.width = kGlassSide;
        picture_.height = kGlassSide;
        encoder_ = WebPAnimEncoderNew(kGlassSide, kGlassSide, &options);
        if (encoder_ == nullptr || !WebPPictureAlloc(&picture_)) {
            return "out of memory for the WebP encoder";
        }
        return "";
    }

    std::string add(const GlassRgb& picture, uint64_t time_us) override {
        ms_ = rounded_units(time_us, kMillisecond, ms_, frames_ == 0);
        if (!WebPPictureImportRGB(&picture_, picture.data(), kGlassSide * 3)) {
            return "cannot write " + path_ + ": out of memory";
        }
        if (!WebPAnimEncoderAdd(encoder_, &picture_, static_cast<int>(ms_), &config_)) {
            return "cannot write " + path_ + ": " + WebPAnimEncoderGetError(encoder_);
        }
        ++frames_;
        return "";
    }

    std::string finish(uint64_t end_us) override {
        ms_ = rounded_units(end_us, kMillisecond, ms_, frames_ == 0);
        WebPData data;
        WebPDataInit(&data);
        if (!WebPAnimEncoderAdd(encoder_, nullptr, static_cast<int>(ms_), nullptr) ||
            !WebPAnimEncoderAssemble(encoder_, &data)) {
            std::string error = "cannot write " + path_ + ": " + WebPAnimEncoderGetError(encoder_);
            WebPDataClear(&data);
            return error;
        }
        std::string error;
        const bool written = file_.write(data.bytes, data.size, error) && file_.commit(error);
        WebPDataClear(&data);
        return written ? "" : error;
    }

  private:
    std::string path_;
    OutputFile file_;
    WebPAnimEncoder* encoder_ = nullptr;
    WebPConfig config_{};
    WebPPicture picture_{};
    uint64_t ms_ = 0;  // the last frame's start (or the end), in milliseconds
    int frames_ = 0;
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
