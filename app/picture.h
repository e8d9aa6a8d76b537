// Where the demo's picture comes from.
#pragma once

// The path of the picture to show: ./fruits24.bmp in the working directory where it is there;
// where it is absent, the copy installed with the program (<prefix>/share/hat-demo/fruits24.bmp
// for <prefix>/bin/hat_demo_lgpio) where the program is installed so. The loader says on
// standard error, with its absolute path and the reason, why the picture it was given cannot be
// opened: the installed one for an installed program whose copy is gone, ./fruits24.bmp
// otherwise (also when it is there and cannot be opened: that one is the picture meant).
const char* Picture_path();
