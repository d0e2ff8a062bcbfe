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
