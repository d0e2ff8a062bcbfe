// The Library screens as a person meets them, in the real browser (quorvel-testing) on a private X display
// over a profile of 100,000 visits and 50,000 bookmarks, keys and clicks by xdotool. Every time is taken in
// the chrome page, up to the first task after the animation frame that shows the rows (the frame's
// rendering is done by then):
//  1. Ctrl+H to the painted first page of History (the core's search included); and the render of that
//     page (the answer handed to the tab again) against a bare list of its rows in the same page;
//  2. a "bookmarks" message of 50,000 bookmarks to the Bookmarks tab's first frame, against a bare list
//     of those rows; then a scroll to the bottom in about 300 frames (each at least a view's height, so no
//     row of one frame is in the next), each frame's time from its scroll event to the task after its
//     rendering (and the scripts' share of it), beside the same scroll over a bare list of those rows and
//     over a bare virtualised list (a few plain rows refilled in the scroll event: the least a frame of
//     such a scroll costs here);
//  3. keys typed 100 ms apart into the address field, keydown to the painted dropdown of the matching
//     "command.results", split at the input event, the query's post, the rows built, the animation frame
//     and the task after it; the last answers handed to the dropdown again without the core; and a blank
//     query's round trip to its painted frame (the least any key's answer costs here).
// The floor, a frame that moves one small box, is taken at the start, with the dropdown open and after
// the keys. Medians and p95; the targets are a render at most 1.5 times the bare list's, a message at
// most half of it, no scroll frame over 16 ms and a p95 under 16 ms for the keys. Run inside
// scripts/with-test-display (BENCH_CSS adds a style sheet to the chrome, for trials):
//   build/bench/chrome/library_screens [RUNS [PARTS]]   (PARTS: some of history,bookmarks,keys)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "shell/e2e/library_screen_support.h"

using namespace quorvel;
using namespace quorvel::shell::test;
using base::json;

namespace {

// 100,000 addresses over 2,000 hosts, one visit a minute back from now, titles of two words from a table
// (some of them not ASCII) and a number; 50,000 bookmark rows in all (the three roots included): twelve on
// the favourites bar, the rest in Bookmarks.
const char* kSeed = R"sql(
CREATE TEMP TABLE w(k INTEGER PRIMARY KEY, word TEXT);
INSERT INTO w VALUES (0,'harbour'),(1,'river'),(2,'lighthouse'),(3,'café'),(4,'Straße'),(5,'map'),(6,'tide'),
  (7,'notes'),(8,'наука'),(9,'garden'),(10,'東京'),(11,'market'),(12,'station'),(13,'bridge'),(14,'ferry'),
  (15,'island'),(16,'north'),(17,'weather'),(18,'library'),(19,'recipe');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000),
now(ms) AS (SELECT CAST(strftime('%s', 'now') AS INTEGER) * 1000)
INSERT INTO urls (id, url, host, title, visit_count, last_visit_ms)
SELECT i, 'https://site' || (i % 2000) || '.example/page/' || i, 'site' || (i % 2000) || '.example',
       (SELECT word FROM w WHERE k = i % 20) || ' ' || (SELECT word FROM w WHERE k = (i / 20) % 20) || ' ' || i,
       1, (SELECT ms FROM now) - i * 60000
FROM n;
INSERT INTO visits (url_id, visited_ms, transition) SELECT id, last_visit_ms, 'link' FROM urls;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000 - (SELECT count(*) FROM bookmarks))
INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms)
SELECT printf('bench%011d', i), CASE WHEN i <= 12 THEN 'favorites' ELSE 'other' END, 'url',
       (SELECT word FROM w WHERE k = (i * 7) % 20) || ' ' || (SELECT word FROM w WHERE k = (i / 20) % 20) || ' ' || i,
       'https://mark' || (i % 1000) || '.example/p/' || i, CASE WHEN i <= 12 THEN i - 1 ELSE i - 13 END,
       1700000000000, 1700000000000
FROM n;
)sql";

