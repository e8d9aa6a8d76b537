#!/usr/bin/env python3
"""The site in a real browser: Debian's Chromium, headless, driven through the DevTools protocol.

Serves the built site from 127.0.0.1, opens the page for one program and board, and checks what
a visitor meets: each scene's glass on the canvas equal to its golden frame lit by the program's
backlight; the key test answering a key typed on the keyboard (1: K1) and a mouse press on the
drawn K2 with the lines "K1 Press" and "K2 Press" and each box green while held; a finger on K3
at a phone's width; the screenshot and record buttons giving a PNG and a lossless WebP of the
glass; a hidden page that stops using the CPU and holds the HAT's clock; Restart; and no request
to any other host. Prints the figures it measured (time to the first frame, key-to-glass
latency, the page's CPU) on standard output.

usage: browser_test.py SITE GOLDEN_DIR PROGRAM BOARD BACKLIGHT [CHROMIUM]
(BACKLIGHT: the program's backlight duty in percent, 90 for lgpio's PWM, 80 for wiringPi's)
"""
import base64
import functools
import http.server
import io
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

import websocket
from PIL import Image

BACKLIGHT = 90  # the program's backlight duty, in percent (set from the command line)
# The page as a visitor saw it at each width checked: (file name, PNG bytes). Written into the
# test's working directory when the test fails (and with KEEP_TEST_FILES always), to be looked at.
SCREENSHOTS = []
SHOT_PREFIX = "browser"


def keep_screenshots():
    for name, data in SCREENSHOTS:
        path = os.path.join(os.getcwd(), f"{SHOT_PREFIX}-{name}")
        with open(path, "wb") as f:
            f.write(data)
        print(f"screenshot kept: {path}", flush=True)


def fail(message):
    print(f"FAIL: {message}", flush=True)
    keep_screenshots()
    sys.exit(1)


