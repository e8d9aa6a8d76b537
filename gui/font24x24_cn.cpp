// Placeholder until the generated table lands.
#include "gui/fonts.h"

const CN_Glyph CN_GB_24[kCnGlyphs] = {};
const Font CN_Font24 = {reinterpret_cast<const uint8_t*>(CN_GB_24), kCnGlyphs, 24, 24};
