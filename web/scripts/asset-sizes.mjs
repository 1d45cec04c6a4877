// Prints the size of every built asset, raw and Brotli-compressed, and checks the
// totals against the budget: all assets below 510,285 compressed bytes, the script
// below 67,594. Exits non-zero when the folder is not the nine expected assets.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const TOTAL_BUDGET = 510285;
const SCRIPT_BUDGET = 67594;

const dist = process.argv[2] ?? 'dist';
const files = [];
(function walk(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(path);
  }
})(dist);

let total = 0;
let script = 0;
const counts = { html: 0, js: 0, css: 0, woff2: 0 };
for (const path of files.sort()) {
  const bytes = readFileSync(path);
  const brotli = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length;
  total += brotli;
  const ext = path.split('.').pop();
  if (ext in counts) counts[ext] += 1;
  if (ext === 'js') script += brotli;
  console.log(`asset /${relative(dist, path)}: ${bytes.length} bytes, ${brotli} Brotli bytes`);
}
console.log(`assets: ${files.length}, Brotli total ${total} bytes (budget ${TOTAL_BUDGET}), script ${script} Brotli bytes (budget ${SCRIPT_BUDGET})`);

const shapeOk = files.length === 9 && counts.html === 1 && counts.js === 1 && counts.css === 1 && counts.woff2 === 6;
if (!shapeOk) {
  console.error('asset sizes: expected one entry document, one script, one style sheet and six fonts');
  process.exit(1);
}
if (total >= TOTAL_BUDGET || script >= SCRIPT_BUDGET) {
  console.error('asset sizes: over budget');
  process.exit(1);
}
