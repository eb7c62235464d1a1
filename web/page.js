// The page: files in, one list item each (preview, sizes, download link or
// the programs' error line), the conversions in a worker.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const list = $("list");
  const progress = $("progress");
  const summary = $("summary");
  const eightBit = $("eight-bit");
  const carry = $("carry");
  const drop = $("drop");
  const picker = $("files");

  const GIFPCX_OK = 0;
  const GIFPCX_WRITE_FAILED = 8;
  const GIFPCX_HEADER_WRITE_FAILED = 9;
  const GIFPCX_NO_IMAGE = 10;
  const GIFPCX_PCX_8BIT = 1;
  const TO_PCX = 0;
  const TO_GIF = 1;
  // Files this large show the progress line from the start; any other once
  // its conversion has taken this long.
  const LARGE_FILE = 256 * 1024;
  const PROGRESS_DELAY_MS = 150;
  const PREVIEW_MIN_SIDE = 96;

  const bytesText = (n) => `${new Intl.NumberFormat("en").format(n)} byte${n === 1 ? "" : "s"}`;

  // The programs' names: the name up to the last full stop (unless that is
  // its first character), upper-cased as ASCII, with the new extension.
  const upperAscii = (text) => text.replace(/[a-z]+/g, (s) => s.toUpperCase());
  function derivedName(name, extension) {
    const dot = name.lastIndexOf(".");
    return `${upperAscii(dot > 0 ? name.slice(0, dot) : name)}.${extension}`;
  }

  // By extension, else by the first byte; anything else goes to topcx,
  // which says what it is not.
  function directionOf(name, bytes) {
    const dot = name.lastIndexOf(".");
    const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
    if (extension === "gif") return TO_PCX;
    if (extension === "pcx") return TO_GIF;
    return bytes.length > 0 && bytes[0] === 0x0a ? TO_GIF : TO_PCX;
  }

  const workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));
  let worker = null;
  function startWorker() {
    worker = new Worker(workerUrl);
    worker.onmessage = (event) => receive(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      failAll(event.message || "The converter could not start");
    };
  }

  let entries = [];        // in the order of the list: the order of a run
  const waiting = new Map();  // id -> entry, sent and not yet answered
  let nextId = 1;
  let nextItem = 1;

  function send(entry) {
    entry.id = nextId++;
    entry.state = "waiting";
    entry.item.dataset.state = "waiting";
    entry.given = performance.now();
    delete entry.item.dataset.preview;
    waiting.set(entry.id, entry);
    // A copy goes, so that the list keeps its own for the next run.
    const bytes = entry.bytes.slice(0);
    worker.postMessage({
      type: "convert", id: entry.id, direction: entry.direction, bytes,
      flags: eightBit.checked ? GIFPCX_PCX_8BIT : 0, carry: carry.checked,
    }, [bytes]);
  }

  // A new run: what the files before carried is forgotten, and every file
  // in the list converts again in order.
  function convertAgain() {
    for (const entry of waiting.values()) entry.id = 0;
    waiting.clear();
    worker.postMessage({ type: "reset" });
    for (const entry of entries) send(entry);
    showSummary();
  }

  // --- Progress ------------------------------------------------------------
  let active = null;  // { entry, started, stage, timer }
  function startProgress(entry) {
    stopProgress();
    active = { entry, started: performance.now(), stage: `Reading ${entry.readingName}`, timer: 0 };
    const tick = () => {
      const elapsed = performance.now() - active.started;
      if (entry.bytes.byteLength >= LARGE_FILE || elapsed >= PROGRESS_DELAY_MS) {
        progress.hidden = false;
        entry.item.dataset.progressShown = "yes";
        progress.textContent = `${active.stage} (${(elapsed / 1000).toFixed(1)} s)`;
      }
    };
    tick();
    active.timer = setInterval(tick, 100);
  }
  function setStage(stage) {
    if (!active) return;
    active.stage = stage;
    if (!progress.hidden) progress.textContent = `${stage} (${((performance.now() - active.started) / 1000).toFixed(1)} s)`;
  }
  function stopProgress() {
    if (active) clearInterval(active.timer);
    active = null;
    progress.hidden = true;
    progress.textContent = "";
  }

  // --- Replies -------------------------------------------------------------
  // Converted and waiting for their preview: id -> entry.
  const previewing = new Map();

  function receive(message) {
    if (message.type === "preview" || (message.type === "stopped" && previewing.has(message.id))) {
      const entry = previewing.get(message.id);
      previewing.delete(message.id);
      if (entry && entry.id === message.id) {
        drawPreview(entry, message.preview);
        entry.item.dataset.preview = entry.canvas.hidden ? "none" : "shown";
      }
      if (message.type === "stopped") restartWorker();
      return;
    }
    const entry = waiting.get(message.id);
    if (!entry) return;  // an earlier run's
    if (message.type === "start") {
      startProgress(entry);
      return;
    }
    if (message.type === "stage") {
      if (message.writing) {
        setStage(`Writing ${entry.outputName}: Image size: ${message.width} x ${message.height}, ` +
                 `${message.colours} colours. Wait...`);
      } else {
        setStage(`Reading ${entry.readingName}`);
      }
      return;
    }
    waiting.delete(message.id);
    stopProgress();
    finish(entry, message);
    if (message.output) {
      previewing.set(message.id, entry);
      entry.item.dataset.preview = "pending";
    }
    if (message.type === "stopped") restartWorker();
    showSummary();
  }

  // The worker cannot go on: a new one takes the files not yet done.
  function restartWorker() {
    worker.terminate();
    startWorker();
    for (const entry of previewing.values()) entry.item.dataset.preview = "none";
    previewing.clear();
    const rest = entries.filter((e) => waiting.has(e.id));
    waiting.clear();
    for (const e of rest) send(e);
  }

  function failAll(text) {
    for (const entry of previewing.values()) entry.item.dataset.preview = "none";
    previewing.clear();
    for (const entry of waiting.values()) finish(entry, { status: -1, text });
    waiting.clear();
    stopProgress();
    showSummary();
  }

  // What topcx or togif prints for this status, or "" when it prints no
  // error (a success, or topcx's stream without an image).
  function errorLine(entry, message) {
    const { status, text } = message;
    if (status === GIFPCX_OK || (status === GIFPCX_NO_IMAGE && entry.direction === TO_PCX)) return "";
    if (status < 0) return `The converter stopped: ${text}`;
    // Once the Writing moment has come, the programs name the output.
    const name = message.info ? entry.outputName : entry.file.name;
    if (entry.direction === TO_GIF && (status === GIFPCX_HEADER_WRITE_FAILED || status === GIFPCX_WRITE_FAILED)) {
      return `togif: ${entry.outputName}: Error ${status === GIFPCX_HEADER_WRITE_FAILED ? 2 : 3} writing GIF file`;
    }
    return `${entry.direction === TO_PCX ? "topcx" : "togif"}: ${name}: Fatal error - ${text}.`;
  }

  function finish(entry, message) {
    if (entry.url) URL.revokeObjectURL(entry.url);
    entry.url = "";
    const body = entry.body;
    body.replaceChildren(body.firstChild);  // keep the heading
    entry.canvas.hidden = true;
    const facts = document.createElement("dl");
    const fact = (term, value) => {
      const dt = document.createElement("dt");
      dt.textContent = term;
      const dd = document.createElement("dd");
      dd.textContent = value;
      facts.append(dt, dd);
    };
    fact(entry.file.name, bytesText(entry.bytes.byteLength));
    const error = errorLine(entry, message);
    if (message.info) fact("Picture", `${message.info.width} x ${message.info.height}, ${message.info.colours} colours`);
    if (message.output) {
      entry.state = "done";
      fact(entry.outputName, bytesText(message.output.byteLength));
      const blob = new Blob([message.output], { type: entry.direction === TO_PCX ? "image/x-pcx" : "image/gif" });
      entry.url = URL.createObjectURL(blob);
      const link = document.createElement("a");
      link.href = entry.url;
      link.download = entry.outputName;
      link.textContent = `Download ${entry.outputName}`;
      link.setAttribute("aria-label", `Download ${entry.outputName}, ${bytesText(message.output.byteLength)}`);
      body.append(facts, link);
    } else if (error) {
      entry.state = "failed";
      const line = document.createElement("p");
      line.className = "error";
      line.textContent = error;
      body.append(facts, line);
    } else {
      entry.state = "empty";
      const note = document.createElement("p");
      note.textContent = "No image in this file: there is nothing to write (topcx writes no file for it either).";
      body.append(facts, note);
    }
    entry.item.dataset.state = entry.state;
    entry.item.dataset.ms = message.milliseconds !== undefined ? message.milliseconds.toFixed(1) : "";
    entry.item.dataset.totalMs = (performance.now() - entry.given).toFixed(1);
  }

  function drawPreview(entry, preview) {
    if (!preview || preview.width === 0) return;
    const canvas = entry.canvas;
    canvas.width = preview.width;
    canvas.height = preview.height;
    canvas.getContext("2d").putImageData(
      new ImageData(new Uint8ClampedArray(preview.rgba), preview.width, preview.height), 0, 0);
    // Small pictures are shown larger, pixel for pixel.
    const side = Math.max(preview.width, preview.height);
    const scale = side < PREVIEW_MIN_SIDE ? Math.floor(PREVIEW_MIN_SIDE / side) : 1;
    canvas.style.width = `${preview.width * scale}px`;
    canvas.setAttribute("aria-label",
      `Preview of ${entry.direction === TO_PCX ? entry.file.name : entry.outputName}, ` +
      `${preview.pictureWidth} x ${preview.pictureHeight} pixels`);
    canvas.hidden = false;
  }

  function showSummary() {
    const count = (state) => entries.filter((e) => e.state === state).length;
    if (entries.length === 0) {
      summary.textContent = "No files yet.";
      return;
    }
    const busy = waiting.size;
    const parts = [`${count("done")} converted`];
    if (count("failed")) parts.push(`${count("failed")} failed`);
    if (count("empty")) parts.push(`${count("empty")} without an image`);
    if (busy) parts.push(`${busy} to go`);
    summary.textContent = `${entries.length} file${entries.length === 1 ? "" : "s"}: ${parts.join(", ")}.`;
  }

  // --- Files in ------------------------------------------------------------
  async function add(files) {
    const given = performance.now();
    const read = await Promise.all(Array.from(files, async (file) => ({ file, bytes: await file.arrayBuffer() })));
    for (const { file, bytes } of read) {
      const direction = directionOf(file.name, new Uint8Array(bytes, 0, Math.min(1, bytes.byteLength)));
      const from = direction === TO_PCX ? "GIF" : "PCX";
      const to = direction === TO_PCX ? "PCX" : "GIF";
      const item = document.createElement("li");
      item.className = "item";
      const number = nextItem++;
      const heading = document.createElement("h3");
      heading.id = `item-${number}`;
      heading.textContent = `${file.name} to ${to}`;
      item.setAttribute("aria-labelledby", heading.id);
      const canvas = document.createElement("canvas");
      canvas.setAttribute("role", "img");
      canvas.hidden = true;
      const body = document.createElement("div");
      body.className = "body";
      const wait = document.createElement("p");
      wait.textContent = "Waiting…";
      body.append(heading, wait);
      item.append(canvas, body);
      list.append(item);
      const entry = {
        file, bytes, direction, item, body, canvas, id: 0, state: "waiting", url: "",
        readingName: derivedName(file.name, from), outputName: derivedName(file.name, to),
      };
      entries.push(entry);
      send(entry);
      entry.given = given;  // from the moment the files were given, reading them included
    }
    showSummary();
  }

  picker.addEventListener("change", () => {
    if (picker.files.length > 0) add(picker.files).finally(() => { picker.value = ""; });
  });
  for (const name of ["dragenter", "dragover"]) {
    drop.addEventListener(name, (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
  }
  for (const name of ["dragleave", "drop"]) drop.addEventListener(name, () => drop.classList.remove("over"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    if (event.dataTransfer && event.dataTransfer.files.length > 0) add(event.dataTransfer.files);
  });
  // A file dropped beside the drop area would otherwise be opened in the tab.
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => {
    event.preventDefault();
    if (event.target instanceof Node && !drop.contains(event.target) && event.dataTransfer &&
        event.dataTransfer.files.length > 0) add(event.dataTransfer.files);
  });

  eightBit.addEventListener("change", convertAgain);
  carry.addEventListener("change", convertAgain);
  $("clear").addEventListener("click", () => {
    for (const entry of entries) if (entry.url) URL.revokeObjectURL(entry.url);
    entries = [];
    waiting.clear();
    previewing.clear();
    list.replaceChildren();
    worker.postMessage({ type: "reset" });
    stopProgress();
    showSummary();
    picker.focus();
  });

  startWorker();
})();
