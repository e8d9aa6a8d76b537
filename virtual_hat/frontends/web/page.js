// The page's side of HAT_DISPLAY=page (page_view.cpp): loads the chosen program, hands it the
// picture file and its settings, queues the keys, pointer presses and buttons for it, draws
// what it sends onto the canvas, and shows its standard output.
"use strict";
(() => {
  const params = new URLSearchParams(location.search);
  const program = params.get("program") === "wiringpi" ? "wiringpi" : "lgpio";
  const boardKind = params.get("board") === "pi5" ? "pi5" : "pi4";

  const $ = (id) => document.getElementById(id);
  const canvas = $("board");
  const context = canvas.getContext("2d");
  const output = $("output");
  const statusLine = $("status");
  const recordButton = $("record");
  $("program").value = program;
  $("board-kind").value = boardKind;

  // What the tests read: the times of the first frame and of each glass drawn, the downloads.
  const seen = { firstFrameMs: null, glassDrawnMs: null, downloads: [], exitStatus: null };
  window.hatSeen = seen;

  // ---- the page's clock: its time less the time it was hidden (the program is held then) ----
  let hiddenSince = document.hidden ? performance.now() : null;
  let hiddenTotal = 0;
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      if (hiddenSince === null) hiddenSince = performance.now();
    } else if (hiddenSince !== null) {
      hiddenTotal += performance.now() - hiddenSince;
      hiddenSince = null;
    }
  });
  const clockMs = () => (hiddenSince !== null ? hiddenSince : performance.now()) - hiddenTotal;

  // ---- input, queued for the program's next look ----
  const events = [];
  const kKeyDown = 1, kKeyUp = 2, kPointerDown = 3, kPointerUp = 4, kScreenshot = 5, kRecord = 6,
    kBoardShot = 7, kKeysLost = 8, kNarrow = 9;
  const arrows = { ArrowUp: 1001, ArrowDown: 1002, ArrowLeft: 1003, ArrowRight: 1004 };
  const keysDown = new Map(); // KeyboardEvent.code -> the code sent with its press

  function keyCode(e) {
    if (e.key in arrows) return arrows[e.key];
    if (e.key === "Enter") return 13;
    if (e.key.length === 1) return e.key.toLowerCase().charCodeAt(0);
    return 0;
  }
  const mapped = (code) => code >= 1001 || code === 13 || " 1234qe".includes(String.fromCharCode(code));

  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.target instanceof HTMLSelectElement) return;
    const code = keyCode(e);
    if (!code || !mapped(code)) return;
    e.preventDefault(); // no scrolling by the arrows or Space, no button pressed by Return
    if (e.repeat || keysDown.has(e.code)) return; // a held key stays held
    keysDown.set(e.code, code);
    events.push([kKeyDown, code, 0, 0]);
  });
  document.addEventListener("keyup", (e) => {
    const code = keysDown.get(e.code);
    if (code === undefined) return;
    keysDown.delete(e.code);
    events.push([kKeyUp, code, 0, 0]);
  });
  // A key let go while the page had no focus sends no keyup: losing the focus lets go of all.
  window.addEventListener("blur", () => {
    keysDown.clear();
    events.push([kKeysLost, 0, 0, 0]);
  });

  // A narrow page (a phone's width) shows the picture in its tall shape, the keys below the
  // glass, large enough to touch.
  const narrowQuery = window.matchMedia("(max-width: 700px)");
  narrowQuery.addEventListener("change", () => {
    events.push([kNarrow, narrowQuery.matches ? 1 : 0, 0, 0]);
    fitStatus();
  });
  window.addEventListener("resize", () => fitStatus());

  // The mouse, a pen or each finger: the key under it is held until it lifts.
  function pictureAt(e) {
    const r = canvas.getBoundingClientRect();
    return [Math.floor(((e.clientX - r.left) * canvas.width) / r.width),
            Math.floor(((e.clientY - r.top) * canvas.height) / r.height)];
  }
  canvas.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "mouse" && e.button !== 0) return;
    e.preventDefault();
    canvas.focus();
    canvas.setPointerCapture(e.pointerId);
    const [x, y] = pictureAt(e);
    events.push([kPointerDown, e.pointerId, x, y]);
  });
  const lift = (e) => events.push([kPointerUp, e.pointerId, 0, 0]);
  canvas.addEventListener("pointerup", lift);
  canvas.addEventListener("pointercancel", lift);
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());

  $("screenshot").addEventListener("click", (e) => {
    e.currentTarget.blur();
    events.push([kScreenshot, 0, 0, 0]);
  });
  $("board-shot").addEventListener("click", (e) => {
    e.currentTarget.blur();
    events.push([kBoardShot, 0, 0, 0]);
  });
  recordButton.addEventListener("click", (e) => {
    e.currentTarget.blur();
    events.push([kRecord, 0, 0, 0]);
  });
  // Restart, or another program or board: the page anew with the choice in its address.
  function restart() {
    const q = new URLSearchParams({ program: $("program").value, board: $("board-kind").value });
    location.search = q.toString();
  }
  $("restart").addEventListener("click", restart);
  $("program").addEventListener("change", restart);
  $("board-kind").addEventListener("change", restart);

  // ---- standard output and error, as bytes: lines end at "\n", a "\r" before it is the
  // program's own line end; the banner's GB2312 bytes are decoded as such ----
  const decoder = new TextDecoder("gb18030");
  function lineStream(cssClass) {
    let bytes = [];
    return (byte) => {
      if (byte === null || byte === undefined) return;
      byte &= 0xff;
      if (byte !== 10) {
        bytes.push(byte);
        return;
      }
      if (bytes.length && bytes[bytes.length - 1] === 13) bytes.pop();
      const line = document.createElement("span");
      if (cssClass) line.className = cssClass;
      line.textContent = decoder.decode(new Uint8Array(bytes)) + "\n";
      bytes = [];
      const atEnd = output.scrollTop + output.clientHeight >= output.scrollHeight - 4;
      output.appendChild(line);
      while (output.childNodes.length > 2000) output.removeChild(output.firstChild);
      if (atEnd) output.scrollTop = output.scrollHeight;
    };
  }

  // ---- the status line: one line below the picture, its letters made smaller where the page is
  // too narrow for them; where even 8 px letters do not fit, wrapped between its items ----
  const statusText = $("status-text");
  const statusRecording = $("status-recording");
  function fitStatus() {
    statusLine.classList.remove("wrapped");
    statusLine.style.fontSize = "";
    const room = statusLine.clientWidth, need = statusLine.scrollWidth;
    if (need > room && room > 0) {
      const size = parseFloat(getComputedStyle(statusLine).fontSize);
      const fitted = Math.floor((size * room) / need * 10) / 10;
      statusLine.style.fontSize = `${Math.max(8, fitted)}px`;
      if (fitted < 8) statusLine.classList.add("wrapped");
    }
  }
  // The items (separated by two spaces) each kept whole, so that a wrapped line breaks between
  // them only; the text reads as it came.
  function statusItems(text) {
    const parts = [];
    text.split("  ").forEach((item, i) => {
      if (i > 0) parts.push("  ");
      const span = document.createElement("span");
      span.className = "item";
      span.textContent = item;
      parts.push(span);
    });
    return parts;
  }

  // ---- what the program calls (Module.hatPage) ----
  let glass = null;
  const page = {
    init(width, height, gx, gy, gw, zoom) {
      canvas.width = width;
      canvas.height = height;
      glass = { x: gx, y: gy, side: gw, zoom };
      window.hatGlass = glass;
    },
    key(index, x, y, w, h) {
      (window.hatKeys = window.hatKeys || [])[index] = { x, y, w, h };
    },
    fill(x, y, w, h, colour) {
      context.fillStyle = "#" + colour.toString(16).padStart(6, "0");
      context.fillRect(x, y, w, h);
    },
    put(image, x, y) {
      context.putImageData(image, x, y);
      if (glass && x <= glass.x && y <= glass.y && x + image.width >= glass.x + glass.side) {
        seen.glassDrawnMs = performance.now();
      }
    },
    status(text, recording, frames) {
      if (frames > 0 && seen.firstFrameMs === null) seen.firstFrameMs = performance.now();
      statusText.replaceChildren(...statusItems(text));
      statusRecording.textContent = recording;
      recordButton.classList.toggle("on", recording !== "");
      recordButton.textContent = recording ? "Stop and save" : "Record";
      fitStatus();
    },
    narrow: () => narrowQuery.matches,
    nextEvent: () => events.shift(),
    hidden: () => document.hidden,
    download(path, name, type) {
      const data = Module.FS.readFile(path);
      Module.FS.unlink(path);
      seen.downloads.push({ name, type, data });
      const url = URL.createObjectURL(new Blob([data], { type }));
      const a = document.createElement("a");
      a.href = url;
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
    },
    message(text) {
      $("message").textContent = text;
    },
  };

  // ---- the program ----
  const Module = {
    hatPage: page,
    hatClockMs: clockMs,
    stdout: lineStream(""),
    stderr: lineStream("err"),
    preRun: [
      (m) => {
        m.FS.writeFile("/fruits24.bmp", picture);
        m.FS.mkdirTree("/run/lock"); // where the program takes the board's lock
        m.ENV.HAT_DISPLAY = "page";
        m.ENV.HAT_BOARD = boardKind;
      },
    ],
    onExit: (status) => {
      seen.exitStatus = status;
      $("message").textContent = `The program ended (status ${status}). Restart runs it again.`;
    },
    onAbort: (what) => {
      $("message").textContent = `The program stopped: ${what}`;
    },
  };
  let picture = null;
  function fail(what) {
    statusText.textContent = "";
    $("message").textContent = what;
  }
  fetch("fruits24.bmp")
    .then((r) => {
      if (!r.ok) throw new Error(`fruits24.bmp: ${r.status} ${r.statusText}`);
      return r.arrayBuffer();
    })
    .then((bytes) => {
      picture = new Uint8Array(bytes);
      const script = document.createElement("script");
      script.src = `hat_demo_${program}.js`;
      script.onload = () => window[`hat_demo_${program}`](Module).catch((e) => fail(`${e}`));
      script.onerror = () => fail(`cannot load hat_demo_${program}.js`);
      document.body.appendChild(script);
    })
    .catch((e) => fail(`cannot load the picture: ${e.message}`));
})();
