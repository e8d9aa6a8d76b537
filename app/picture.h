// Where the demo's picture comes from.
#pragma once

// The path of the picture to show: ./fruits24.bmp in the working directory where it is there;
// where it is absent, the copy that goes with the program: the installed one
// (<prefix>/share/hat-demo/fruits24.bmp for <prefix>/bin/hat_demo_lgpio) for an installed
// program, the build tree's (beside the programs it builds) for a program run where it was
// built; a line on standard error then says where it looked first and which copy it shows. The
// loader says on standard error, with its absolute path and the reason, why the picture it was
// given cannot be opened: the program's copy where that copy is gone, ./fruits24.bmp otherwise
// (also when it is there and cannot be opened: that one is the picture meant).
const char* Picture_path();
