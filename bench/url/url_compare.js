// The Node side of the side-by-side URL comparison (url_compare.cpp is ours): parses every line of FILE,
// "input" or "input<TAB>base", with the URL class REPEAT times and prints the time of the parsing alone per
// URL, with a checksum both programs must agree on. With --print it writes each href (or "failure") instead;
// with --can-parse it times URL.canParse, which runs the same parser without making a URL object (the
// parser's own time, the strictest figure to compare with).
// Usage: node url_compare.js FILE REPEAT [--print | --can-parse]
'use strict';
const fs = require('fs');

const [file, repeatText, flag] = process.argv.slice(2);
if (!file || !repeatText) {
  process.stderr.write('usage: node url_compare.js FILE REPEAT [--print | --can-parse]\n');
  process.exit(2);
}
const repeat = Number(repeatText);
const inputs = [];
const bases = [];
for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
  if (line === '') continue;
  const tab = line.indexOf('\t');
  inputs.push(tab < 0 ? line : line.slice(0, tab));
  bases.push(tab < 0 ? undefined : line.slice(tab + 1));
}

function parseOne(i) {
  try {
    return bases[i] === undefined ? new URL(inputs[i]) : new URL(inputs[i], bases[i]);
  } catch {
    return null;
  }
}

if (flag === '--print') {
  const out = [];
  for (let i = 0; i < inputs.length; ++i) {
    const url = parseOne(i);
    out.push(url ? url.href : 'failure');
  }
  process.stdout.write(out.join('\n') + '\n');
  process.exit(0);
}

let checksum = 0;
let failures = 0;
const start = process.hrtime.bigint();
if (flag === '--can-parse') {
  for (let r = 0; r < repeat; ++r) {
    for (let i = 0; i < inputs.length; ++i) {
      if (bases[i] === undefined ? URL.canParse(inputs[i]) : URL.canParse(inputs[i], bases[i])) ++checksum;
      else ++failures;
    }
  }
  const ns = Number(process.hrtime.bigint() - start);
  const count = inputs.length * repeat;
  process.stdout.write(`node canParse: ${count} parses, ${(ns / Math.max(count, 1)).toFixed(1)} ns/url, ` +
                       `valid ${checksum}, failures ${failures}\n`);
  process.exit(0);
}
for (let r = 0; r < repeat; ++r) {
  for (let i = 0; i < inputs.length; ++i) {
    const url = parseOne(i);
    if (url) checksum += url.href.length;
    else ++failures;
  }
}
const ns = Number(process.hrtime.bigint() - start);
const count = inputs.length * repeat;
process.stdout.write(`node: ${count} parses, ${(ns / Math.max(count, 1)).toFixed(1)} ns/url, ` +
                     `checksum ${checksum}, failures ${failures}\n`);
