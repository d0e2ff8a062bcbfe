// The runner of an assistant's page script: the script's text is the body of an async function given
// `browser` (wait for elements, click, type, select and hover by CSS selector, take a snapshot) and `args`.
// It races the script against its time limit, counts the actions it starts, ends it when an action may
// leave the page, and always resolves with {ok, value | error, actions_attempted}; it never rejects.
async (agent, call, allowSensitive) => {
  const controller = agent.scriptStart(call.id);
  const signal = controller.signal;
  const deadline = performance.now() + call.timeout_ms;
  let actions = 0;
  let timer = null;
  const check = () => {
    if (signal.aborted && performance.now() < deadline) throw new Error("Script cancelled. Inspect the page before retrying.");
    if (performance.now() >= deadline) throw new Error("Script timed out. Inspect the page before retrying.");
  };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const sleep = async (ms) => {
    if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) throw new Error("Sleep requires nonnegative finite milliseconds.");
    const until = performance.now() + ms;
    for (let left = ms; left > 0; left = until - performance.now()) {
      check();
      await pause(Math.min(25, left));
    }
    check();
  };
  const waitFor = async (selector) => {
    for (;;) {
      check();
      const ref = agent.scriptRef(selector);
      if (ref) return ref;
      await sleep(25);
    }
  };
  const action = async (selector, run) => {
    const ref = await waitFor(selector);
    check();
    actions += 1;
    const answer = run(ref);
    if (answer && (answer.may_navigate === true || answer.may_open_tab === true)) {
      controller.abort();
      throw new Error("Action may navigate or open a tab. Take a new snapshot and continue in a new script.");
    }
    return answer;
  };
  const browser = Object.freeze({
    signal,
    check,
    sleep,
    waitFor,
    click: (selector) => action(selector, (ref) => agent.click(ref)),
    type: (selector, text, options) => {
      const o = options || {};
      return action(selector, (ref) => agent.type(ref, String(text), o.clear !== false, allowSensitive));
    },
    select: (selector, values) => action(selector, (ref) => agent.select(ref, values)),
    hover: (selector) => action(selector, (ref) => agent.hover(ref)),
    snapshot: async () => {
      check();
      return agent.snapshot({ maxChars: call.max_chars });
    },
  });
  try {
    const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
    const body = new AsyncFunction("browser", "args", "\"use strict\";\n" + call.script);
    const limit = new Promise((resolve, reject) => {
      timer = setTimeout(() => {
        controller.abort();
        reject(new Error("Script timed out. Inspect the page before retrying."));
      }, call.timeout_ms);
    });
    const value = await Promise.race([body(browser, call.args), limit]);
    check();
    let text;
    try { text = JSON.stringify(value === undefined ? null : value); } catch (e) { text = undefined; }
    if (typeof text !== "string") throw new Error("Script must return a JSON value.");
    if (text.length > 400000) throw new Error("Script result exceeds 400000 characters. Return a smaller value.");
    return { ok: true, value: JSON.parse(text), actions_attempted: actions };
  } catch (error) {
    const message = String(error && error.message !== undefined ? error.message : error).slice(0, 4000);
    return { ok: false, error: message, actions_attempted: actions,
             outcome: "Inspect the page before retrying; completed actions are not rolled back." };
  } finally {
    clearTimeout(timer);
    controller.abort();
    agent.scriptEnd(call.id);
  }
}
