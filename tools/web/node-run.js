// Runs one of the site's programs (hat_demo_lgpio.js or hat_demo_wiringpi.js, beside its .wasm)
// under node as the PC runs the native program: the HAT_* settings from the environment, the
// working directory as the program's own (./fruits24.bmp, and the trace, the captures and the
// recording, which must lie inside it), its standard output and error byte for byte, its exit
// status.
//
//   HAT_CLOCK=virtual HAT_STOP_AT=12000 HAT_TRACE=trace.txt node node-run.js site/hat_demo_lgpio.js
"use strict";
const path = require("path");

const program = process.argv[2];
if (!program) {
  process.stderr.write("usage: node node-run.js PROGRAM.js (the HAT_* settings in the environment)\n");
  process.exit(2);
}
const factory = require(path.resolve(program));
const cwd = process.cwd();

function stream(fd) {
  // Bytes as the program writes them, flushed at each newline and at the end.
  let pending = [];
  const flush = () => {
    if (pending.length) {
      require("fs").writeSync(fd, Buffer.from(pending));
      pending = [];
    }
  };
  const put = (byte) => {
    if (byte === null) return;
    pending.push(byte & 0xff);
    if (byte === 10) flush();
  };
  return { put, flush };
}
const out = stream(1);
const err = stream(2);
process.on("exit", () => {
  out.flush();
  err.flush();
});

factory({
  // The wasm file read here: emscripten's loader would fetch() it, which node cannot for a path.
  wasmBinary: require("fs").readFileSync(program.replace(/\.js$/, ".wasm")),
  stdout: out.put,
  stderr: err.put,
  preRun: [
    (module) => {
      const FS = module.FS;
      // The system's lock directory, where the program takes the board's lock (this process's
      // own: another program under another node does not see it).
      FS.mkdirTree("/run/lock");
      FS.mkdirTree(cwd);
      FS.mount(module.NODEFS, { root: cwd }, cwd);
      FS.chdir(cwd);
      for (const [name, value] of Object.entries(process.env)) {
        if (name.startsWith("HAT_") || name === "WIRINGPI_CODES") module.ENV[name] = value;
      }
    },
  ],
  onExit: (status) => {
    out.flush();
    err.flush();
    process.exit(status);
  },
}).catch((e) => {
  out.flush();
  err.flush();
  process.stderr.write(`node-run: ${e}\n`);
  process.exit(70);
});
