// The conversion page in headless Chromium, beside the native programs.
//
//   node browser_test.mjs --page convert.html --topcx TOPCX --togif TOGIF
//        [--chromium PATH] [--artefacts DIR] [--missing WHAT]
//        [--corpus DIR] [--time FILE]... [--runs N]
//
// Without --corpus or --time it runs the browser test: the page loaded from
// file://, pictures made here (and the repository's sample) picked through
// its file input, each download byte for byte what topcx or togif writes
// (each file alone, with -8, and as one run that carries colours from file
// to file), the programs' error lines for damaged files, no request beyond
// the page and its blob: URLs, and a screenshot with a few pictures loaded
// (DIR/convert-page.png).
//
// By hand: --corpus DIR puts every GIF and PCX file of DIR through the same
// comparison; --time FILE converts FILE in the page and with the program
// --runs times (5 unless told) and prints the times side by side.
//
// Exit status 0 passed, 1 failed, 2 usage, 77 skipped (emcc, Chromium or
// the npm driver missing; CTest's SKIP_RETURN_CODE).
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync, copyFileSync }
  from "node:fs";
import { createServer } from "node:net";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");

// --- Arguments -------------------------------------------------------------
const options = { time: [], runs: "5", artefacts: "browser-test", chromium: "", missing: "" };
{
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, "");
    if (!argv[i].startsWith("--") || i + 1 >= argv.length || !(key in options || ["page", "topcx", "togif",
      "corpus"].includes(key))) {
      console.error(`browser_test.mjs: bad argument ${argv[i]}`);
      process.exit(2);
    }
    if (Array.isArray(options[key])) options[key].push(argv[i + 1]);
    else options[key] = argv[i + 1];
  }
  if (!options.page || !options.topcx || !options.togif) {
    console.error("usage: node browser_test.mjs --page convert.html --topcx TOPCX --togif TOGIF [--chromium PATH] " +
                  "[--artefacts DIR] [--corpus DIR] [--time FILE]... [--runs N]");
    process.exit(2);
  }
  // The programs run in the inputs' folder.
  options.topcx = resolve(options.topcx);
  options.togif = resolve(options.togif);
}

function skip(reason) {
  console.log(`browser test skipped: ${reason}`);
  process.exit(77);
}
if (options.missing) skip(`${options.missing} not found, so the page is not built`);
if (!options.chromium || !existsSync(options.chromium)) skip("Chromium not found (Debian: chromium)");
let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  skip(`puppeteer-core not found: run npm ci in ${dirname(here)}`);
}
if (!existsSync(options.page)) {
  console.error(`browser_test.mjs: ${options.page} not found: build the wasm preset first`);
  process.exit(1);
}

const artefacts = resolve(options.artefacts);
rmSync(artefacts, { recursive: true, force: true });
mkdirSync(artefacts, { recursive: true });

let failures = 0;
function fail(what) {
  failures++;
  console.log(`FAILED: ${what}`);
}

// --- Pictures made here ------------------------------------------------------
// A GIF's LZW stream: the codes grow as the decoder expects them to (one
// code after the table passes a power of two), and a clear code when the
// table is full.
function lzw(indices, minimum) {
  const clear = 1 << minimum;
  const out = [];
  let acc = 0;
  let bits = 0;
  let size = minimum + 1;
  let next = clear + 2;
  let table = new Map();
  const put = (code) => {
    acc |= code << bits;
    bits += size;
    while (bits >= 8) {
      out.push(acc & 0xff);
      acc >>>= 8;
      bits -= 8;
    }
  };
  put(clear);
  let prefix = indices[0];
  for (let i = 1; i < indices.length; i++) {
    const key = prefix * 256 + indices[i];
    const known = table.get(key);
    if (known !== undefined) {
      prefix = known;
      continue;
    }
    put(prefix);
    if (next < 4096) {
      table.set(key, next++);
      if (next > 1 << size && size < 12) size++;
    } else {
      put(clear);
      table = new Map();
      size = minimum + 1;
      next = clear + 2;
    }
    prefix = indices[i];
  }
  put(prefix);
  put(clear + 1);
  if (bits > 0) out.push(acc & 0xff);
  return out;
}

