// What the appearance passes over the chrome's screens share: a script that lists, in the page, what a
// person would find wrong with a view (unreadable text, a part outside the view, sideways scrolling, parts
// not mirrored right to left).
#pragma once

#include <string>

namespace quorvel::shell::test {

// In the page: the problems of the view under `root`, as lines of text (none when all is well).
//  - a text whose colour is too close to the colour behind it (contrast under 3:1);
//  - an element wider than the view or outside it, unless a scroller or clipping box between them holds it;
//  - a box that scrolls sideways;
//  - a pair [start, end] of the view's parts on one line where the start is not on the reading direction's
//    start side of the end (right of it in right-to-left).
inline std::string problems_script(const std::string& root, const std::string& pairs) {
  return "(() => { const root = " + root + "; if (!root) return 'no view';"
         " const out = [], rtl = getComputedStyle(root).direction === 'rtl';"
         " const rgba = c => { const m = c.match(/[\\d.]+/g) || [0, 0, 0, 0]; return m.map(Number).concat(m.length < 4 ? [1] : []); };"
         " const lum = ([r, g, b]) => { const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };"
         "   return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };"
         " const over = (top, under) => { const a = top[3]; return [0, 1, 2].map(i => top[i] * a + under[i] * (1 - a)).concat([1]); };"
         " const behind = e => { const layers = []; for (let x = e; x; x = x.parentElement) {"
         "   const c = rgba(getComputedStyle(x).backgroundColor); if (c[3] > 0) layers.push(c); if (c[3] >= 1) break; }"
         "   let base = layers.length && layers[layers.length - 1][3] >= 1 ? layers.pop() : rgba(getComputedStyle(document.body).backgroundColor);"
         "   if (base[3] < 1) base = [255, 255, 255, 1];"
         "   while (layers.length) base = over(layers.pop(), base); return base; };"
         " const name = e => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '');"
         " const shown = e => { const r = e.getBoundingClientRect(); const s = getComputedStyle(e);"
         "   return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && Number(s.opacity) > 0.3; };"
         " const box = root.getBoundingClientRect();"
         " const held = e => { for (let x = e.parentElement; x && x !== root.parentElement; x = x.parentElement) {"
         "   const s = getComputedStyle(x); if (s.overflowX !== 'visible' || s.overflowY !== 'visible') return x; } return null; };"
         " for (const e of [root, ...root.querySelectorAll('*')]) {"
         "   if (!shown(e)) continue;"
         "   const r = e.getBoundingClientRect(), s = getComputedStyle(e);"
         "   const text = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());"
         "   if (text) { const fg = over(rgba(s.color), behind(e)), bg = behind(e);"
         "     const a = lum(fg), b = lum(bg), ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);"
         "     if (ratio < 3) out.push('unreadable ' + name(e) + ' ' + ratio.toFixed(2) + ' ' + s.color + ' on ' + bg.slice(0, 3)); }"
         "   if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && e.scrollWidth > e.clientWidth + 1)"
         "     out.push('scrolls sideways ' + name(e) + ' ' + e.scrollWidth + '>' + e.clientWidth);"
         "   const clip = e === root ? null : held(e), limit = clip ? clip.getBoundingClientRect() : box;"
         "   if (e !== root && (!clip || clip === root) && (r.left < limit.left - 1 || r.right > limit.right + 1))"
         "     out.push('outside ' + name(e) + ' ' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + Math.round(limit.left) + '..' + Math.round(limit.right));"
         " }"
         " if (box.right > innerWidth + 1 || box.left < -1) out.push('view outside the window ' + Math.round(box.left) + '..' + Math.round(box.right));"
         " for (const [a, b] of " + pairs + ") { const x = root.querySelector(a), y = root.querySelector(b);"
         "   if (!x || !y) { out.push('missing ' + (x ? b : a)); continue; }"
         "   const xs = x.getBoundingClientRect(), ys = y.getBoundingClientRect();"
         "   if (ys.top >= xs.bottom - 1 || xs.top >= ys.bottom - 1) continue;"
         "   if (rtl ? !(xs.right > ys.right) : !(xs.left < ys.left)) out.push('not mirrored ' + a + ' / ' + b); }"
         " return JSON.stringify(out); })()";
}

}  // namespace quorvel::shell::test
