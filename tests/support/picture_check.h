// Pixel comparisons that show what went wrong: the first differing pixels with the wanted and
// the actual colour (RGB565, the demo's palette name where it has one, and RGB), the region or
// key each lies in, and two pictures written where the message says and kept after the test:
// the actual picture, and a diff picture (the differing pixels red over a grey copy of the
// wanted one). They go to BUILD/test-failures/SUITE.TEST-WHAT-actual.png and -diff.png. The
// colours and the diff picture are the goldens' own (virtual_hat/golden/picture.h), as
// hat_add_test() and hat-run --golden show them.
#pragma once

#include <string>
#include <vector>

#include "tests/support/png_io.h"

namespace test {

// A named part of the picture ("K1", "the glass"); pixels outside every region are in "the
// rest".
struct Region {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
};

// "" when `actual` is `wanted`, else what differs (at most `shown` pixels listed) and where the
// pictures went. `what` names the comparison in the message and in the files' names.
std::string picture_mismatch(const RgbImage& actual, const RgbImage& wanted,
                             const std::string& what, const std::vector<Region>& regions = {},
                             int shown = 5);

// A colour as the messages write it: "0x07E0 GREEN (0, 255, 0)", "0x8410 (132, 130, 132)".
using vhat::golden::describe_colour;

// Where a failed comparison's pictures go (created when first used).
std::string failure_dir();

}  // namespace test
