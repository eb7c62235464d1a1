// The conversions, off the page's thread. This script follows the library's
// module (createGifpcxModule) in the worker's one script. The page sends
// its files in order; they convert one after another, so that what a run
// carries from file to file follows the list.
"use strict";

const PREVIEW_SIDE = 480;
let current = 0;  // the file being converted, for its progress messages

self.pageStage = (writing, width, height, colours) => {
  self.postMessage({ type: "stage", id: current, writing: writing !== 0, width, height, colours });
};

function cString(module, address) {
  const heap = module.HEAPU8;
  let end = address;
  while (heap[end] !== 0) end++;
  return new TextDecoder().decode(heap.subarray(address, end));
}

// Copies `bytes` into the module's memory; the caller releases the block.
function place(module, bytes) {
  const address = module._page_alloc(bytes.length) >>> 0;
  if (address === 0) return 0;
  module.HEAPU8.set(bytes, address);
  return address;
}

function previewOf(module, address, size) {
  const status = module._page_make_preview(address, size, PREVIEW_SIDE);
  if (status !== 0) return null;
  const pixels = module._page_preview(0) >>> 0;
  const width = module._page_preview(1) >>> 0;
  const height = module._page_preview(2) >>> 0;
  const preview = {
    width, height,
    pictureWidth: module._page_preview(3) >>> 0,
    pictureHeight: module._page_preview(4) >>> 0,
    bits: module._page_preview(5) >>> 0,
    rgba: module.HEAPU8.slice(pixels, pixels + width * height * 4).buffer,
  };
  module._page_release_preview();
  return preview;
}

// The conversion's reply goes out as soon as the output is there; the
// preview follows in a message of its own, so that a large picture's
// download link does not wait for it.
function convert(module, job) {
  current = job.id;
  self.postMessage({ type: "start", id: job.id });
  const input = new Uint8Array(job.bytes);
  const address = place(module, input);
  if (address === 0) {
    send({ type: "done", id: job.id, status: 4, text: cString(module, module._page_status_text(4)) });
    return;
  }
  try {
    const started = performance.now();
    const status = module._page_convert(job.direction, address, input.length, job.flags, job.carry ? 1 : 0);
    const milliseconds = performance.now() - started;
    const reply = {
      type: "done", id: job.id, status, milliseconds,
      text: cString(module, module._page_status_text(status)),
      info: module._page_info(3) ? {
        width: module._page_info(0) >>> 0, height: module._page_info(1) >>> 0, colours: module._page_info(2) >>> 0,
      } : null,
      output: null,
    };
    if (status !== 0) {
      send(reply);
      return;
    }
    const out = module._page_output() >>> 0;
    const size = module._page_output_size() >>> 0;
    reply.output = module.HEAPU8.slice(out, out + size).buffer;
    send(reply);
    // The GIF side of the pair shows the picture: the input GIF, or the GIF
    // just written from the PCX (still in the module until the next file).
    const preview = job.direction === 0 ? previewOf(module, address, input.length) : previewOf(module, out, size);
    send({ type: "preview", id: job.id, preview });
  } finally {
    module._page_release(address);
  }
}

function send(message) {
  const transfer = [];
  if (message.output) transfer.push(message.output);
  if (message.preview) transfer.push(message.preview.rgba);
  self.postMessage(message, transfer);
}

// A module that cannot start (no memory for it) leaves every file with
// the reason.
let startError = "";
let ready = createGifpcxModule().catch((error) => {
  startError = String(error && error.message || error);
  return null;
});

self.onmessage = (event) => {
  const job = event.data;
  ready = ready.then((module) => {
    if (job.type === "reset") {
      if (module) module._page_reset_carry();
      return module;
    }
    try {
      if (module === null) throw new Error(startError);
      convert(module, job);
    } catch (error) {
      // The module stopped (it cannot go on after that): the page starts
      // another worker for the files after this one.
      send({ type: "stopped", id: job.id, status: -1, text: String(error && error.message || error) });
    }
    return module;
  });
};
