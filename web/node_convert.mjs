// The page's converter module (the served build, site/dots-<hash>.js) under node,
// taking files from disk the way the page takes them from the browser: the
// file's bytes into a folder of its own in the module's memory, the
// program's main() there, the output's bytes back beside the input.
//
//   node --no-experimental-fetch web/node_convert.mjs SITE PROGRAM FILE
//       converts FILE with PROGRAM (dotsout or dotsin); the program's
//       message on standard error, its exit status
//   node --no-experimental-fetch web/node_convert.mjs SITE --serve
//       one conversion a line of standard input ("PROGRAM FILE"), one line
//       of output each ("STATUS"), for bench/wasm.py, which times them
//
// (--no-experimental-fetch: emscripten 3.1.6's loader would fetch() the
// .wasm path under node 18 and later, which fails.)
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

const [site, ...rest] = process.argv.slice(2);
if (!site || rest.length === 0 || (rest[0] !== '--serve' && rest.length !== 2)) {
  process.stderr.write('usage: node_convert.mjs SITE PROGRAM FILE | node_convert.mjs SITE --serve\n');
  process.exit(2);
}
// The module's halves, named by their hash in the served folder
// (dots-<hash>.js and dots-<hash>.wasm).
const moduleName = fs.readdirSync(site).find((name) => /^dots-[0-9a-f]+\.js$/.test(name));
if (!moduleName) {
  process.stderr.write(`node_convert.mjs: no dots-<hash>.js in ${site}\n`);
  process.exit(2);
}
const createDots = createRequire(import.meta.url)(path.resolve(site, moduleName));
let printed = [];
const M = await createDots({
  print() {},
  printErr(line) { printed.push(line); },
  locateFile: (file) => path.resolve(site, file.endsWith('.wasm') ? moduleName.replace(/\.js$/, '.wasm') : file),
});
let folders = 0;

// A file's bytes in the module's memory, without a copy.
function contents(file) {
  const node = M.FS.lookupPath(file).node;
  return node.contents.subarray(0, node.usedBytes);
}

function convert(program, file) {
  const name = path.basename(file);
  const folder = '/files/' + (++folders);
  M.FS.mkdirTree(folder);
  // The module's file takes the bytes over (canOwn) instead of copying them.
  M.FS.writeFile(folder + '/' + name, fs.readFileSync(file), { canOwn: true });
  printed = [];
  const stack = M.stackSave();
  let status;
  M.FS.chdir(folder);
  try {
    status = M.callMain([program, name]);
  } finally {
    M.stackRestore(stack);
    M.FS.chdir('/');
  }
  for (const entry of M.FS.readdir(folder)) {
    if (entry === '.' || entry === '..') continue;
    if (entry !== name) fs.writeFileSync(path.join(path.dirname(file), entry), contents(folder + '/' + entry));
    M.FS.unlink(folder + '/' + entry);
  }
  M.FS.rmdir(folder);
  return status;
}

if (rest[0] === '--serve') {
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const at = line.indexOf(' ');
    process.stdout.write(convert(line.slice(0, at), line.slice(at + 1)) + '\n');
  }
} else {
  const status = convert(rest[0], rest[1]);
  if (printed.length) process.stderr.write(printed.join('\n') + '\n');
  process.exitCode = status;
}