def lit(rgb):
    """The glass as a person sees it: each channel x duty / 100, rounded."""
    return bytes((c * BACKLIGHT + 50) // 100 for c in rgb)


def golden(directory, name):
    with Image.open(os.path.join(directory, name)) as im:
        return lit(im.convert("RGB").tobytes())


class Site:
    """The site folder on 127.0.0.1, on a free port; every path asked for is kept."""

    def __init__(self, folder):
        self.requests = []
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def log_message(self, *args):
                site.requests.append(self.path)

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


class Browser:
    """Headless Chromium with a new empty profile, and one DevTools connection to it."""

    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="hat-chromium-")
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={self.profile}",
                "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while True:
            if os.path.exists(port_file):
                lines = open(port_file).read().split()
                if len(lines) >= 2:
                    break
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                fail("Chromium did not start its DevTools endpoint")
            time.sleep(0.1)
        self.ws = websocket.create_connection(f"ws://127.0.0.1:{lines[0]}{lines[1]}",
                                              suppress_origin=True, timeout=60)
        self.next_id = 0
        self.events = []
        self.tolerate = False  # a failed call returns None instead of failing the test

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    if self.tolerate:
                        return None
                    fail(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    def __init__(self, browser, url):
        self.browser = browser
        self.target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = browser.call("Target.attachToTarget", targetId=self.target,
                                    flatten=True)["sessionId"]
        self.call("Network.enable")
        self.call("Performance.enable")
        self.call("Page.enable")
        self.call("Emulation.setDeviceMetricsOverride", width=1024, height=900,
                  deviceScaleFactor=1, mobile=False)
        self.call("Page.navigate", url=url)

    def call(self, method, **params):
        return self.browser.call(method, self.session, **params)

    def js(self, expression, tolerate=False):
        """The expression's value; with `tolerate`, None where it fails (a page loading)."""
        self.browser.tolerate = tolerate
        try:
            result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                               awaitPromise=True)
        finally:
            self.browser.tolerate = False
        if result is None or "exceptionDetails" in result:
            if tolerate:
                return None
            fail(f"{expression[:60]}...: {result and result['exceptionDetails']}")
        return result["result"].get("value")

    def output(self):
        return self.js("document.getElementById('output').textContent") or ""

    def glass(self):
        """The canvas's glass, one RGB triple per glass pixel; None before the page drew it, or
        when a zoomed pixel's square is not one colour (smoothing)."""
        value = self.js("""(() => {
          const g = window.hatGlass;
          if (!g) return null;
          const d = document.getElementById('board').getContext('2d')
                      .getImageData(g.x, g.y, g.side, g.side).data;
          const n = g.side / g.zoom, out = new Uint8Array(n * n * 3);
          for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) {
            const at = (i, j) => ((y * g.zoom + j) * g.side + x * g.zoom + i) * 4;
            const p = at(0, 0);
            for (let j = 0; j < g.zoom; j++) for (let i = 0; i < g.zoom; i++)
              for (let c = 0; c < 3; c++) if (d[at(i, j) + c] !== d[p + c]) return 'smoothed';
            out.set([d[p], d[p + 1], d[p + 2]], (y * n + x) * 3);
          }
          let s = '';
          for (const b of out) s += String.fromCharCode(b);
          return btoa(s);
        })()""")
        if value == "smoothed":
            fail("a glass pixel's square on the canvas is not one colour")
        return base64.b64decode(value) if value else None

    def wait(self, what, test, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = test()
            if value:
                return value
            time.sleep(0.05)
        fail(f"timed out waiting for {what}; the page's output:\n{self.output()}")

    def task_seconds(self):
        metrics = self.call("Performance.getMetrics")["metrics"]
        return {m["name"]: m["value"] for m in metrics}["TaskDuration"]

    def cpu(self, seconds):
        """The page's main-thread busy time over `seconds` of wall time, as a fraction."""
        busy, start = self.task_seconds(), time.monotonic()
        time.sleep(seconds)
        return (self.task_seconds() - busy) / (time.monotonic() - start)

    def hat_clock(self):
        status = self.js("document.getElementById('status').textContent")
        return float(status.split("HAT ")[1].split(" s")[0])

    def client_point(self, element_js, rect_js):
        """The page's coordinates of the centre of a rectangle in the canvas's picture."""
        return self.js(f"""(() => {{
          const c = {element_js}, r = c.getBoundingClientRect(), k = {rect_js};
          return [r.left + (k.x + k.w / 2) * r.width / c.width,
                  r.top + (k.y + k.h / 2) * r.height / c.height];
        }})()""")

    def click_button(self, button_id):
        x, y = self.js(f"""(() => {{
          const r = document.getElementById('{button_id}').getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      buttons=1 if kind == "mousePressed" else 0, clickCount=1)

    def download(self, count):
        self.wait(f"download {count}", lambda: self.js("hatSeen.downloads.length") >= count)
        return self.js(f"""(() => {{
          const d = hatSeen.downloads[{count - 1}];
          let s = '';
          for (const b of d.data) s += String.fromCharCode(b);
          return {{name: d.name, type: d.type, data: btoa(s)}};
        }})()""")


def check_layout(page, width, height, phone):
    """The page at `width` x `height` CSS pixels (a phone's, touch and all, or a desktop's): the
    picture within the width, its shape (tall on the phone, the keys below the glass), every
    drawn key at least 44 CSS pixels on the phone, the status one line right below the picture,
    and nothing wider than the page. A screenshot of it is kept for a failure."""
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
              deviceScaleFactor=2 if phone else 1, mobile=phone)
    page.call("Emulation.setTouchEmulationEnabled", enabled=phone, maxTouchPoints=2)
    tall = "(() => { const c = document.getElementById('board'); return c.height > c.width; })()"
    page.wait(f"the picture's {'tall' if phone else 'wide'} shape at {width} px",
              lambda: page.js(tall) == phone)
    page.wait(f"the picture to fit {width} px", lambda: page.js(
        f"document.getElementById('board').getBoundingClientRect().right <= {width}"))
    time.sleep(0.3)  # a refresh or two
    shot = page.call("Page.captureScreenshot", format="png")
    SCREENSHOTS.append((f"{width}x{height}.png", base64.b64decode(shot["data"])))
    layout = page.js("""(() => {
      const c = document.getElementById('board'), r = c.getBoundingClientRect();
      const s = document.getElementById('status'), sr = s.getBoundingClientRect();
      const scale = r.width / c.width;
      const keys = window.hatKeys.map(k => [k.w * scale, k.h * scale]);
      const line = parseFloat(getComputedStyle(s).lineHeight) ||
                   1.2 * parseFloat(getComputedStyle(s).fontSize);
      return {keys, canvasBottom: r.bottom, statusTop: sr.top, statusHeight: sr.height, line,
              statusFits: s.scrollWidth <= s.clientWidth + 1, text: s.textContent,
              fontSize: parseFloat(getComputedStyle(s).fontSize),
              pageWidth: document.documentElement.scrollWidth};
    })()""")
    where = f"at {width} x {height}"
    if phone:
        small = [i for i, (w, h) in enumerate(layout["keys"]) if min(w, h) < 44]
        if small:
            fail(f"keys {small} smaller than 44 CSS px {where}: {layout['keys']}")
    if layout["statusTop"] < layout["canvasBottom"] - 1 or \
            layout["statusTop"] > layout["canvasBottom"] + 40:
        fail(f"the status is not right below the picture {where}: {layout}")
    if not layout["statusFits"] or layout["statusHeight"] > 1.6 * layout["line"]:
        fail(f"the status is not one line {where}: {layout}")
    if layout["fontSize"] < 8:
        fail(f"the status's letters are too small to read {where}: {layout}")
    if layout["pageWidth"] > width:
        fail(f"the page is {layout['pageWidth']} px wide {where}")
    # The key test's frames are whole ones at 8 MHz: 32768 bytes in 128 rows and the window's
    # 11 bytes, 33057 us on the wire.
    if "1 frames" in layout["text"] or not layout["text"].startswith("HAT ") or \
            "  wire 33.1 ms  " not in layout["text"]:
        fail(f"the status reads {layout['text']!r} {where}")


def check_status_wraps(page, width, height):
    """On a page too narrow for the status in 8 px letters (an old phone's 320 CSS pixels), the
    status wraps between its items, each whole on its line, its letters still 8 px or more, and
    reads as on a wide page."""
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
              deviceScaleFactor=2, mobile=True)
    page.wait(f"the picture to fit {width} px", lambda: page.js(
        f"document.getElementById('board').getBoundingClientRect().right <= {width}"))
    time.sleep(0.3)  # a refresh or two
    # The whole page: the status is below a small phone's screen.
    shot = page.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
    SCREENSHOTS.append((f"{width}x{height}.png", base64.b64decode(shot["data"])))
    status = page.js("""(() => {
      const s = document.getElementById('status');
      const items = [...s.querySelectorAll('.item')].map(
          i => ({text: i.textContent, rects: i.getClientRects().length}));
      return {items, text: s.textContent, fits: s.scrollWidth <= s.clientWidth + 1,
              height: s.getBoundingClientRect().height,
              line: parseFloat(getComputedStyle(s).lineHeight) ||
                    1.2 * parseFloat(getComputedStyle(s).fontSize),
              fontSize: parseFloat(getComputedStyle(s).fontSize),
              pageWidth: document.documentElement.scrollWidth};
    })()""")
    where = f"at {width} x {height}: {status}"
    if status["fontSize"] < 8 or not status["fits"] or status["pageWidth"] > width:
        fail(f"the status does not fit in letters of 8 px or more {where}")
    if status["height"] < 1.6 * status["line"]:
        fail(f"the status is not wrapped {where}")
    split = [i["text"] for i in status["items"] if i["rects"] != 1]
    if split or len(status["items"]) < 5:
        fail(f"the status's items {split} are split across lines {where}")
    if "  ".join(i["text"] for i in status["items"]) != status["text"] or \
            "  wire 33.1 ms  " not in status["text"]:
        fail(f"the status reads {status['text']!r} {where}")


def changed(a, b):
    """The glass pixels (x, y) where a and b differ, with a's colour."""
    out = {}
    for i in range(0, len(a), 3):
        if a[i:i + 3] != b[i:i + 3]:
            out[((i // 3) % 128, (i // 3) // 128)] = a[i:i + 3]
    return out


def main():
    global BACKLIGHT, SHOT_PREFIX
    if len(sys.argv) < 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    site_dir, golden_dir, program, board = sys.argv[1:5]
    SHOT_PREFIX = f"browser-{program}-{board}"
    BACKLIGHT = int(sys.argv[5])
    chromium = sys.argv[6] if len(sys.argv) > 6 else "chromium"
    frames = {name: golden(golden_dir, f"{name}.png")
              for name in ("drawing-scene", "picture-scene", "key-diagram", "key-held")}
    green = lit(bytes([0, 255, 0]))

    site = Site(site_dir)
    browser = Browser(chromium)
    try:
        base = f"http://127.0.0.1:{site.port}/"
        page = Page(browser, f"{base}index.html?program={program}&board={board}")
        # The downloads are checked in the page; none is saved.
        browser.call("Browser.setDownloadBehavior", behavior="deny")

        # The scenes, in order, each drawn exactly.
        shown = {}
        for name in ("drawing-scene", "picture-scene", "key-diagram"):
            page.wait(f"the {name} on the canvas", lambda: page.glass() == frames[name])
            shown[name] = time.monotonic()
        first_frame_ms = page.js("hatSeen.firstFrameMs")
        out = page.output()
        # The banner decoded from GB2312; the lgpio program's board detection as on the board.
        lines = ["draw chinese:\u793a\u4f8b\u6587\u5b57", "Key Task"]
        if program == "lgpio":
            lines.append("open pi 5 gpiochip" if board == "pi5" else "open pi gpiochip")
        for line in lines:
            if line not in out.splitlines():
                fail(f"no line {line!r} in the page's output:\n{out}")
        if "\r" in out:
            fail("a carriage return shown in the page's output")

        # K1 from the keyboard: the line, the box green while held, black again after.
        page.js("window.hatKeyAt = null; document.addEventListener('keydown', "
                "e => { if (e.key === '1') hatKeyAt = performance.now(); }, true); 0")
        key = dict(key="1", code="Digit1", text="1", windowsVirtualKeyCode=49,
                   nativeVirtualKeyCode=49)
        page.call("Input.dispatchKeyEvent", type="keyDown", **key)
        page.wait("K1 Press", lambda: "K1 Press" in page.output().splitlines())
        page.wait("K1's box green", lambda: page.glass() == frames["key-held"])
        latency_ms = page.js("hatSeen.glassDrawnMs - hatKeyAt")
        page.call("Input.dispatchKeyEvent", type="keyUp", key="1", code="Digit1",
                  windowsVirtualKeyCode=49, nativeVirtualKeyCode=49)
        page.wait("K1's box black again", lambda: page.glass() == frames["key-diagram"])

        # K2 by a mouse press on the drawn key: the line, the box (and nothing else) green.
        x, y = page.client_point("document.getElementById('board')", "hatKeys[1]")
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
        page.call("Input.dispatchMouseEvent", type="mousePressed", x=x, y=y, button="left",
                  buttons=1, clickCount=1)
        page.wait("K2 Press", lambda: "K2 Press" in page.output().splitlines())
        held = page.wait("K2's box green", lambda: (lambda g: g if g and g != frames[
            "key-diagram"] else None)(page.glass()))
        box = changed(held, frames["key-diagram"])
        k1_box = changed(frames["key-held"], frames["key-diagram"])
        if any(c != green for c in box.values()) or set(box) & set(k1_box):
            fail("the mouse press changed the glass elsewhere than in a green box beside K1's")
        page.call("Input.dispatchMouseEvent", type="mouseReleased", x=x, y=y, button="left",
                  buttons=0, clickCount=1)
        page.wait("K2's box black again", lambda: page.glass() == frames["key-diagram"])
        if page.output().count("Press") != 2:
            fail(f"not one line a press:\n{page.output()}")

        # A desktop's width, then a phone's: the picture in its tall shape, keys to touch, K3
        # pressed by a finger.
        check_layout(page, 1280, 900, phone=False)
        check_layout(page, 390, 844, phone=True)
        x, y = page.client_point("document.getElementById('board')", "hatKeys[2]")
        page.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        page.wait("K3 Press", lambda: "K3 Press" in page.output().splitlines())
        page.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
        page.wait("K3's box black again", lambda: page.glass() == frames["key-diagram"])
        check_status_wraps(page, 320, 568)
        page.call("Emulation.setTouchEmulationEnabled", enabled=False)
        page.call("Emulation.setDeviceMetricsOverride", width=1024, height=900,
                  deviceScaleFactor=1, mobile=False)
        page.wait("the picture's wide shape again", lambda: page.js(
            "(() => { const c = document.getElementById('board'); return c.height < c.width; })()"))

        # The screenshot: the glass as seen, a PNG.
        page.click_button("screenshot")
        shot = page.download(1)
        with Image.open(io.BytesIO(base64.b64decode(shot["data"]))) as im:
            if shot["type"] != "image/png" or im.format != "PNG" or \
                    im.convert("RGB").tobytes() != frames["key-diagram"]:
                fail(f"the screenshot {shot['name']} is not the lit glass as a PNG")

        # A recording with K1 held in it: a lossless WebP animation of the lit glass.
        page.click_button("record")
        page.wait("the recording to start", lambda: "REC " in page.js(
            "document.getElementById('status').textContent"))
        page.call("Input.dispatchKeyEvent", type="keyDown", **key)
        page.wait("K1's box green", lambda: page.glass() == frames["key-held"])
        page.call("Input.dispatchKeyEvent", type="keyUp", key="1", code="Digit1",
                  windowsVirtualKeyCode=49, nativeVirtualKeyCode=49)
        page.wait("K1's box black again", lambda: page.glass() == frames["key-diagram"])
        page.click_button("record")
        movie = page.download(2)
        pictures = []
        with Image.open(io.BytesIO(base64.b64decode(movie["data"]))) as im:
            if movie["type"] != "image/webp" or im.format != "WEBP":
                fail(f"the recording {movie['name']} is not a WebP")
            for i in range(getattr(im, "n_frames", 1)):
                im.seek(i)
                pictures.append(im.convert("RGB").tobytes())
        if pictures[0] != frames["key-diagram"] or frames["key-held"] not in pictures or \
                pictures[-1] != frames["key-diagram"]:
            fail(f"the recording's {len(pictures)} frames are not the key test with K1 held")

        # Idle in the key test (a figure to print, over 1.5 s), then hidden behind another tab:
        # the CPU and the HAT's clock over 3 s, long enough that the page's work as it is hidden
        # stays well under the 2 % allowed.
        cpu_visible = page.cpu(1.5)
        other = browser.call("Target.createTarget", url="about:blank")["targetId"]
        browser.call("Target.activateTarget", targetId=other)
        page.wait("the page hidden", lambda: page.js("document.visibilityState") == "hidden")
        clock = page.hat_clock()
        cpu_hidden = page.cpu(3.0)
        if page.hat_clock() != clock:
            fail("the HAT's clock ran on while the page was hidden")
        if cpu_hidden > 0.02:
            fail(f"the hidden page used {cpu_hidden:.1%} of a CPU")
        browser.call("Target.activateTarget", targetId=page.target)
        browser.call("Target.closeTarget", targetId=other)
        page.wait("the page visible", lambda: page.js("document.visibilityState") == "visible")
        page.wait("the HAT's clock running again", lambda: page.hat_clock() > clock + 0.5)

        # Restart: the program from its start, its output afresh.
        page.js("window.hatBeforeRestart = true")
        page.click_button("restart")
        page.wait("the page loaded again", lambda: page.js(
            "typeof hatSeen === 'object' && window.hatBeforeRestart === undefined",
            tolerate=True))
        page.wait("the drawing scene again", lambda: page.glass() == frames["drawing-scene"])
        if "Press" in page.output():
            fail("the output of the run before the restart is still shown")

        # Nothing but the site itself, from 127.0.0.1.
        for e in browser.events:
            if e["method"] == "Network.requestWillBeSent":
                url = e["params"]["request"]["url"]
                if not url.startswith(base) and not url.startswith(("data:", "blob:")):
                    fail(f"the page fetched {url}")

        print(f"{program} on {board}: first frame {first_frame_ms:.0f} ms after navigation; "
              f"key to glass {latency_ms:.1f} ms; CPU in the idle key test {cpu_visible:.1%} "
              f"visible, {cpu_hidden:.2%} hidden", flush=True)
        if os.environ.get("KEEP_TEST_FILES"):
            keep_screenshots()
    finally:
        browser.close()
        site.close()


if __name__ == "__main__":
    main()
