'use strict';
// A panel driver on Node's spi-device, written from the ST7735S datasheet. Node has no GPIO
// character-device module of its own, so D/C (GPIO 25), reset (GPIO 27) and the backlight
// (GPIO 24) are set with libgpiod's gpioset, whose lines keep their level once it exits.
// Draws the test picture (a pixel's red from its column, green from its row, blue from their
// sum) over the whole 128 x 128 glass.
//
//     node st7735.js [MODE]
const { execFileSync } = require('child_process');
const spi = require('spi-device');

const SIDE = 128;
const CHUNK = 4096; // spidev's default buffer: the most bytes one transfer may carry

function lines(values) {
  execFileSync('gpioset', ['gpiochip0', ...Object.entries(values).map(([l, v]) => `${l}=${v}`)]);
}

function sleep(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

const mode = Number(process.argv[2] || 0);
const device = spi.openSync(0, 0, { mode, maxSpeedHz: 8000000 });

function send(bytes) {
  for (let i = 0; i < bytes.length; i += CHUNK) {
    const part = bytes.subarray(i, i + CHUNK);
    device.transferSync([{ sendBuffer: part, byteLength: part.length, speedHz: 8000000 }]);
  }
}

function command(code, data) {
  lines({ 25: 0 });
  send(Buffer.from([code]));
  if (data) {
    lines({ 25: 1 });
    send(Buffer.from(data));
  }
}

// The reset line low for 10 us at least; the chip takes commands 120 ms after it rises, and
// after the software reset and the sleep out.
lines({ 27: 0, 25: 0, 24: 0 });
sleep(1);
lines({ 27: 1 });
sleep(120);
command(0x01); // software reset
sleep(120);
command(0x11); // sleep out
sleep(120);
command(0x3a, [0x05]); // 16 bits a pixel
command(0x36, [0x68]); // rows and columns exchanged, mirrored, BGR glass
command(0x29); // display on
lines({ 24: 1 });

const picture = Buffer.alloc(SIDE * SIDE * 2);
for (let y = 0; y < SIDE; y++) {
  for (let x = 0; x < SIDE; x++) {
    picture.writeUInt16BE(((x >> 2) << 11) | ((y >> 1) << 5) | ((x + y) >> 3), (y * SIDE + x) * 2);
  }
}
// The glass starts at column 1 and row 2 of the controller's memory.
command(0x2a, [0, 1, 0, SIDE]);
command(0x2b, [0, 2, 0, SIDE + 1]);
command(0x2c);
lines({ 25: 1 });
send(picture);
device.closeSync();
console.log('drawn');
