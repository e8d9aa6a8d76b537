// Board I/O over wiringPi: the operations of board/board_io.h done with wiringPi calls, with
// wiringPi pin numbers. The library is started twice, by the key set-up and by the panel set-up.
#pragma once

#include "board/board_io.h"
