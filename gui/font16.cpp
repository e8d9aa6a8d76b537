// Placeholder until the generated table lands.
#include "gui/fonts.h"

const uint8_t Font16_Table[kAsciiGlyphs * 16 * 2] = {};
const Font Font16 = {Font16_Table, 0, 11, 16};
