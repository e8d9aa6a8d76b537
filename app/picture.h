// Where the demo's picture comes from.
#pragma once

// The path of the picture to show: ./fruits24.bmp in the working directory where it is there;
// where it is absent, the copy installed with the program (<prefix>/share/hat-demo/fruits24.bmp
// for <prefix>/bin/hat_demo_lgpio) where that one opens. A picture that opens in neither place
// gets one line on standard error with its absolute path and the reason, and the result is
// ./fruits24.bmp, whose loader then prints its own line on standard output as before.
const char* Picture_path();