// The page's side: marks taken where the screens are, and the replays. `painted` calls back in the first
// task after the next animation frame.
const char* kProbe = R"js((() => {
  const B = window.__bench = { open: [], openCore: [], keys: [], keysCore: [], keysDraw: [], stages: [], stale: 0, lastKey: 0, lastInput: 0 };
  const painted = () => new Promise(r => requestAnimationFrame(() => {
    const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); }));
  // The same, with the time the animation frame's callbacks ran: [frame, after its rendering].
  const paintedAt = () => new Promise(r => requestAnimationFrame(() => {
    const f = performance.now(), c = new MessageChannel();
    c.port1.onmessage = () => r([f, performance.now()]); c.port2.postMessage(0); }));
  const frames = async n => { for (let i = 0; i < n; i++) await painted(); };
  addEventListener('keydown', e => {
    B.lastKey = performance.now();
    if (e.ctrlKey && (e.key === 'h' || e.key === 'H')) B.ctrlH = B.lastKey;
  }, true);
  addEventListener('input', () => { B.lastInput = performance.now(); }, true);
  const post = Quorvel.post;
  B.queries = new Map(); B.latest = 0; B.historyReq = 0; B.historySeen = new Map(); B.firstPages = new Set();
  Quorvel.post = c => {
    if (c && c.cmd === 'command.query' && !B.pings.has(c.req)) {
      B.queries.set(c.req, { k: B.lastKey, i: B.lastInput, p: performance.now() }); B.latest = c.req; }
    if (c && c.cmd === 'history.search') { B.historyReq = c.req; if (c.before_ms === undefined) B.firstPages.add(c.req); }
    return post(c);
  };
  Quorvel.on('history.results', m => {
    B.historySeen.set(m.req, (B.historySeen.get(m.req) || 0) + 1);
    if (Array.isArray(m.items) && m.items.length && B.firstPages.has(m.req)) B.lastHistory = m;
    if (B.ctrlH !== undefined && document.querySelector('#historyList .hist-row')) {
      const t0 = B.ctrlH, came = performance.now(); B.ctrlH = undefined;
      painted().then(t => { B.open.push(t - t0); B.openCore.push(came - t0); });
    }
  });
  Quorvel.on('bookmarks', m => { if (m.tree) B.lastBookmarks = m; });
  // Each key's stages: keydown (k), the field's input event (i), the query posted (p), the answer's rows
  // built in the document (b), the animation frame (f), the task after its rendering (d).
  B.pings = new Map();
  Quorvel.on('command.results', m => {
    const ping = B.pings.get(m.req);
    if (ping) { B.pings.delete(m.req); ping(performance.now()); return; }
    const q = B.queries.get(m.req);
    if (q === undefined) return;
    B.queries.delete(m.req);
    if (m.req !== B.latest) { B.stale++; return; }
    if (document.getElementById('commandBar').hidden) return;
    const came = performance.now(), t0 = q.k;
    if (Array.isArray(m.items) && m.items.length) { B.prevCommand = B.lastCommand; B.lastCommand = JSON.stringify(m); }
    paintedAt().then(([f, t]) => {
      B.keys.push(t - t0); B.keysCore.push(came - t0); B.keysDraw.push(t - came);
      B.stages.push({ k: t0, i: q.i >= t0 ? q.i : t0, p: q.p, b: came, f, d: t });
    });
  });
  // The round trip of a query the core answers at once (a blank text: no words, no lookup), to the painted
  // frame after its answer: what any key's answer costs at the least, in the same page now.
  B.roundTrip = async n => {
    const out = { answer: [], painted: [] };
    for (let i = 0; i < n; i++) {
      const req = 268435455 - i, t0 = performance.now();
      const came = await new Promise(r => { B.pings.set(req, r); Quorvel.post({ cmd: 'command.query', q: ' ', req }); });
      out.answer.push(came - t0);
      out.painted.push(await painted() - t0);
      await frames(2);
    }
    return out;
  };
  // The last two answers handed to the dropdown in turn (as answers to the query in flight), without the
  // core: the rows built, then the frame that shows them.
  B.replayCommand = async n => {
    const out = { build: [], painted: [] };
    const texts = [B.prevCommand || B.lastCommand, B.lastCommand];
    for (let i = 0; i < n; i++) {
      const m = JSON.parse(texts[i % 2]);
      m.req = B.latest;
      const t0 = performance.now();
      Quorvel.emit('command.results', m);
      out.build.push(performance.now() - t0);
      out.painted.push(await painted() - t0);
      await frames(2);
    }
    return out;
  };
  const bareBox = () => {
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:2147483647;background:Canvas;color:CanvasText';
    return box;
  };
  const row = texts => {
    const r = document.createElement('div');
    for (const x of texts) { const s = document.createElement('span'); s.textContent = x; r.append(s, ' '); }
    return r;
  };
  // History's first page handed to the tab again (as the answer to a fresh request of its own), against
  // the same rows as a bare list; each after the core's own answer to that request has come and gone.
  B.replayHistory = async n => {
    const text = JSON.stringify(B.lastHistory), out = { view: [], bare: [] };
    for (let i = 0; i < n; i++) {
      let t0 = performance.now();
      Quorvel.history.reload();
      const req = B.historyReq, m = JSON.parse(text);
      m.req = req;
      Quorvel.emit('history.results', m);
      if (!document.querySelector('#historyList .hist-row')) throw new Error('no history rows');
      out.view.push(await painted() - t0);
      while ((B.historySeen.get(req) || 0) < 2) await painted();
      await frames(3);
      t0 = performance.now();
      const items = JSON.parse(text).items, box = bareBox();
      const time = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
      for (const it of items) box.append(row([it.title || it.url, it.host, time.format(it.visited_ms)]));
      document.body.append(box);
      out.bare.push(await painted() - t0);
      box.remove();
      await frames(3);
    }
    return out;
  };
  // The whole tree as a "bookmarks" message to the tab in view, against a bare list of its rows.
  B.replayBookmarks = async n => {
    const text = JSON.stringify(B.lastBookmarks), out = { view: [], bare: [], rows: 0 };
    for (let i = 0; i < n; i++) {
      let t0 = performance.now();
      Quorvel.emit('bookmarks', JSON.parse(text));
      if (!document.querySelector('#bookmarksTree .bm-row')) throw new Error('no bookmark rows');
      out.view.push(await painted() - t0);
      await frames(3);
      t0 = performance.now();
      const m = JSON.parse(text), box = bareBox(), stack = [m.tree];
      let count = 0;
      while (stack.length) {
        const node = stack.pop();
        if (node !== m.tree) { box.append(row([node.title || '', node.url || ''])); count++; }
        const kids = Array.isArray(node.children) ? node.children : [];
        for (let k = kids.length - 1; k >= 0; k--) stack.push(kids[k]);
      }
      document.body.append(box);
      out.bare.push(await painted() - t0);
      out.rows = count;
      box.remove();
      await frames(3);
    }
    return out;
  };
  // The floor: a frame of the same page that moves one small box, as the engine paints this page on this
  // machine now.
  B.floor = async n => {
    const dot = document.createElement('div'), out = { whole: [], render: [] };
    dot.style.cssText = 'position:fixed;top:0;left:0;width:4px;height:4px;background:CanvasText;z-index:2147483647';
    document.body.append(dot);
    await frames(2);
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      dot.style.transform = 'translateX(' + (i % 2) * 4 + 'px)';
      const [f, t] = await paintedAt();
      out.whole.push(t - t0); out.render.push(t - f);
    }
    dot.remove();
    return out;
  };
  // From the top to the bottom of the tree.
  B.scrollBookmarks = () => B.scrollFrames(document.getElementById('bookmarksTree'), 300);
  // The same scroll over a bare list of the tree's rows, in a box of the tree's size and place: what the
  // engine takes for a frame of a scroll of a view's height here.
  B.scrollBare = async () => {
    const tree = document.getElementById('bookmarksTree'), r = tree.getBoundingClientRect(), m = B.lastBookmarks;
    const box = document.createElement('div'), stack = [m.tree];
    box.style.cssText = 'position:fixed;overflow:auto;z-index:2147483647;background:Canvas;color:CanvasText;left:' + r.left +
      'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
    while (stack.length) {
      const node = stack.pop();
      if (node !== m.tree) { const x = row([node.title || '', node.url || '']); x.style.cssText = 'height:28px;white-space:nowrap;overflow:hidden'; box.append(x); }
      const kids = Array.isArray(node.children) ? node.children : [];
      for (let k = kids.length - 1; k >= 0; k--) stack.push(kids[k]);
    }
    document.body.append(box);
    // Fewer frames: a document of 50,000 rows makes each one slow to come.
    const out = await B.scrollFrames(box, 60);
    box.remove();
    return out;
  };
  // The least a virtualised list can do in a scroll frame: a box of the tree's size and place over a
  // spacer of the tree's height, its few plain rows filled with the rows in view in the scroll event itself.
  B.scrollVirtualBare = async () => {
    const tree = document.getElementById('bookmarksTree'), r = tree.getBoundingClientRect(), m = B.lastBookmarks;
    const box = document.createElement('div'), spacer = document.createElement('div'), body = document.createElement('div');
    box.style.cssText = 'position:fixed;overflow:auto;z-index:2147483647;background:Canvas;color:CanvasText;left:' + r.left +
      'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height + 'px';
    const flat = [], stack = [m.tree];
    while (stack.length) {
      const node = stack.pop();
      if (node !== m.tree) flat.push([node.title || '', node.url || '']);
      const kids = Array.isArray(node.children) ? node.children : [];
      for (let k = kids.length - 1; k >= 0; k--) stack.push(kids[k]);
    }
    spacer.style.cssText = 'position:relative;overflow:hidden;height:' + flat.length * 28 + 'px';
    body.style.cssText = 'position:absolute;left:0;right:0;top:0';
    const slots = [];
    for (let k = 0; k < Math.ceil(r.height / 28) + 2; k++) {
      const x = row(['', '']);
      x.style.cssText = 'height:28px;white-space:nowrap;overflow:hidden';
      slots.push(x); body.append(x);
    }
    const fill = () => {
      const first = Math.max(0, Math.min(flat.length - slots.length, Math.floor(box.scrollTop / 28)));
      body.style.transform = 'translateY(' + first * 28 + 'px)';
      slots.forEach((x, k) => { const f = flat[first + k] || ['', '']; x.children[0].textContent = f[0]; x.children[1].textContent = f[1]; });
    };
    box.addEventListener('scroll', fill);
    spacer.append(body); box.append(spacer); document.body.append(box);
    fill();
    const out = await B.scrollFrames(box, 300);
    box.remove();
    return out;
  };
  // The time animation-frame callbacks take while a scroll is timed (the view's own painting of rows).
  const raf = window.requestAnimationFrame.bind(window);
  B.scripts = null;
  window.requestAnimationFrame = fn => raf(t => {
    if (!B.scripts) return fn(t);
    const s0 = performance.now();
    try { return fn(t); } finally { B.scripts.now += performance.now() - s0; }
  });
  B.scrollFrames = async (box, count) => {
    box.scrollTop = 0;
    await frames(3);
    const times = [], scripts = [];
    B.scripts = { now: 0 };
    let start = null, most = 0;
    const mark = () => { if (start === null) start = performance.now(); };
    addEventListener('scroll', mark, true);
    // Each frame shows rows none of which were in sight before (as a fling does), `count` frames or so.
    const step = Math.max(box.clientHeight, Math.ceil(box.scrollHeight / count));
    while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
      box.scrollTop += step;
      await new Promise(r => requestAnimationFrame(() => {
        mark();
        most = Math.max(most, box.querySelectorAll('.bm-row').length);
        const c = new MessageChannel();
        c.port1.onmessage = () => { times.push(performance.now() - start); start = null; scripts.push(B.scripts.now); B.scripts.now = 0; r(); };
        c.port2.postMessage(0);
      }));
    }
    removeEventListener('scroll', mark, true);
    B.scripts = null;
    return { times, scripts, most, height: box.scrollHeight };
  };
  return true;
})())js";

