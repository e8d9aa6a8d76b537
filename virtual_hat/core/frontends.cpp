// The run's front-ends, one branch per setting.
#include "virtual_hat/core/frontends.h"

#include <dlfcn.h>
#include <unistd.h>

#include "virtual_hat/frontends/capture.h"
#include "virtual_hat/frontends/record/recorder.h"
#include "virtual_hat/frontends/terminal/terminal_view.h"
#ifdef __EMSCRIPTEN__
#include "virtual_hat/frontends/web/page_view.h"
#endif

namespace vhat {

#if HAT_HAVE_SDL2
namespace {

// Where the window module is: installed beside the installed programs' library folder, or where
// this build made it. The one that matches where the running program lies comes first, so that
// an installed program does not take a build's module, nor a built one an installed module.
std::vector<std::string> window_module_paths() {
    const std::string installed = HAT_WINDOW_MODULE_INSTALLED;
    const std::string built = HAT_WINDOW_MODULE_BUILT;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
    const std::string prefix = HAT_INSTALL_PREFIX "/";
    if (program.rfind(prefix, 0) == 0) {
        return {installed, built};
    }
    return {built, installed};
}

}  // namespace

std::unique_ptr<Frontend> make_window_view(int zoom, std::string& error) {
    using Make = Frontend* (*)(int, std::string*);
    static Make make = nullptr;
    if (make == nullptr) {
        std::string why;
        for (const std::string& path : window_module_paths()) {
            if (access(path.c_str(), F_OK) != 0) {
                continue;
            }
            // Never closed: the window, and what SDL2 starts, live until the process ends.
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                why = dlerror();
                break;
            }
            make = reinterpret_cast<Make>(dlsym(module, "vhat_window_frontend"));
            if (make == nullptr) {
                why = path + ": " + dlerror();
            }
            break;
        }
        if (make == nullptr) {
            error = "cannot open a window: the window module cannot be loaded (" +
                    (why.empty() ? "neither " HAT_WINDOW_MODULE_INSTALLED
                                   " nor " HAT_WINDOW_MODULE_BUILT " exists"
                                 : why) +
                    ")";
            return nullptr;
        }
    }
    return std::unique_ptr<Frontend>(make(zoom, &error));
}
#endif

std::string make_frontends(const Settings& settings, std::vector<std::unique_ptr<Frontend>>& out) {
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
        std::string error;
        std::unique_ptr<Frontend> view = make_terminal_view(error);
        if (!view) {
            return "HAT_DISPLAY: " + error;
        }
        out.push_back(std::move(view));
    }
    return "";
}

}  // namespace vhat
