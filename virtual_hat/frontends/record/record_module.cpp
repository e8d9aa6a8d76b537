// The recordings' module's entry point: each encoder where this build has its library.
#include "virtual_hat/frontends/record/record_module.h"

#include <cstring>

#if HAT_HAVE_WEBP
#include "virtual_hat/frontends/record/webp_writer.h"
#endif
#if HAT_HAVE_GIF
#include "virtual_hat/frontends/record/gif_writer.h"
#endif

// Picks the encoder compiled in for an exact, lower-case format name and gives up ownership with
// release(), since only a raw pointer crosses this C-linkage entry point and its caller has to
// delete it; an unmatched name yields null with error set.
vhat::AnimationWriter* vhat_open_animation(const char* format, const std::string* path,
                                           std::string* error) {
#if HAT_HAVE_WEBP
    if (std::strcmp(format, "webp") == 0) {
        return vhat::open_webp_writer(*path, *error).release();
    }
#endif
#if HAT_HAVE_GIF
    if (std::strcmp(format, "gif") == 0) {
        return vhat::open_gif_writer(*path, *error).release();
    }
#endif
    *error = std::string("this recording module has no ") + format + " encoder";
    return nullptr;
}
