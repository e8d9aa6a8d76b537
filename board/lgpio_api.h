// The lgpio declarations for the virtual HAT's own sources and tests: <lgpio.h> (the virtual HAT's
// in the virtual build, the library's own in the check build), and the older short names of
// three codes that those sources still use.
#pragma once

#include <lgpio.h>

inline constexpr int LG_BAD_GPIO = LG_BAD_GPIO_NUMBER;
inline constexpr int LG_NOT_ALLOCATED = LG_GPIO_NOT_ALLOCATED;
inline constexpr int LG_UNEXPECTED_ERROR = LG_UNEGPECTED_ERROR;
