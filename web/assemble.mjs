// Puts the page together: page.html with the styles, the worker's script
// (the library's module followed by worker.js) and the page's script
// written into it, so that one file holds everything.
//
//   node assemble.mjs WEB_DIR MODULE_JS OUTPUT_HTML
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [webDir, modulePath, outputPath] = process.argv.slice(2);
if (!outputPath) {
  console.error("usage: node assemble.mjs WEB_DIR MODULE_JS OUTPUT_HTML");
  process.exit(2);
}
const read = (path) => readFileSync(path, "utf8");

// Inside a script element the HTML parser ends the text at "</script" and
// treats "<!--" specially; neither may appear in what is inlined.
function inlinable(text, what) {
  for (const bad of ["</script", "<!--", "<script"]) {
    if (text.toLowerCase().includes(bad)) {
      console.error(`assemble.mjs: ${what} holds "${bad}", which cannot be inlined in a script element`);
      process.exit(1);
    }
  }
  return text;
}

const parts = {
  "/*STYLE*/": read(join(webDir, "page.css")),
  "/*WORKER*/": inlinable(`${read(modulePath)}\n${read(join(webDir, "worker.js"))}`, "the worker's script"),
  "/*PAGE*/": inlinable(read(join(webDir, "page.js")), "page.js"),
};
let html = read(join(webDir, "page.html"));
for (const [mark, text] of Object.entries(parts)) {
  const at = html.indexOf(mark);
  if (at < 0 || html.indexOf(mark, at + 1) >= 0) {
    console.error(`assemble.mjs: page.html must hold ${mark} once`);
    process.exit(1);
  }
  html = html.slice(0, at) + text + html.slice(at + mark.length);
}
writeFileSync(outputPath, html);
