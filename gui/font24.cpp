// Placeholder until the generated table lands.
#include "gui/fonts.h"

const uint8_t Font24_Table[kAsciiGlyphs * 24 * 3] = {};
const Font Font24 = {Font24_Table, 0, 17, 24};
