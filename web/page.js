// The page around the WebAssembly program (platform/web/page.cpp): it sizes the canvas to the
// viewport in device pixels, puts the rectangles the program draws on it, hands keys to the
// program's keyboard and restarts the program after it ended. Nothing here runs on a timer:
// the program's own pauses pace everything.
"use strict";
var Module = (function () {
  const canvas = document.getElementById("screen");
  const context = canvas.getContext("2d", { alpha: false });
  const ended = document.getElementById("ended");
  const modifierKeys = ["Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "CapsLock", "NumLock"];
  let running = false, restart = null;

  // ?seed=N: the calendar second the program sees at its start, as --seed does; -1: none.
  function seed() {
    const value = new URLSearchParams(location.search).get("seed");
    if (value === null || !/^[0-9]{1,10}$/.test(value) || Number(value) > 4294967295) {
      if (value !== null) console.warn(`ringflow: ?seed=${value} is not a whole number from 0 to 4294967295`);
      return -1;
    }
    return Number(value);
  }

  function fit() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width === width && canvas.height === height) return false;
    canvas.width = width;
    canvas.height = height;
    return true;
  }

  function toggleFullscreen() {
    const done = document.fullscreenElement ? document.exitFullscreen()
                                            : document.documentElement.requestFullscreen();
    if (done) done.catch(() => {}); // refused (no user gesture): the page stays as it is
  }

  function start() {
    if (!restart) return;
    const go = restart;
    restart = null;
    go();
  }

  const page = {
    canvas: canvas,
    frames: 0,          // presents so far in this run, as the recorder counts frames
    lastPresent: 0,     // performance.now() at the latest present
    lastRect: null,     // the latest rectangle put on the canvas: [x0, y0, x1, y1]
    seed: seed,
    fit: fit,
    open() {
      ended.hidden = true;
      running = true;
      page.frames = 0;
      fit();
    },
    close() {
      running = false;
      context.fillStyle = "#000";
      context.fillRect(0, 0, canvas.width, canvas.height);
      ended.hidden = false;
    },
    // The canvas's copy in the program's memory; only the rectangle [x0, x1) x [y0, y1) changed.
    present(memory, pixels, x0, y0, x1, y1) {
      page.frames++;
      page.lastPresent = performance.now();
      if (x0 >= x1 || y0 >= y1) return;
      page.lastRect = [x0, y0, x1, y1];
      const bytes = new Uint8ClampedArray(memory, pixels, canvas.width * canvas.height * 4);
      context.putImageData(new ImageData(bytes, canvas.width, canvas.height), 0, 0, x0, y0, x1 - x0, y1 - y0);
    },
    // Resolves when the user asks for the program again.
    ended() {
      return new Promise((resolve) => { restart = resolve; });
    },
  };

  window.addEventListener("resize", () => {
    if (fit()) {
      if (running) Module._web_redraw();
      else context.fillRect(0, 0, canvas.width, canvas.height);
    }
  });
  window.addEventListener("keydown", (event) => {
    if (modifierKeys.includes(event.key) && !running) return;
    const modifiers = (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
                      (event.metaKey ? 8 : 0) | (event.getModifierState("AltGraph") ? 16 : 0);
    // A plain call, not ccall: that would take the sleeping program for a call in progress.
    const text = Module._web_key_text();
    Module.stringToUTF8(event.code, text, 64);
    Module.stringToUTF8(event.key, text + 64, 64);
    const action = Module._web_key(text, text + 64, modifiers);
    if (action === 0) return; // the browser's
    event.preventDefault();
    if (action === 3) {
      if (!event.repeat) toggleFullscreen();
    } else if (!running && !event.repeat) {
      start();
    }
  });
  canvas.addEventListener("click", () => { canvas.focus(); start(); });
  canvas.addEventListener("dblclick", () => { if (running) toggleFullscreen(); });
  window.addEventListener("load", () => canvas.focus());
  canvas.focus();

  return { page: page, canvas: canvas };
})();
