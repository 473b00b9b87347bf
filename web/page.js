// The page around the WebAssembly program (platform/web/page.cpp): it sizes the canvas to the
// viewport in device pixels, puts the rectangles the program draws on it, hands keys to the
// program's keyboard and restarts the program after it ended. Around the picture: a line of
// what the keys do, shown at load and on F1; a bar of buttons shown while the pointer moves;
// on a screen without a keyboard, the program's keys as buttons. Nothing here paces the
// program: its own pauses do.
"use strict";
var Module = (function () {
  const $ = (id) => document.getElementById(id);
  const canvas = $("screen");
  const context = canvas.getContext("2d", { alpha: false });
  const ended = $("ended"), hint = $("hint"), bar = $("bar"), buttons = $("buttons"), pad = $("pad");
  const modifierKeys = ["Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "CapsLock", "NumLock"];
  // The program's twelve keys: for each channel, faster, slower, brighter, dimmer.
  const actions = ["faster", "slower", "brighter", "dimmer"];
  const channels = [["red", "qarf"], ["green", "wstg"], ["blue", "edyh"]];
  const hintMs = 8000, barMs = 3000;
  // A held on-screen key repeats as the PC keyboard's typematic does by default.
  const repeatDelayMs = 500, repeatPeriodMs = 1000 / 10.9;
  // What web_key answers (WebKey::Action in platform/web/keys.h).
  const BROWSER = 0, TYPE = 2, FULLSCREEN = 3, BREAK = 4, PAUSE = 5;
  let running = false, restart = null;
  let picture = null;        // where the picture lies on the canvas: [x, y, w, h], device pixels
  let hintTimer = 0, barTimer = 0;
  let held = false;          // the PC's Pause holds the program
  let keyboardSeen = false;  // a key was pressed: the device has a keyboard
  let pointerAt = null;      // the mouse's latest position, to tell real moves from replays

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

  function refit() {
    if (fit()) {
      if (running) Module._web_redraw();
      else context.fillRect(0, 0, canvas.width, canvas.height);
    }
    placeHint();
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

  // Gives the program a key as a keydown would: returns what became of it.
  function typeKey(code, key, modifiers) {
    // A plain call, not ccall: that would take the sleeping program for a call in progress.
    const text = Module._web_key_text();
    Module.stringToUTF8(code, text, 64);
    Module.stringToUTF8(key, text + 64, 64);
    const action = Module._web_key(text, text + 64, modifiers);
    if (action === TYPE || action === BREAK || action === PAUSE) {
      page.keys++;
      if (code !== "F1") hideHint();
    }
    return action;
  }

  // The key at `code` is up: the program tells a held key's repeats from presses by it.
  function releaseKey(code) {
    const text = Module._web_key_text();
    Module.stringToUTF8(code, text, 64);
    Module._web_key_up(text);
  }

  // Saving: files named as the window names its screenshots, in local time.
  function fileName(extension) {
    const d = new Date(), two = (n) => String(n).padStart(2, "0");
    return `ringflow-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-` +
           `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.${extension}`;
  }

  function download(name, blob) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // The picture as it is shown, without the bars, at the canvas's size.
  function savePicture() {
    if (!picture) return;
    const [x, y, w, h] = picture;
    const out = document.createElement("canvas");
    out.width = w;
    out.height = h;
    out.getContext("2d").drawImage(canvas, x, y, w, h, 0, 0, w, h);
    out.toBlob((blob) => download(fileName("png"), blob), "image/png");
  }

  // The run so far (its last ten minutes at most), written by the program's GIF writer.
  function saveGif() {
    const text = Module._web_key_text();
    Module.stringToUTF8(fileName("gif"), text, 64);
    Module._web_save_gif(text);
  }

  // The run file: the seed and every key the program took, for ringflow-record --replay.
  function saveRun() {
    const text = Module._web_key_text();
    Module.stringToUTF8(fileName("run"), text, 64);
    Module._web_save_run(text);
  }

  // --- What the keys do ---------------------------------------------------------------------

  function buildHint() {
    const table = document.createElement("table");
    const head = table.createTHead().insertRow();
    head.appendChild(document.createElement("td"));
    for (const action of actions) {
      const th = document.createElement("th");
      th.scope = "col";
      th.textContent = action;
      head.appendChild(th);
    }
    const body = table.createTBody();
    for (const [name, keys] of channels) {
      const row = body.insertRow();
      const th = document.createElement("th");
      th.scope = "row";
      th.className = name;
      th.textContent = name;
      row.appendChild(th);
      for (const key of keys) row.insertCell().innerHTML = `<kbd>${key}</kbd>`;
    }
    hint.append(table, document.createElement("p"));
  }

  // A screen without a keyboard, as far as the page can tell: touched and no key pressed, or,
  // before either, a screen that can only be touched (a phone's or a tablet's).
  function touchScreen() {
    if (document.body.classList.contains("touch")) return true;
    return !keyboardSeen && matchMedia("(hover: none) and (pointer: coarse)").matches;
  }

  function showHint() {
    hint.lastChild.innerHTML = touchScreen()
      ? "Tap the screen for these keys"
      : "<kbd>Esc</kbd> ends · <kbd>Alt</kbd>+<kbd>Enter</kbd> fullscreen · <kbd>F1</kbd> these keys";
    hint.classList.remove("faded");
    placeHint();
    clearTimeout(hintTimer);
    hintTimer = setTimeout(hideHint, hintMs);
  }

  function hideHint() {
    clearTimeout(hintTimer);
    if (!held) hint.classList.add("faded");
  }

  // While Pause holds the program, the hint's place says so (and the button goes on).
  function showHeld(on) {
    held = on;
    const pause = $("pause");
    pause.textContent = on ? "Go on" : "Pause";
    pause.setAttribute("aria-pressed", String(on));
    hint.classList.toggle("paused", on);
    if (on) {
      clearTimeout(hintTimer);
      hint.lastChild.innerHTML = "Paused: a key goes on";
      hint.classList.remove("faded");
      placeHint();
    } else {
      hint.classList.add("faded");
    }
  }

  // The parts of `area` outside `block` (all of it when they do not meet).
  function outside(area, block) {
    if (block.l >= area.r || block.r <= area.l || block.t >= area.b || block.b <= area.t) return [area];
    return [{ ...area, b: Math.min(area.b, block.t) }, { ...area, t: Math.max(area.t, block.b) },
            { ...area, r: Math.min(area.r, block.l) }, { ...area, l: Math.max(area.l, block.r) }]
      .filter((a) => a.r > a.l && a.b > a.t);
  }

  // Puts the hint in the largest free place around the rings (below them first), clear of the
  // bar, shrunk if it must be to fit.
  function placeHint() {
    if (!picture) return;
    const box = canvas.getBoundingClientRect(), ratio = window.devicePixelRatio || 1;
    const x = box.left + picture[0] / ratio, y = box.top + picture[1] / ratio;
    const w = picture[2] / ratio, h = picture[3] / ratio;
    // The rings cover picture columns 91 to 229 and rows 31 to 169; a pixel more each way.
    const rings = { l: x + w * 90 / 320, t: y + h * 30 / 200, r: x + w * 231 / 320, b: y + h * 171 / 200 };
    const vw = innerWidth, vh = innerHeight;
    let free = [{ l: 0, t: rings.b, r: vw, b: vh }, { l: 0, t: 0, r: vw, b: rings.t },
                { l: 0, t: 0, r: rings.l, b: vh }, { l: rings.r, t: 0, r: vw, b: vh }];
    if (!bar.classList.contains("faded")) {
      for (const part of [buttons, pad]) {
        if (part.hidden) continue;
        const r = part.getBoundingClientRect();
        const block = { l: r.left - 4, t: r.top - 4, r: r.right + 4, b: r.bottom + 4 };
        free = free.flatMap((area) => outside(area, block));
      }
    }
    hint.style.transform = "none";
    const hw = hint.offsetWidth, hh = hint.offsetHeight;
    // The first place in that order that takes it at nearly the largest size any does.
    const fits = free.map((area) => Math.min(1, (area.r - area.l - 8) / hw, (area.b - area.t - 8) / hh));
    const most = Math.max(0, ...fits);
    const i = fits.findIndex((s) => s > 0 && s >= most * 0.85);
    const best = free[i], scale = fits[i];
    if (!best) {
      hint.style.transform = "scale(0)";
      return;
    }
    const left = best.l + (best.r - best.l - hw * scale) / 2;
    const top = best.t + (best.b - best.t - hh * scale) / 2;
    hint.style.transform = `translate(${left}px, ${top}px) scale(${scale})`;
  }

  // --- The control bar ----------------------------------------------------------------------

  function showBar() {
    const wasFaded = bar.classList.contains("faded");
    bar.classList.remove("faded");
    clearTimeout(barTimer);
    barTimer = setTimeout(hideBar, barMs);
    if (wasFaded) placeHint();
  }

  // After three still seconds; a button holding the keyboard's focus keeps it up.
  function hideBar() {
    if (bar.contains(document.activeElement)) {
      barTimer = setTimeout(hideBar, barMs);
      return;
    }
    bar.classList.add("faded");
    placeHint();
  }

  // A button's action, by click, tap or keyboard; a pointer's click gives the keyboard's focus
  // back to the picture, so the bar can fade.
  function onButton(button, action) {
    button.addEventListener("click", (event) => {
      event.stopPropagation(); // not a click that restarts the program
      action();
      showBar();
      if (event.detail > 0) canvas.focus();
    });
  }

  // --- The keys on the screen ---------------------------------------------------------------

  function buildPad() {
    for (const [name, keys] of channels) {
      [...keys].forEach((key, i) => {
        padKey(`${key}: ${name} ${actions[i]}`, key, `${name} ${actions[i]}`, `Key${key.toUpperCase()}`, key, true)
          .classList.add(name);
      });
    }
    padKey("Esc: end", "Esc", "end", "Escape", "Escape", false).classList.add("escape");
  }

  function padKey(label, shown, what, code, key, repeats) {
    const button = document.createElement("button");
    button.type = "button";
    button.setAttribute("aria-label", label);
    button.innerHTML = `<b></b><span></span>`;
    button.firstChild.textContent = shown;
    button.lastChild.textContent = what;
    let delay = 0, repeat = 0;
    const stop = () => {
      clearTimeout(delay);
      clearInterval(repeat);
      if (button.classList.contains("held")) releaseKey(code);
      button.classList.remove("held");
    };
    button.addEventListener("pointerdown", (event) => {
      event.preventDefault(); // neither focus nor the mouse events that would follow
      showBar();
      if (!running) {
        start();
        return;
      }
      stop();
      button.setPointerCapture(event.pointerId);
      button.classList.add("held");
      typeKey(code, key, 0);
      if (repeats) delay = setTimeout(() => { repeat = setInterval(() => typeKey(code, key, 0), repeatPeriodMs); }, repeatDelayMs);
    });
    for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) button.addEventListener(type, stop);
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      if (event.detail === 0 && !running) start();
      if (event.detail === 0 && running) { // Enter or Space on it
        typeKey(code, key, 0);
        releaseKey(code);
      }
    });
    button.addEventListener("contextmenu", (event) => event.preventDefault());
    pad.appendChild(button);
    return button;
  }

  // Touch without a key pressed yet: the bar holds the program's keys.
  function setTouch(on) {
    if (on === document.body.classList.contains("touch")) return;
    document.body.classList.toggle("touch", on);
    pad.hidden = !on;
    refit();
  }

  const page = {
    canvas: canvas,
    frames: 0,          // the PC's frames so far in this run, as the recorder counts them
    keys: 0,            // keys given to the program, from the keyboard or the screen
    lastPresent: 0,     // performance.now() at the latest present
    lastRect: null,     // the latest rectangle put on the canvas: [x0, y0, x1, y1]
    get picture() { return picture; },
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
      showHeld(false);
      context.fillStyle = "#000";
      context.fillRect(0, 0, canvas.width, canvas.height);
      ended.hidden = false;
    },
    // The canvas's copy in the program's memory, at the PC's frame `frames`; only the rectangle
    // [x0, x1) x [y0, y1) changed. A present between frames (a burst of keys, a resize) shows
    // the same frame.
    present(memory, pixels, x0, y0, x1, y1, frames) {
      page.frames = frames;
      page.lastPresent = performance.now();
      if (x0 >= x1 || y0 >= y1) return;
      page.lastRect = [x0, y0, x1, y1];
      const bytes = new Uint8ClampedArray(memory, pixels, canvas.width * canvas.height * 4);
      context.putImageData(new ImageData(bytes, canvas.width, canvas.height), 0, 0, x0, y0, x1 - x0, y1 - y0);
    },
    // Where the picture lies on the canvas after a layout, in device pixels.
    layout(x, y, w, h) {
      picture = [x, y, w, h];
      placeHint();
    },
    // A file the program made, handed to the browser to save.
    download(name, type, bytes) {
      download(name, new Blob([bytes], { type: type }));
    },
    // Pause's hold began or ended.
    held(on) { showHeld(on); },
    // Resolves when the user asks for the program again.
    ended() {
      return new Promise((resolve) => { restart = resolve; });
    },
  };

  buildHint();
  buildPad();
  onButton($("help"), showHint);
  onButton($("pause"), () => { if (running) Module._web_pause(); });
  onButton($("fullscreen"), toggleFullscreen);
  onButton($("save-picture"), savePicture);
  onButton($("save-gif"), saveGif);
  onButton($("save-run"), saveRun);

  window.addEventListener("resize", refit);
  window.addEventListener("keydown", (event) => {
    if (modifierKeys.includes(event.key) && !running) return;
    if (!keyboardSeen) {
      keyboardSeen = true;
      setTouch(false);
    }
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
    // Tab moves between the page's buttons; Enter and Space work the one that has the focus.
    if (event.key === "Tab" && plain) {
      showBar();
      return;
    }
    if ((event.key === "Enter" || event.key === " ") && plain && !event.shiftKey &&
        document.activeElement instanceof HTMLButtonElement) {
      showBar();
      return;
    }
    const modifiers = (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
                      (event.metaKey ? 8 : 0) | (event.getModifierState("AltGraph") ? 16 : 0);
    if (event.code === "Pause" && event.repeat) {  // a held Pause is one press
      event.preventDefault();
      return;
    }
    const action = typeKey(event.code, event.key, modifiers);
    if (action === BROWSER) return;
    event.preventDefault();
    if (event.code === "F1" && !modifiers) showHint(); // and the program has it too, as a key
    if (action === FULLSCREEN) {
      if (!event.repeat) toggleFullscreen();
    } else if (!running && !event.repeat) {
      start();
    }
  });
  window.addEventListener("keyup", (event) => releaseKey(event.code));
  window.addEventListener("blur", () => Module._web_keys_up());
  // After the program ended, a click anywhere starts it again.
  document.addEventListener("click", () => {
    canvas.focus();
    start();
  });
  canvas.addEventListener("dblclick", () => { if (running) toggleFullscreen(); });
  document.addEventListener("pointermove", (event) => {
    if (event.pointerType !== "mouse" && event.pointerType !== "pen") return;
    // Browsers also send a move when what lies under a still pointer changes.
    if (pointerAt && pointerAt[0] === event.clientX && pointerAt[1] === event.clientY) return;
    pointerAt = [event.clientX, event.clientY];
    showBar();
  });
  document.addEventListener("pointerdown", (event) => {
    if (event.pointerType === "touch" && !keyboardSeen) setTouch(true);
    showBar();
  });
  window.addEventListener("load", () => canvas.focus());
  canvas.focus();
  showHint();

  return { page: page, canvas: canvas };
})();