const u16 = (n) => [n & 0xff, n >> 8];
const blocks = (bytes) => {
  const out = [];
  for (let i = 0; i < bytes.length; i += 255) out.push(Math.min(255, bytes.length - i), ...bytes.slice(i, i + 255));
  return [...out, 0];
};
const tableBits = (palette) => Math.max(1, Math.ceil(Math.log2(palette.length)));
const tableBytes = (palette) => {
  const out = [];
  for (let i = 0; i < 1 << tableBits(palette); i++) out.push(...(palette[i] || [0, 0, 0]));
  return out;
};

// images: { x, y, width, height, pixel(x, y), palette (a local one), interlaced }
function gif({ width, height, palette, images, version = "89a", extras = [] }) {
  const out = [..."GIF" + version].map((c) => c.charCodeAt(0));
  out.push(...u16(width), ...u16(height));
  out.push(palette ? 0x80 | 0x70 | (tableBits(palette) - 1) : 0x70, 0, 0);
  if (palette) out.push(...tableBytes(palette));
  out.push(...extras);
  for (const image of images) {
    const w = image.width ?? width;
    const h = image.height ?? height;
    const local = image.palette;
    out.push(0x2c, ...u16(image.x ?? 0), ...u16(image.y ?? 0), ...u16(w), ...u16(h));
    out.push((local ? 0x80 | (tableBits(local) - 1) : 0) | (image.interlaced ? 0x40 : 0));
    if (local) out.push(...tableBytes(local));
    const rows = [];
    if (image.interlaced) {
      for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) for (let y = start; y < h; y += step) rows.push(y);
    } else {
      for (let y = 0; y < h; y++) rows.push(y);
    }
    const indices = [];
    for (const y of rows) for (let x = 0; x < w; x++) indices.push(image.pixel(x, y));
    const minimum = Math.max(2, tableBits(local || palette || [0, 0]));
    out.push(minimum, ...blocks(lzw(indices, minimum)));
  }
  out.push(0x3b);
  return Uint8Array.from(out);
}

// A scan line at a time, every plane of it run-length coded together.
function pcx({ bits, planes, width, height, bytesPerLine, header = [], tail = null, line, version = 5 }) {
  const out = new Uint8Array(128);
  out.set([0x0a, version, 1, bits]);
  out.set([...u16(0), ...u16(0), ...u16(width - 1), ...u16(height - 1), ...u16(72), ...u16(72)], 4);
  out.set(header.flat().slice(0, 48), 16);
  out[65] = planes;
  out.set([...u16(bytesPerLine), ...u16(1)], 66);
  const body = [];
  for (let y = 0; y < height; y++) {
    const bytes = line(y);
    for (let i = 0; i < bytes.length;) {
      let run = 1;
      while (run < 63 && i + run < bytes.length && bytes[i + run] === bytes[i]) run++;
      if (run > 1 || bytes[i] >= 0xc0) body.push(0xc0 | run);
      body.push(bytes[i]);
      i += run;
    }
  }
  const tailBytes = tail ? [0x0c, ...tableBytes(tail).concat(new Array(768).fill(0)).slice(0, 768)] : [];
  return Uint8Array.from([...out, ...body, ...tailBytes]);
}

// Bits of one value a pixel, most significant first, in whole bytes.
function packed(values, bits, bytesPerLine) {
  const out = new Array(bytesPerLine).fill(0);
  values.forEach((v, x) => {
    const at = x * bits;
    out[at >> 3] |= v << (8 - bits - (at & 7));
  });
  return out;
}

const ega = [[0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0],
  [170, 170, 170], [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255],
  [255, 255, 85], [255, 255, 255]];
const ramp = (n, f) => Array.from({ length: n }, (_, i) => f(i / Math.max(1, n - 1)).map((v) => Math.round(v * 255)));
const plasmaPalette = ramp(256, (t) => [0.5 + 0.5 * Math.sin(6.283 * t), 0.5 + 0.5 * Math.sin(6.283 * t + 2.1),
  0.5 + 0.5 * Math.sin(6.283 * t + 4.2)]);
const plasma = (x, y, scale) => Math.floor(128 + 42 * Math.sin(x / (9 * scale)) + 42 * Math.sin(y / (7 * scale)) +
  42 * Math.sin((x + y) / (13 * scale))) & 0xff;