// Nearest-rank percentile: the list is copied by value, so sorting leaves the caller's order
// alone, and the figure is a measured value, not one interpolated between two. An even count gives
// the upper of the two middle values: four times and p 0.5 make index 2, the third smallest.
double pct(std::vector<double> v, double p) {
  // An empty list gives 0, and the return has to come first because size() - 1 is unsigned and
  // would wrap round to a huge index below.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Adding 0.5 before the cast rounds to the nearest index. With 15 times, p 0.95 gives 0.95 * 14
  // + 0.5 = 13.8, so index 13, the second largest; the median gives 7.5, so index 7, the eighth.
  // The min keeps the index inside the list.
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}
// One line of the results table. A list with no times still prints, as n=0 with zeros, since pct
// gives 0 for it and the maximum is taken only when there is an element to point at.
void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-58s n=%-4zu median %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, ms.size(), pct(ms, 0.5), pct(ms, 0.95),
              ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()));
}
// Turns an array from the probe into times in milliseconds. Anything that is not an array gives an
// empty list, so a missing field shows up as n=0 in the report and does not stop the run.
std::vector<double> numbers(const json& j) {
  std::vector<double> v;
  if (j.is_array())
    for (const auto& x : j) v.push_back(x.get<double>());
  return v;
}

// Ends the whole run with status 1. Handed a browser, it also prints what that process has written
// to its error stream so far, which is often the only trace of why a wait ran out. Being noreturn,
// it lets callers go on to use a result without another branch.
[[noreturn]] void fail(const std::string& what, Browser* b = nullptr) {
  std::fprintf(stderr, "library_screens: %s\n", what.c_str());
  if (b) std::fprintf(stderr, "%s\n", b->process().err_so_far().c_str());
  std::exit(1);
}

