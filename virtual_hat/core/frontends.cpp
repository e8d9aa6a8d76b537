// The run's front-ends, one branch per setting.
#include "virtual_hat/core/frontends.h"

#include "virtual_hat/frontends/capture.h"
#include "virtual_hat/frontends/module_loader.h"
#include "virtual_hat/frontends/record/recorder.h"
#ifdef __EMSCRIPTEN__
#include "virtual_hat/frontends/web/page_view.h"
#else
#include "virtual_hat/frontends/terminal/terminal_view.h"
#endif

namespace vhat {

#if HAT_HAVE_SDL2
// Builds the front-ends a run asks for and appends them to the caller's list in a fixed order:
// capture, window or page view, recorder, terminal. The first failure returns at once, with the
// setting's name in front of the reason. Front-ends appended before it stay in the list, so the
// caller has to drop them. The window view is reached through a function looked up by name in a
// loadable module.
std::unique_ptr<Frontend> make_window_view(int zoom, std::string& error) {
    using Make = Frontend* (*)(int, std::string*);
    // The cast is unchecked, so Make must match the signature of the function the module exports
    // under this name.
    const Make make =
        reinterpret_cast<Make>(module_symbol("window", "vhat_window_frontend", error));
    if (make == nullptr) {
        error = "cannot open a window: " + error;
        return nullptr;
    }
    // A null result from the module becomes an empty pointer, which make_frontends() treats as a
    // failure, with the reason taken from error.
    return std::unique_ptr<Frontend>(make(zoom, &error));
}
#endif

std::string make_frontends(const Settings& settings, std::vector<std::unique_ptr<Frontend>>& out) {
    // An empty path means that no capture is wanted; record_path below works the same way.
    if (!settings.capture_dir.empty()) {
        auto capture = std::make_unique<Capture>();
        std::string error;
        if (!capture->open(settings.capture_dir, error)) {
            return "HAT_CAPTURE: " + error;
        }
        out.push_back(std::move(capture));
    }
    if (settings.display == Display::kWindow) {
#if HAT_HAVE_SDL2
        std::string error;
        std::unique_ptr<Frontend> window = make_window_view(settings.zoom, error);
        if (!window) {
            return "HAT_DISPLAY: " + error;
        }
        out.push_back(std::move(window));
#else
        // A display this build lacks is refused, so the run does not go on without the view it was
        // asked for.
        return "HAT_DISPLAY: window is not built into this virtual HAT (it needs SDL2: Debian's "
               "libsdl2-dev)";
#endif
    }
    if (settings.display == Display::kPage) {
#ifdef __EMSCRIPTEN__
        out.push_back(make_page_view(settings.zoom));
#else
        return "HAT_DISPLAY: page is not built into this virtual HAT (it is the web page's view, "
               "in the WebAssembly build: cmake --workflow --preset web)";
#endif
    }
    if (!settings.record_path.empty()) {
        std::string error;
        std::unique_ptr<Frontend> recorder = make_recorder(settings.record_path, error);
        if (!recorder) {
            return "HAT_RECORD: " + error;
        }
        out.push_back(std::move(recorder));
    }
    // Last: it takes the terminal over, so a refusal above is still printed on a plain one.
    if (settings.display == Display::kTerminal) {
#ifdef __EMSCRIPTEN__
        return "HAT_DISPLAY: terminal is not built into the WebAssembly build (it takes a "
               "terminal over, which neither a browser nor node's runner hands the program)";
#else
        std::string error;
        std::unique_ptr<Frontend> view = make_terminal_view(error);
        if (!view) {
            return "HAT_DISPLAY: " + error;
        }
        out.push_back(std::move(view));
#endif
    }
    return "";
}

}  // namespace vhat
