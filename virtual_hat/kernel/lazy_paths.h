// The paths the kernel-device stand-in answers, told by their text in C, for hat-run's small
// preload (lazy_standin.c), which loads the stand-in the first time a process names one.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Whether the stand-in may answer for a path whose first bytes are `text` (`whole`: that is all
// of it): true wherever maybe_pi_path() (pi_files.h) is, and for a /sys or /proc path longer than
// what was read.
int hat_maybe_pi_path_text(const char* text, int whole);

#ifdef __cplusplus
}
#endif
