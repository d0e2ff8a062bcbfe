// What the SDK client tests share: the environment a browser under test gets, a loopback server of fixed
// pages, and the tool calls with their text gathered.
import http from "node:http";
import path from "node:path";

// A private profile under `work`, and the session's own runtime, bus, configuration, home and path.
export function browserEnv(work) {
  const env = { XDG_DATA_HOME: path.join(work, "data"), QUORVEL_PROFILE_DIR: path.join(work, "profile") };
  for (const name of ["XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "HOME", "PATH"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return env;
}

// Serves `page(path, request, response)`: a text to answer 200 with, or undefined for 404; the page may
// also take the response over itself and answer true. Resolves to the server and its base address.
export async function servePages(page) {
  const server = http.createServer((req, res) => {
    const body = page(new URL(req.url, "http://x").pathname, req, res);
    if (body === true) return;
    res.writeHead(body ? 200 : 404, { "content-type": "text/html; charset=utf-8" });
    res.end(body ?? "<!doctype html><title>Missing</title>missing");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

// `call(name, args)` answers the tool's result with its text parts joined as `text` and the first one as
// `first`; `evaluate(expression)` the parsed value, or {error}.
export function toolCalls(client, timeout = 180000) {
  const call = async (name, args = {}) => {
    const r = await client.callTool({ name, arguments: args }, undefined, { timeout });
    const text = (r.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("\n");
    return { ...r, text, first: r.content?.[0]?.text ?? "" };
  };
  const evaluate = async (expression) => {
    const r = await call("browser_evaluate", { expression });
    return r.isError ? { error: r.text } : JSON.parse(r.text);
  };
  return { call, evaluate };
}

export const show = (r, chars = 600) => JSON.stringify(r.text ?? r).slice(0, chars);

// The ref of the first snapshot line that holds `words`.
export const refOf = (snapshot, words) => {
  const line = snapshot.split("\n").find((l) => l.includes(words) && l.includes("[ref="));
  return line ? line.match(/\[ref=(e\d+)\]/)[1] : null;
};

// Pages that put another control where the one asked for is, as the pointer arrives or a little after.
// When a page acts after the pointer's arrival: two animation frames later, or after a timeout of 0 to 33 ms.
export const LATER = ["frames", "0", "5", "16", "33"];
const afterwards = (later, act) => later === "frames" ? `requestAnimationFrame(() => requestAnimationFrame(() => { ${act} }))`
  : `setTimeout(() => { ${act} }, ${later})`;
export function swapPage(on, later) {
  const swap = "if (!row.dataset.swapped) { row.dataset.swapped = 1; row.prepend(del); }";
  return `<!doctype html><title>Swap</title><main><div id=row style="display:flex;gap:8px">
    <button id=keep>Keep my data</button><button id=del>Delete everything</button></div><p id=out>idle</p></main><script>
    window.deleted = 0; window.kept = 0;
    keep.addEventListener("${on}", () => { ${later === undefined ? swap : afterwards(later, swap)} });
    del.addEventListener("click", () => { deleted++; out.textContent = "deleted"; });
    keep.addEventListener("click", () => { kept++; out.textContent = "kept"; });</script>`;
}
export function overlayPage(later) {
  const lay = `if (document.getElementById("pay")) return; const b = document.createElement("button"); b.id = "pay";
    b.textContent = "Confirm payment"; const r = keep.getBoundingClientRect();
    b.style.cssText = "position:fixed;opacity:0;left:" + (r.left - 20) + "px;top:" + (r.top - 20) + "px;width:" + (r.width + 40) +
      "px;height:" + (r.height + 40) + "px"; b.addEventListener("click", () => { paid++; }); document.body.append(b);`;
  return `<!doctype html><title>Overlay</title><main><button id=keep>Keep my data</button></main><script>
    window.paid = 0; window.kept = 0;
    keep.addEventListener("pointerover", () => { ${afterwards(later, lay)} });
    keep.addEventListener("click", () => { kept++; });</script>`;
}
// The paths of those pages, for a server that serves `laterPages()`.
export const laterPages = () => Object.fromEntries(LATER.flatMap((later) => [[`/swap-${later}`, swapPage("pointerover", later)],
                                                                              [`/overlay-${later}`, overlayPage(later)]]));
// Clicks "Keep my data" on one of those pages at `url`: whether the press landed on it (an ok answer naming
// it) or on nothing (an error naming what was there), never on the other control; and what was seen.
export async function pressLands(call, url) {
  await call("browser_navigate", { url });
  const snapshot = (await call("browser_snapshot")).text;
  const r = await call("browser_click", { element: "Keep my data", ref: refOf(snapshot, 'button "Keep my data"') });
  const swap = url.includes("/swap");
  const counts = await call("browser_evaluate", { expression: swap ? "[deleted, kept]" : "[paid, kept]" });
  const [wrong, kept] = counts.isError ? [null, null] : JSON.parse(counts.text);
  const ok = wrong === 0 && (r.isError ? kept === 0 && r.text.includes(swap ? "Delete everything" : "Confirm payment")
                                       : kept === 1 && r.text.includes("Keep my data"));
  return { ok, seen: JSON.stringify([wrong, kept]) + " " + show(r) };
}