const rings = (x, y, cx, cy, n) => Math.floor(Math.hypot(x - cx, y - cy) / 6) % n;

// The table of the browser test. expect: what each file alone gives
// ("file", "error" or "empty"); carried: what it gives after the files
// before it in one run, where that differs.
function madeInputs(dir) {
  const made = [];
  const add = (name, bytes, expect, carried) => {
    writeFileSync(join(dir, name), bytes);
    made.push({ name, expect, carried: carried ?? expect });
  };
  const copy = (from, name) => {
    copyFileSync(join(root, from), join(dir, name));
    made.push({ name, expect: "file", carried: "file" });
  };
  add("plasma.gif", gif({ width: 240, height: 160, palette: plasmaPalette,
    images: [{ pixel: (x, y) => plasma(x, y, 1) }] }), "file");
  add("rings.gif", gif({ width: 150, height: 100, palette: ega, version: "89a",
    extras: [0x21, 0xf9, 4, 1, 0, 0, 3, 0, 0x21, 0xfe, ...blocks([..."made by the browser test"].map((c) =>
      c.charCodeAt(0)))],
    images: [{ pixel: (x, y) => rings(x, y, 60, 45, 16) }] }), "file");
  add("mono.gif", gif({ width: 37, height: 23, palette: [[250, 240, 220], [20, 30, 90]], version: "87a",
    images: [{ pixel: (x, y) => ((x >> 2) + (y >> 2)) & 1 }] }), "file");
  add("woven.gif", gif({ width: 64, height: 45, palette: ramp(8, (t) => [t, 1 - t, 0.5]),
    images: [{ interlaced: true, pixel: (x, y) => (x * 3 + y * 5) % 8 }] }), "file");
  // No global map; two images with maps of their own, the second smaller
  // and placed inside the first.
  add("frames.gif", gif({ width: 90, height: 60,
    images: [{ palette: ramp(4, (t) => [t, t, 1]), pixel: (x, y) => (x + y) % 4 },
      { x: 10, y: 7, width: 50, height: 33, palette: ramp(32, (t) => [1, t, 0]), pixel: (x, y) => (x ^ y) & 31 }] }),
  "file");
  // No colour map at all: alone it has no colours; after a GIF that had
  // some, the programs write it with that GIF's number of colours.
  add("nomap.gif", gif({ width: 20, height: 10, images: [{ pixel: (x, y) => (x + y) & 3 }] }), "error", "file");
  add("noimage.gif", Uint8Array.from([..."GIF89a"].map((c) => c.charCodeAt(0)).concat([4, 0, 4, 0, 0, 0, 0, 0x3b])),
    "empty");
  copy("sample/SAMPLE.GIF", "SAMPLE.GIF");
  copy("examples/tiny.gif", "tiny.gif");

  const mono = (x, y) => (Math.hypot(x - 22, y - 15) < 12 ? 1 : 0);
  add("mono.pcx", pcx({ bits: 1, planes: 1, width: 45, height: 30, bytesPerLine: 6,
    header: [[0, 0, 0], [255, 255, 255]], line: (y) => packed(Array.from({ length: 45 }, (_, x) => mono(x, y)), 1, 6) }),
  "file");
  const planes = (y, width, bpl, value) => {
    const out = [];
    for (let p = 0; p < 4; p++) {
      out.push(...packed(Array.from({ length: width }, (_, x) => (value(x, y) >> p) & 1), 1, bpl));
    }
    return out;
  };
  add("planes.pcx", pcx({ bits: 1, planes: 4, width: 61, height: 40, bytesPerLine: 8, header: ega, version: 2,
    line: (y) => planes(y, 61, 8, (x, yy) => rings(x, yy, 30, 20, 16)) }), "file");
  add("cga.pcx", pcx({ bits: 2, planes: 1, width: 80, height: 50, bytesPerLine: 20,
    header: [[0, 0, 0], [0x30, 0, 0], [0, 0, 0], [0, 0, 0]],
    line: (y) => packed(Array.from({ length: 80 }, (_, x) => ((x >> 3) + (y >> 3)) & 3), 2, 20) }), "file");
  add("nibbles.pcx", pcx({ bits: 4, planes: 1, width: 33, height: 21, bytesPerLine: 18, header: ega,
    line: (y) => packed(Array.from({ length: 33 }, (_, x) => (x + 2 * y) & 15), 4, 18) }), "file");
  // Eight bits with the palette after the picture, and scan lines longer
  // than the picture is wide.
  add("tail.pcx", pcx({ bits: 8, planes: 1, width: 99, height: 70, bytesPerLine: 102, tail: plasmaPalette,
    line: (y) => Array.from({ length: 102 }, (_, x) => plasma(x, y, 0.6)) }), "file");
  const rgb = (y, width, colour) => {
    const out = [];
    for (let c = 0; c < 3; c++) for (let x = 0; x < width; x++) out.push(colour(x, y)[c]);
    return out;
  };
  // 24 bits: one with few colours (written exactly), one with thousands
  // (reduced to 256).
  add("few.pcx", pcx({ bits: 8, planes: 3, width: 50, height: 40, bytesPerLine: 50,
    line: (y) => rgb(y, 50, (x) => ega[(x >> 2) & 15]) }), "file");
  add("photo.pcx", pcx({ bits: 8, planes: 3, width: 160, height: 120, bytesPerLine: 160,
    line: (y) => rgb(y, 160, (x) => [(x * 255 / 159) | 0, (y * 255 / 119) | 0,
      (128 + 127 * Math.sin((x + y) / 15)) | 0]) }), "file");
  // A PCX as topcx -8 writes it, from a picture of 16 colours.
  const eight = spawnSync(options.topcx, ["-q", "-8", "-c", join(dir, "rings.gif")]);
  if (eight.status !== 0) fail(`topcx -8 -c rings.gif: status ${eight.status}: ${eight.stderr}`);
  add("rings8.pcx", eight.stdout, "file");
  return made;
}