// Runs an async function of the probe and gives its value once it is there.
json await_js(Browser& b, const std::string& call) {
  // The promise can't be returned through eval, so its outcome is parked in window.__out and the
  // script itself ends in a plain 1. The slot is cleared first, or the poll below could pick up
  // the previous call's answer. There is one slot for the page, so calls must follow one another
  // and never overlap.
  b.eval("window.__out = undefined; " + call + ".then(v => { window.__out = JSON.stringify(v); },"
         " e => { window.__out = JSON.stringify({error: String(e)}); }); 1");
  json out;
  // While the slot is undefined the script answers 'null', which parses to neither an object nor
  // an array, so polling goes on. A probe function run through here must therefore resolve to an
  // object or an array: a bare number or string would be waited on for the full ten minutes.
  if (!eventually([&] {
        out = b.eval_json("window.__out === undefined ? 'null' : window.__out");
        return out.is_object() || out.is_array();
      }, std::chrono::minutes(10)))
    fail("no answer from " + call, &b);
  // A rejected promise arrives as an object with an "error" member, so an exception thrown in the
  // page, such as 'no history rows', ends the run with its text. A probe result must not use that
  // name for a field of its own.
  if (out.is_object() && out.contains("error")) fail(call + ": " + out["error"].dump(), &b);
  return out;
}

}  // namespace

