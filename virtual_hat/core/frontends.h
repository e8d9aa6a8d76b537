// The one place where the run's front-ends are made from the settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "virtual_hat/core/settings.h"
#include "virtual_hat/frontends/frontend.h"

namespace vhat {

// Appends the front-ends the settings ask for to `out`. Returns "" or the problem, starting with
// the setting's name; the run then refuses to start (status 2).
std::string make_frontends(const Settings& settings, std::vector<std::unique_ptr<Frontend>>& out);

#if HAT_HAVE_SDL2
// The window view (virtual_hat/frontends/window/window.h), from its module, which is loaded the
// first time: nullptr, with `error` saying why, when the module cannot be loaded or no window can
// be opened.
std::unique_ptr<Frontend> make_window_view(int zoom, std::string& error);
#endif

}  // namespace vhat
