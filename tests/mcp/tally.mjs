// The checks of a node client script: an "ok" or "FAILED" line each, and at the end the closing line
// "N passed, M failed" with the matching exit status.
let passed = 0;
let failed = 0;

export function check(name, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "FAILED"} - ${name}${ok || !detail ? "" : ": " + detail}`);
}

export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
