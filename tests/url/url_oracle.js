// The reference side of differential_test.cpp: reads one JSON object a line, {"input": text, "base": text or
// null}, parses it with the URL class and answers each with one line, {"href": text} or {"failure": true}.
'use strict';
const readline = require('readline');
const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const answers = [];
rl.on('line', (line) => {
  const c = JSON.parse(line);
  try {
    const url = c.base === null ? new URL(c.input) : new URL(c.input, c.base);
    answers.push(JSON.stringify({ href: url.href }));
  } catch (e) {
    answers.push('{"failure":true}');
  }
});
rl.on('close', () => process.stdout.write(answers.join('\n') + (answers.length ? '\n' : '')));
