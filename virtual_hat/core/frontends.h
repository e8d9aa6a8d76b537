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

}  // namespace vhat
