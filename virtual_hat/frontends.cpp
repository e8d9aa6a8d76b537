// The run's front-ends, one branch per setting.
#include "virtual_hat/frontends.h"

#include "virtual_hat/capture.h"

namespace vhat {

// Adds the front-ends the settings ask for to `out`, which then owns them, and stops at the first
// that cannot be provided, returning a message led by the setting's name.
std::string make_frontends(const Settings& settings, std::vector<std::unique_ptr<Frontend>>& out) {
    if (!settings.capture_dir.empty()) {
        auto capture = std::make_unique<Capture>();
        std::string error;
        // Opened before it is added, so a failed capture never reaches `out`.
        if (!capture->open(settings.capture_dir, error)) {
            return "HAT_CAPTURE: " + error;
        }
        out.push_back(std::move(capture));
    }
    if (settings.display == Display::kWindow) {
        return "HAT_DISPLAY: window is not built into this virtual HAT";
    }
    if (settings.display == Display::kTerminal) {
        return "HAT_DISPLAY: terminal is not built into this virtual HAT";
    }
    if (!settings.record_path.empty()) {
        return "HAT_RECORD: recordings are not built into this virtual HAT";
    }
    return "";
}

}  // namespace vhat