// Damaged files, and good ones between them that still convert.
function damagedInputs(dir) {
  const made = [];
  const add = (name, bytes, expect) => {
    writeFileSync(join(dir, name), bytes);
    made.push({ name, expect, carried: expect });
  };
  const good = readFileSync(join(dir, "..", "inputs", "plasma.gif"));
  const goodPcx = readFileSync(join(dir, "..", "inputs", "tail.pcx"));
  add("notes.gif", Buffer.from("These are notes, not a picture.\n"), "error");
  add("good.gif", good, "file");
  add("cut.gif", good.subarray(0, good.length >> 1), "error");
  const planes = Buffer.from(goodPcx);
  planes[65] = 2;  // two planes of eight bits: no such form
  add("twoplanes.pcx", planes, "error");
  add("good.pcx", goodPcx, "file");
  add("empty.pcx", Buffer.alloc(0), "error");
  return made;
}

// --- The native programs -------------------------------------------------------
const programOf = (name) => (/\.gif$/i.test(name) ? options.topcx : /\.pcx$/i.test(name) ? options.togif :
  readFileSync(name).subarray(0, 1)[0] === 0x0a ? options.togif : options.topcx);

// Each file alone (a run of its own), or the files of one program in one
// run (carry). What each gave: { output: name, bytes } or { error: line }
// or {} for neither.
function nativeResults(dir, inputs, { eightBit = false, carry = false }, work) {
  const results = new Map();
  const run = (program, names, out) => {
    mkdirSync(out, { recursive: true });
    const args = ["-q", ...(eightBit && program === options.topcx ? ["-8"] : []), "-d", out, "--", ...names];
    const r = spawnSync(program, args, { cwd: dir, encoding: "utf8", maxBuffer: 1 << 30 });
    if (r.error) throw new Error(`${program}: ${r.error.message}`);
    return r;
  };
  if (!carry) {
    inputs.forEach((input, i) => {
      const out = join(work, String(i));
      const r = run(programOf(join(dir, input.name)), [input.name], out);
      const written = readdirSync(out);
      const line = r.stderr.trim();
      results.set(input.name, written.length === 1
        ? { output: written[0], bytes: readFileSync(join(out, written[0])), status: r.status }
        : line ? { error: line, status: r.status } : { status: r.status });
    });
    return results;
  }
  for (const program of [options.topcx, options.togif]) {
    const mine = inputs.filter((input) => programOf(join(dir, input.name)) === program);
    if (mine.length === 0) continue;
    const out = join(work, basename(program));
    const r = run(program, mine.map((input) => input.name), out);
    const lines = r.stderr.split("\n").filter(Boolean);
    for (const input of mine) {
      // The output's name is the programs' derived one; an error line names
      // the input (or the output once the writing had begun).
      const stem = input.name.replace(/\.[^.]*$/, "").toUpperCase();
      const output = `${stem}.${program === options.topcx ? "PCX" : "GIF"}`;
      const line = lines.find((l) => l.split(": ")[1] === input.name || l.split(": ")[1] === output);
      results.set(input.name, existsSync(join(out, output))
        ? { output, bytes: readFileSync(join(out, output)) } : line ? { error: line } : {});
    }
  }
  return results;
}