// Starts the browser twice over one data directory: once so that the profile file exists, then,
// after the rows are put in, for the measuring. The probe is installed before a screen is opened,
// since it keeps the messages that the replays hand back later. Each part leaves its panel or
// field in a state that the next part clears for itself.
int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 3, so the medians and ratios below have
  // at least three times behind them.
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  // The parts to run (all unless named): history, bookmarks, keys.
  std::string parts = argc > 2 ? argv[2] : "history,bookmarks,keys";
  // A plain substring search: the names may come in any order with any separator, and the parts
  // still run in the order written here. A text that holds none of the names leaves only the first
  // floor measurement.
  auto part = [&](const char* name) { return parts.find(name) != std::string::npos; };
  // Line buffering sends each result out as it is measured, even into a pipe or a log file, so a
  // run that stops half way keeps the lines before it. It has to be set before the first output to
  // the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (system("command -v xdotool >/dev/null 2>&1") != 0) fail("needs xdotool");
  // Declared before the temporary directory and the browser, and so destroyed after them at the
  // end of main: the display outlasts the browser's windows.
  PrivateDisplay display;
  if (display.name().empty()) fail("no X display");
  qt::TempDir data;
  std::map<std::string, std::string> env{{"DISPLAY", display.name()}};
  auto db = data.path() / "quorvel/profile.sqlite";
  {
    // The seed inserts into urls, visits and bookmarks without creating them, so a browser has to
    // make the profile first. The inner scope and the wait for the process to end mean that no
    // browser is running on the database when the rows go in.
    Browser first(data.path(), {}, env);
    if (!first.wait_ready()) fail("the first start did not come up", &first);
    first.process().signal(SIGTERM);
    first.process().wait();
  }
  // Must stay between the two starts. The seed counts the bookmark rows already there and adds
  // only as many as bring the total to 50,000: with three present it inserts 49,997.
  run_sql(db, kSeed);
  // The sizes are read back from the file, not repeated from the seed, so the output shows what
  // the browser is really measured over.
  std::printf("profile: %s visits, %s bookmark rows\n", query_sql(db, "SELECT count(*) FROM visits")[0].c_str(),
              query_sql(db, "SELECT count(*) FROM bookmarks")[0].c_str());

  Browser b(data.path(), {}, env);
  if (!b.wait_ready()) fail("the browser did not come up", &b);
  Input input(display.name());
  std::string xid;
  // xdotool prints one window id a line, and the first is taken; without a newline, find gives
  // npos and substr keeps the whole text. Until a visible window of this process exists the output
  // is empty and the search is tried again.
  if (!eventually([&] {
        xid = input.out({"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())});
        xid = xid.substr(0, xid.find('\n'));
        return !xid.empty();
      }))
    fail("no window", &b);
  // The later key and type commands name no window, so they go to whichever has the focus. With
  // --sync the command returns only once the focus has moved, so the first keys are not sent too
  // early.
  input.run({"windowfocus", "--sync", xid});
  if (!input.locate(b, 30, 700)) fail("the chrome was not found on the screen", &b);
  // The hook takes a script a line: the probe goes as one, without its comments.
  std::string probe;
  // Joins the probe's lines with spaces. A // comment would then swallow all the code after it, so
  // lines that start with one are dropped. Only those are: a comment behind code on the same line
  // of kProbe would cut off the rest of the script. Statements there also need their semicolons,
  // as no line breaks are left to end them.
  for (std::size_t at = 0, end; at < std::strlen(kProbe); at = end + 1) {
    end = std::string_view(kProbe).find('\n', at);
    if (end == std::string_view::npos) end = std::strlen(kProbe);
    std::string line(kProbe + at, end - at);
    // On a blank or all-space line find_first_not_of gives npos, and the erase then empties the
    // line.
    line.erase(0, line.find_first_not_of(' '));
    if (!line.starts_with("//")) probe += line + " ";
  }
  // The probe is one function expression whose last statement returns true, so any other answer
  // means that it threw or did not parse, and nothing could be timed.
  if (std::string got = b.eval(probe); got != "true") fail("the probe did not install: " + got, &b);
  // Dumping the sheet as JSON makes it a quoted string literal with its line breaks escaped, which
  // keeps the script on one line. It goes in before the first floor, so that and every later
  // figure is taken with the style in place.
  if (const char* css = std::getenv("BENCH_CSS"))
    b.eval("{ const s = document.createElement('style'); s.textContent = " + json(std::string(css)).dump() + "; document.head.append(s); 1 }");
  // Polls until the script's value is exactly true. A value that is merely truthy never matches,
  // which is why the conditions handed in turn objects and elements into booleans with !!.
  auto until = [&](const std::string& script, const char* what) {
    if (!eventually([&] { return b.eval(script) == "true"; }, std::chrono::minutes(2))) fail(std::string("waiting for ") + what, &b);
  };
  // Takes the element as a script expression, not an id, and waits for it to have a position, so a
  // field that is still being laid out is not missed.
  auto click = [&](const std::string& element) {
    auto c = input.wait_centre(b, element);
    if (!c) fail("no " + element, &b);
    input.click(c->first, c->second);
  };
  // --clearmodifiers lifts modifiers that are still down for the length of the stroke, so a
  // leftover Ctrl can't turn an Escape into another shortcut.
  auto key = [&](const std::string& k) { input.run({"key", "--clearmodifiers", k}); };

  // Sixty frames, each moving the box by 4 px there or back, so there is something to repaint
  // every time. The text in `when` goes into the label, which tells the three later readings from
  // the first and lets a slow figure be set against the state of the page at that moment.
  auto floor = [&](const char* when) {
    json f = await_js(b, "__bench.floor(60)");
    report((std::string("Floor") + when + ": a frame that moves one small box").c_str(), numbers(f["whole"]));
    report("  of which from its animation frame to the task after it", numbers(f["render"]));
  };
  floor("");

  // 1. Ctrl+H from the address field to the painted first page, the panel closed between runs.
  if (part("history")) {
  for (int i = 0; i < runs; ++i) {
    click("document.getElementById('address')");
    until("document.activeElement.id === 'address'", "the address field");
    // The count is read before the key is pressed, so the wait below can only be met by this run's
    // opening and not by one left from the run before. The probe adds its entry after the page is
    // painted, so Escape is not sent while the frame is still being timed.
    std::size_t before = static_cast<std::size_t>(b.eval_json("__bench.open.length").get<int>());
    key("ctrl+h");
    until("__bench.open.length > " + std::to_string(before), "the first page of History");
    key("Escape");
    until("Quorvel.library.selected() === null", "History to close");
  }
  // Read before History is opened again below: the probe times that Ctrl+H too, and its entry
  // would otherwise join those of the loop.
  auto opens = numbers(b.eval_json("JSON.stringify(__bench.open)"));
  auto opens_core = numbers(b.eval_json("JSON.stringify(__bench.openCore)"));
  // The replay needs the panel open, because it hands the kept answer to the tab in view and
  // throws when no row appears. The loop above has left the panel closed.
  key("ctrl+h");
  until("Quorvel.library.selected() === 'history' && !!__bench.lastHistory", "History");
  json history = await_js(b, "__bench.replayHistory(" + std::to_string(runs) + ")");
  // The first count is the items in the kept answer, the second the row elements really in the
  // document, so a tab that draws only part of its page can be told from one that draws the whole.
  std::printf("history: first page of %zu rows, %s of them in the document\n",
              b.eval_json("__bench.lastHistory.items.length").get<std::size_t>(),
              b.eval("document.querySelectorAll('#historyList .hist-row').length").c_str());
  report("Ctrl+H to the painted first page", opens);
  report("  of which Ctrl+H to the first page drawn in the document", opens_core);
  // Both sides parse the same JSON text inside their timed span, so the cost of parsing is in each
  // and the ratio compares the work on the rows.
  auto hv = numbers(history["view"]), hb = numbers(history["bare"]);
  report("History: its first page rendered", hv);
  report("History: the same rows as a bare list", hb);
  std::printf("%-58s %.2f (target at most 1.5)\n", "History render / bare list (medians)", pct(hv, 0.5) / pct(hb, 0.5));

  }

  // 2. Bookmarks: the tab in view, the whole tree as a message, then a scroll to the bottom.
  if (part("bookmarks")) {
  // The history part ends with its panel open. Closing it and going back to the address field
  // gives this part the same start whether or not that one ran.
  key("Escape");
  until("Quorvel.library.selected() === null", "History to close");
  click("document.getElementById('address')");
  key("ctrl+shift+o");
  // All three are needed: the tab selected, a message with a tree kept by the probe for the
  // replays and bare lists, and a row drawn, which shows that the tab has handled its data.
  until("Quorvel.library.selected() === 'bookmarks' && !!__bench.lastBookmarks && !!document.querySelector('#bookmarksTree .bm-row')",
        "the Bookmarks tab");
  // Capped at five, because each turn also builds a bare list with an element for every bookmark.
  // The default of 15 runs gives 5 turns here, while RUNS of 3 gives 3.
  json marks = await_js(b, "__bench.replayBookmarks(" + std::to_string(std::min(runs, 5)) + ")");
  auto bv = numbers(marks["view"]), bb = numbers(marks["bare"]);
  // The row count comes from the walk that builds the bare list: every node under the tree's root,
  // folders included, but not the root itself.
  std::printf("bookmarks: %d rows in the message\n", marks.value("rows", 0));
  report("Bookmarks: the message to the tab's first frame", bv);
  report("Bookmarks: the same rows as a bare list", bb);
  std::printf("%-58s %.3f (target at most 0.5)\n", "Bookmarks message / bare list (medians)", pct(bv, 0.5) / pct(bb, 0.5));
  // Each step is the larger of the view's height and a 300th of the content. At 28 px a row,
  // 50,000 rows are 1,400,000 px, so a step is 4,667 px and the bottom is reached in about 300
  // frames.
  json scroll = await_js(b, "__bench.scrollBookmarks()");
  auto frames = numbers(scroll["times"]);
  // Strictly over: a frame of exactly 16 ms is not counted. The same test is used for the two bare
  // lists below, so the three counts can be compared.
  long over = std::count_if(frames.begin(), frames.end(), [](double t) { return t > 16; });
  report("Bookmarks: scroll frames, top to bottom", frames);
  // Covers only the time inside animation-frame callbacks, the probe's own row-counting one among
  // them. Work done in a scroll event handler is in the frame's time but not in this share.
  report("  of which scripts in animation frames (rows filled)", numbers(scroll["scripts"]));
  std::printf("%-58s %ld of %zu (target none); at most %d rows in the document, %d px\n", "scroll frames over 16 ms", over,
              frames.size(), scroll.value("most", 0), scroll.value("height", 0));
  // Runs with about 60 steps, not 300, so at 50,000 rows each one jumps some 23,334 px. Its box
  // lies over the tree and is removed at the end, which leaves the page as it was for the next
  // scroll.
  json bare_scroll = await_js(b, "__bench.scrollBare()");
  auto bare_frames = numbers(bare_scroll["times"]);
  long bare_over = std::count_if(bare_frames.begin(), bare_frames.end(), [](double t) { return t > 16; });
  report("Bare list of the same rows: scroll frames, top to bottom", bare_frames);
  std::printf("%-58s %ld of %zu\n", "bare list's scroll frames over 16 ms", bare_over, bare_frames.size());
  // The times are copied into a vector within this statement, before the temporary JSON object
  // they come from is gone.
  auto virtual_frames = numbers(await_js(b, "__bench.scrollVirtualBare()")["times"]);
  long virtual_over = std::count_if(virtual_frames.begin(), virtual_frames.end(), [](double t) { return t > 16; });
  report("Bare virtualised list of the rows: scroll frames", virtual_frames);
  std::printf("%-58s %ld of %zu\n", "bare virtualised list's scroll frames over 16 ms", virtual_over, virtual_frames.size());
  // Set against the virtualised list and not the full one, as both of these scrolls are cut into
  // about 300 steps and so cover like distances a frame.
  std::printf("%-58s %.2f\n", "Bookmarks scroll / bare virtualised list (medians)", pct(frames, 0.5) / pct(virtual_frames, 0.5));

  }

  // 3. Keys typed 100 ms apart into the address field.
  if (part("keys")) {
  key("Escape");
  until("Quorvel.library.selected() === null", "Bookmarks to close");
  floor(" before the keys");
  std::vector<double> replay_build, replay_painted;
  // Every word is in the seed's table, so the phrases have titles to find: address 140 is 'harbour
  // notes 140', as 140 % 20 is 0 and (140 / 20) % 20 is 7, and the same pair returns every 400
  // addresses.
  const char* phrases[] = {"harbour notes", "river map 12", "lighthouse tide", "garden market", "north ferry 7",
                           "weather station", "island bridge", "library recipe"};
  // A round is eight phrases with 108 typed characters, so even one gives a fair number of keys.
  // The default of 15 runs makes one round; 16 make two.
  for (int round = 0; round < std::max(1, runs / 8); ++round)
    for (const char* phrase : phrases) {
      click("document.getElementById('address')");
      until("document.activeElement.id === 'address'", "the address field");
      key("ctrl+a");
      key("BackSpace");
      // Waits for the clearing to take effect; characters typed sooner could be mixed with the old
      // text, and the wait for the exact phrase below would then run out.
      until("document.getElementById('address').value === ''", "an empty field");
      input.run({"type", "--delay", "100", phrase});
      // The probe removes a query from its map when the answer comes, overtaken or not, so an
      // empty map means that none is in flight. The replay depends on this, as it reuses the
      // number of the latest query.
      until("document.getElementById('address').value === " + json(phrase).dump() + " && __bench.queries.size === 0",
            "the answers to the typed keys");
      // Hands back the last two answers in turn, so the rows change from one replay to the next.
      // Their query has already left the probe's map, so the probe ignores them and they do not
      // enter the key figures.
      json replay = await_js(b, "__bench.replayCommand(4)");
      for (double x : numbers(replay["build"])) replay_build.push_back(x);
      for (double x : numbers(replay["painted"])) replay_painted.push_back(x);
      // Compares pointers, which is enough as `phrase` is copied from the array. It comes before
      // the Escapes, while the dropdown is still up, and only once, so that later phrases are not
      // held up by another 60 frames.
      if (round == 0 && phrase == phrases[0]) floor(" with the dropdown open");
      key("Escape");
      key("Escape");
    }
  auto keys = numbers(b.eval_json("JSON.stringify(__bench.keys)"));
  // Holds fewer entries than keys typed when an answer was overtaken by a newer query or came with
  // the bar hidden, as the probe records neither.
  report("Command bar: keydown to the painted dropdown", keys);
  // For a single key this and the next figure add up to the whole: an answer at 9 ms and a paint
  // at 14 ms give 9 and 5. The medians of the three lists need not add up, since each may come
  // from a different key.
  report("  keydown to the answer (the core's search)", numbers(b.eval_json("JSON.stringify(__bench.keysCore)")));
  report("  the answer to the painted dropdown", numbers(b.eval_json("JSON.stringify(__bench.keysDraw)")));
  json stages = b.eval_json("JSON.stringify(__bench.stages)");
  // Gives one difference per recorded key between two named marks. The five calls below chain k,
  // i, p, b, f and d without a gap, so for each key their sum is its time from keydown to paint.
  // Where no input event followed the keydown, the probe sets i to k and the first stage is 0.
  auto stage = [&](const char* from, const char* to) {
    std::vector<double> v;
    for (const auto& s : stages) v.push_back(s[to].get<double>() - s[from].get<double>());
    return v;
  };
  report("  keydown to the field's input event", stage("k", "i"));
  report("  input event to the query posted", stage("i", "p"));
  report("  query posted to the answer's rows in the document", stage("p", "b"));
  // Mostly waiting for the next frame to begin, not work, so it depends on where in the frame
  // interval the answer happened to land.
  report("  rows in the document to the animation frame", stage("b", "f"));
  report("  animation frame to the task after its rendering", stage("f", "d"));
  report("Answers handed again: the rows built (no core)", replay_build);
  report("  and to the painted dropdown", replay_painted);
  // These queries are registered as pings before they are posted, so the probe neither takes them
  // for typed keys nor lets them become the latest query, and the overtaken count printed below is
  // not changed by them.
  json trip = await_js(b, "__bench.roundTrip(40)");
  report("Round trip of a query answered at once (blank text)", numbers(trip["answer"]));
  report("  and to the painted frame after it", numbers(trip["painted"]));
  floor(" again, after the keys");
  // With queries 7 and 8 both posted, an answer to 7 that arrives after 8 went out adds one here
  // and nothing to the key times above.
  std::printf("%-58s %s\n", "answers overtaken by a newer key (dropped)", b.eval("__bench.stale").c_str());
  }

  // The browser is asked to stop and waited for while its data directory and display still exist,
  // as both are destroyed only when main returns.
  b.process().signal(SIGTERM);
  b.process().wait();
  return 0;
}