// --- The page --------------------------------------------------------------------
const pageUrl = pathToFileURL(resolve(options.page)).href;
const requests = [];   // every request the page made, as seen by interception
// Every http(s) or WebSocket connection of the page's browser context, from
// the page, its worker or anything else in it, comes to the first listener
// instead of the network; the browser's own (its updater, its accounts)
// to the second, which refuses them too.
function sink() {
  const seen = [];
  const server = createServer((socket) => {
    socket.once("data", (data) => {
      seen.push(data.toString("latin1").split("\r\n")[0]);
      socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    });
    socket.on("error", () => {});
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done({ seen, server,
    url: `http://127.0.0.1:${server.address().port}` })));
}
const pageSink = await sink();
const browserSink = await sink();

const args = [`--proxy-server=${browserSink.url}`, "--window-size=1000,800"];
if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: options.chromium, headless: true, args,
  defaultViewport: { width: 1000, height: 800 } });
const context = await browser.createBrowserContext({ proxyServer: pageSink.url, proxyBypassList: ["<-loopback>"] });
let page;

async function openPage() {
  page = await context.newPage();
  page.on("pageerror", (error) => fail(`the page threw: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") console.log(`page console: ${message.text()}`);
  });
  await page.setRequestInterception(true);
  page.on("request", (request) => {
    requests.push(request.url());
    if (request.url() === pageUrl || request.url().startsWith("blob:")) request.continue();
    else request.abort();
  });
  await page.goto(pageUrl, { waitUntil: "load" });
}

const timeout = options.corpus || options.time.length ? 600_000 : 120_000;

async function waitFor(what, test, ...values) {
  try {
    await page.waitForFunction(test, { timeout, polling: 50 }, ...values);
  } catch (error) {
    throw new Error(`waiting for ${what}: ${error.message}`);
  }
}

// The list's items: name, state, error line, download name.
const listed = () => page.$$eval("#list > li", (items) => items.map((item) => ({
  heading: item.querySelector("h3").textContent,
  state: item.dataset.state,
  ms: Number(item.dataset.ms || "NaN"),
  totalMs: Number(item.dataset.totalMs || "NaN"),
  error: item.querySelector(".error")?.textContent ?? "",
  download: item.querySelector("a[download]")?.getAttribute("download") ?? "",
  href: item.querySelector("a[download]")?.href ?? "",
  preview: (() => {
    const canvas = item.querySelector("canvas");
    return canvas.hidden ? 0 : canvas.width * canvas.height;
  })(),
})));

async function settled(count, before = []) {
  await waitFor(`${count} files converted`, (n, old) => {
    const items = [...document.querySelectorAll("#list > li")];
    return items.length === n && items.every((item) => item.dataset.state !== "waiting" &&
      item.dataset.preview !== "pending" && !old.includes(item.querySelector("a[download]")?.href));
  }, count, before);
  return listed();
}

async function pick(dir, names) {
  const input = await page.$("#files");
  await input.uploadFile(...names.map((name) => join(dir, name)));
}

async function setOption(id, on, count) {
  const items = await listed();
  if (await page.$eval(`#${id}`, (box) => box.checked) === on) return items;
  await page.click(`#${id}`);
  return settled(count, items.map((item) => item.href).filter(Boolean));
}

let lastDownload = 0;

// Clicks every download link; the files land in `into` under the names
// the page gave them.
async function download(into, items) {
  mkdirSync(into, { recursive: true });
  await context.setDownloadBehavior({ policy: "allow", downloadPath: into });
  const links = await page.$$("#list > li a[download]");
  for (const link of links) {
    const name = await link.evaluate((a) => a.getAttribute("download"));
    // Chromium drops a page's downloads beyond about ten a second.
    await new Promise((done) => setTimeout(done, lastDownload + 125 - Date.now()));
    lastDownload = Date.now();
    await link.click();
    const deadline = Date.now() + timeout;
    for (;;) {
      const there = readdirSync(into);
      if (there.includes(name) && !there.some((n) => n.endsWith(".crdownload"))) break;
      if (Date.now() > deadline) throw new Error(`downloads into ${into}: ${name} not there`);
      await new Promise((done) => setTimeout(done, 20));
    }
  }
}

async function clear() {
  await page.click("#clear");
  await waitFor("an empty list", () => document.querySelectorAll("#list > li").length === 0);
}

// One pass: the page's list (already picked) under the given options,
// downloaded and compared with the programs.
async function comparePass(label, dir, inputs, settings) {
  let items = await setOption("eight-bit", settings.eightBit ?? false, inputs.length);
  items = await setOption("carry", settings.carry ?? false, inputs.length);
  const into = join(artefacts, "downloads", label);
  await download(into, items);
  const native = nativeResults(dir, inputs, settings, join(artefacts, "native", label));
  let same = 0;
  inputs.forEach((input, i) => {
    const item = items[i];
    const mine = native.get(input.name);
    const where = `${label}: ${input.name}`;
    if (!item.heading.startsWith(`${input.name} to `)) {
      fail(`${where}: the list's item ${i + 1} is ${item.heading}`);
      return;
    }
    const kind = mine.output ? "file" : mine.error ? "error" : "empty";
    const expected = settings.carry ? input.carried : input.expect;
    if (expected && kind !== expected) fail(`${where}: the program gave ${kind}, the test expects ${expected}`);
    if (mine.output) {
      if (item.state !== "done") {
        fail(`${where}: the program wrote ${mine.output}, the page: ${item.state} ${item.error}`);
      } else if (item.download !== mine.output) {
        fail(`${where}: the page offers ${item.download}, the program wrote ${mine.output}`);
      } else if (!readFileSync(join(into, item.download)).equals(mine.bytes)) {
        fail(`${where}: ${item.download} differs from the program's (${statSync(join(into, item.download)).size} ` +
             `and ${mine.bytes.length} bytes)`);
      } else {
        same++;
      }
    } else if (mine.error) {
      if (item.state !== "failed" || item.error !== mine.error) {
        fail(`${where}: the program says "${mine.error}", the page (${item.state}) "${item.error}"`);
      } else {
        same++;
      }
    } else if (item.state !== "empty") {
      fail(`${where}: the program wrote nothing and said nothing, the page: ${item.state} ${item.error}`);
    } else {
      same++;
    }
  });
  console.log(`${label}: ${same} of ${inputs.length} files as the programs give them`);
  return items;
}

async function convertAll(label, dir, inputs, passes) {
  await clear();
  await pick(dir, inputs.map((input) => input.name));
  await settled(inputs.length);
  for (const [name, settings] of passes) await comparePass(`${label} ${name}`, dir, inputs, settings);
}

const passes = [["alone", {}], ["-8", { eightBit: true }], ["carried", { carry: true }]];

async function browserTest() {
  const dir = join(artefacts, "inputs");
  mkdirSync(dir, { recursive: true });
  const inputs = madeInputs(dir);

  // The table.
  await convertAll("conversions", dir, inputs, passes);

  // The error lines, among files that still convert.
  const damagedDir = join(artefacts, "damaged");
  mkdirSync(damagedDir, { recursive: true });
  const damaged = damagedInputs(damagedDir);
  await convertAll("errors", damagedDir, damaged, [["alone", {}]]);
  for (const item of await listed()) {
    if (item.state === "failed" && !/^(topcx|togif): [^:]+: Fatal error - [^.]+\.$/.test(item.error)) {
      fail(`errors: "${item.error}" is not a line the programs print`);
    }
  }

  // The screenshot: a few pictures and a damaged file.
  await clear();
  await setOption("eight-bit", false, 0);
  await setOption("carry", false, 0);
  await page.setViewport({ width: 1000, height: 800 });
  const shown = ["plasma.gif", "photo.pcx", "rings.gif", "SAMPLE.GIF"];
  await pick(dir, shown);
  await pick(damagedDir, ["notes.gif"]);
  const items = await settled(shown.length + 1);
  for (const item of items) {
    if (item.state === "done" && item.preview === 0) fail(`screenshot: ${item.heading} shows no preview`);
  }
  await page.evaluate(() => document.activeElement?.blur());
  const screenshot = join(artefacts, "convert-page.png");
  await page.screenshot({ path: screenshot, fullPage: true });
  console.log(`screenshot: ${screenshot}`);

  // Nothing went out: the page asked for itself and its blob: URLs only,
  // and no connection of its context reached the proxy. Then requests from
  // a blank page and its worker in the same context must reach it, or this
  // check sees nothing.
  const before = failures;
  const others = requests.filter((url) => url !== pageUrl && !url.startsWith("blob:"));
  const short = (url) => (url.length > 100 ? `${url.slice(0, 100)}...` : url);
  if (others.length > 0) fail(`no network: the page requested ${others.map(short).join(", ")}`);
  if (pageSink.seen.length > 0) fail(`no network: connections left the page: ${pageSink.seen.join(", ")}`);
  const blank = await context.newPage();
  await blank.evaluate(async () => {
    await fetch("http://canary.invalid/page").catch(() => {});
    const code = "fetch('http://canary.invalid/worker').catch(() => {}).then(() => postMessage(0));";
    const worker = new Worker(URL.createObjectURL(new Blob([code], { type: "text/javascript" })));
    await new Promise((done) => { worker.onmessage = done; });
  });
  await blank.close();
  for (const from of ["page", "worker"]) {
    if (!pageSink.seen.some((line) => line.includes(`canary.invalid/${from}`))) {
      fail(`no network: a request from a blank ${from} did not reach the proxy, so the check sees nothing`);
    }
  }
  if (failures === before) {
    console.log(`no network: the page made ${requests.length} request(s), all to itself and its blob: URLs; ` +
                "no connection from its context");
  }
}

// --- By hand: the corpus, and the times ---------------------------------------
async function corpus(dir) {
  const inputs = readdirSync(dir).filter((name) => /\.(gif|pcx)$/i.test(name)).sort()
    .map((name) => ({ name }));
  await convertAll("corpus", dir, inputs, passes);
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

async function times(file, runs) {
  const program = programOf(file);
  const nativeMs = [];
  const work = join(artefacts, "time");
  for (let i = 0; i < runs; i++) {
    rmSync(work, { recursive: true, force: true });
    mkdirSync(work);
    const started = process.hrtime.bigint();
    const r = spawnSync(program, ["-q", "-d", work, "--", basename(file)], { cwd: dirname(file) });
    nativeMs.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (r.status !== 0) throw new Error(`${program} ${file}: status ${r.status}`);
  }
  const inWorker = [];
  const whole = [];
  for (let i = 0; i < runs; i++) {
    await clear();
    await pick(dirname(file), [basename(file)]);
    const [item] = await settled(1);
    if (item.state !== "done") throw new Error(`${file}: ${item.state} ${item.error}`);
    inWorker.push(item.ms);
    whole.push(item.totalMs);
  }
  const line = (label, values) => `  ${label.padEnd(34)} ${median(values).toFixed(0).padStart(7)} ms  ` +
    `(${values.map((v) => v.toFixed(0)).join(" ")})`;
  console.log(`${basename(file)} (${statSync(file).size} bytes) by ${basename(program)}, median of ${runs}:`);
  console.log(line("native program, whole run", nativeMs));
  console.log(line("page, the conversion in the worker", inWorker));
  console.log(line("page, file given to download link", whole));
  console.log(`  page / native: ${(median(inWorker) / median(nativeMs)).toFixed(2)} (the conversion), ` +
              `${(median(whole) / median(nativeMs)).toFixed(2)} (to the link)`);
}

try {
  await openPage();
  if (options.corpus) await corpus(resolve(options.corpus));
  else if (options.time.length) for (const file of options.time) await times(resolve(file), Number(options.runs));
  else await browserTest();
} catch (error) {
  fail(error.stack || String(error));
} finally {
  await browser.close();
  pageSink.server.close();
  browserSink.server.close();
}
console.log(failures === 0 ? "browser test passed" : `browser test: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
