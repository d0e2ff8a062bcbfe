// The in-page content filter: hides AI-made media and AI-marked content behind a small placeholder with a
// "Show anyway" button, and samples visible images for the local vision model when the core allows it.
// The core drives it through window.__quorvelContentFilter (configure, applyVision, status, placeholderOf).
// Every text it puts into the page goes in as text, never as markup.
(function () {
  'use strict';
  var SENSITIVE = /*@SENSITIVE@*/[];
  var ENGINES = /*@ENGINES@*/;
  var GLOBAL = '__quorvelContentFilter';

  var MAX_HIDDEN = 200;
  var MAX_SCAN = 500;
  var MAX_HEADINGS = 100;
  var BATCH = 4;
  var PER_EPOCH = 16;
  var MIN_SIDE = 96;
  var SAMPLE_SIDE = 128;
  var MAX_PNG_CHARS = 100000;
  var RUN_DELAY_MS = 200;
  // The mark of a hidden element, which the browser's user-level rule hides (kContentFilterStyleSheet): the
  // page can clear an inline style, never that rule.
  var HIDDEN_MARK = 'data-__quorvel-hidden';
  // How often one element is hidden again at once within one task: a page that undoes each restore from a
  // mutation observer of its own would otherwise keep the two observers answering each other for ever.
  var MAX_RESTORES_PER_TASK = 8;

  var host;
  try {
    if (location.protocol !== 'http:' && location.protocol !== 'https:') return;
    if (window.top !== window) return;
    host = location.hostname.toLowerCase().replace(/\.+$/, '');
    var hosts = (SENSITIVE && SENSITIVE.hosts) || [];
    var suffixes = (SENSITIVE && SENSITIVE.suffixes) || [];
    if (hosts.indexOf(host) >= 0) return;
    for (var s = 0; s < suffixes.length; s++) {
      if (host.length >= suffixes[s].length && host.slice(host.length - suffixes[s].length) === suffixes[s]) return;
    }
    if (Object.prototype.hasOwnProperty.call(window, GLOBAL)) return;
  } catch (e) {
    return;
  }

  var PHRASE = 'ai[\\s-]+generated|ai[\\s-]+created|generated\\s+(?:with|by)\\s+(?:ai|artificial\\s+intelligence)|' +
      'made\\s+with\\s+(?:midjourney|dall[\\s-]?e|stable\\s+diffusion)';
  var PHRASE_RE = new RegExp('\\b(?:' + PHRASE + ')\\b', 'i');
  var NEGATED_RE = new RegExp('\\b(?:not|never|non)[\\s-]+(?:(?:a|an)[\\s-]+)?(?:' + PHRASE + ')\\b', 'i');
  var FILENAME_RE = /(?:^|[\/_.\-])(?:ai-generated|midjourney|dall-e|stable-diffusion)(?=$|[\/_.\-])/i;
  var CONTENT_SELECTOR = '[data-ai-generated="true"], [data-content-origin], [data-ai-overview], ' +
      '[data-testid="ai-overview"], [data-attrid="AIOverview"], #b_sydConvCont, #b_copilot, [data-testid="duckassist"]';
  var ANSWER_SELECTOR = '[data-ai-overview], [data-testid="ai-overview"], [data-attrid="AIOverview"], ' +
      '#b_sydConvCont, #b_copilot, [data-testid="duckassist"]';
  var ANSWER_TITLES = ['ai overview', 'ai-generated answer', 'copilot answer', 'duckassist'];
  var KEPT_TAGS = {HTML: 1, BODY: 1, MAIN: 1, FORM: 1, NAV: 1, HEADER: 1, FOOTER: 1};
  var OBSERVED = ['src', 'srcset', 'alt', 'title', 'data-ai-generated', 'data-content-origin', 'style', 'type',
    'autocomplete', HIDDEN_MARK];

  var config = {enabled: false};
  var hidden = new Map();  // element -> {display, priority, placeholder, reason}
  var shown = new WeakMap();  // element -> signature when the user showed it
  var vision = new Map();  // image -> {id, probability, reason, src}
  var pending = new Map();  // id -> {node, src}
  var nextId = 1;
  var epoch = 0;
  var sampled = 0;
  var busy = false;
  var signature = null;
  var observer = null;
  var timer = null;
  var restores = new Map();  // element -> times hidden again at once in this task
  var restoresTimer = null;

  function post(message) {
    window.ipc.postMessage(JSON.stringify(message));
  }

  function isEngineOwnPage() {
    var g = ENGINES.google;
    var google = new RegExp('^(?:www\\.)?' + g + '\\.[a-z]{2,3}(?:\\.[a-z]{2})?$');
    if (google.test(host)) return true;
    var bing = ENGINES.bing;
    if (host === bing || host === 'www.' + bing) return true;
    var ddg = ENGINES.duckduckgo;
    return host === ddg || host === 'html.' + ddg || host === 'lite.' + ddg;
  }
  var enginePage = isEngineOwnPage();

  function currentSource(el) {
    return el.currentSrc || el.getAttribute('src') || '';
  }

  function signatureOf(el) {
    return [currentSource(el), el.getAttribute('alt') || '', el.getAttribute('title') || '',
      el.getAttribute('data-ai-generated') || '', el.getAttribute('data-content-origin') || ''].join('|');
  }

  function hasPublisherMark(el) {
    if (!el || !el.getAttribute) return false;
    if (el.getAttribute('data-ai-generated') === 'true') return true;
    var origin = (el.getAttribute('data-content-origin') || '').toLowerCase();
    return origin === 'ai' || origin === 'ai-generated' || origin === 'generated';
  }

  function labelled(text) {
    return PHRASE_RE.test(text) && !NEGATED_RE.test(text);
  }

  function sourceUrl(el) {
    var src = currentSource(el);
    if (!src) return null;
    try {
      return new URL(src, document.baseURI);
    } catch (e) {
      return null;
    }
  }

  function mediaReason(el) {
    var wrapper = el.closest('figure, picture');
    if (hasPublisherMark(el) || hasPublisherMark(wrapper)) return 'Publisher labels this media AI-generated';
    var figure = el.closest('figure');
    var caption = figure ? figure.querySelector('figcaption') : null;
    var words = [el.getAttribute('alt') || '', el.getAttribute('title') || '', caption ? caption.textContent : ''];
    if (labelled(words.join(' '))) return 'Media is labelled AI-generated';
    var url = sourceUrl(el);
    if (url && ENGINES.imageGenerators.indexOf(url.hostname.toLowerCase()) >= 0) {
      return 'Media comes from an AI image generator';
    }
    if (config.level === 'evidence') return null;
    if (url && FILENAME_RE.test(url.pathname)) return 'Filename identifies generated media';
    var answer = vision.get(el);
    if (answer && answer.src === currentSource(el) && answer.probability >= config.threshold) {
      return 'Local vision model suspects AI (' + Math.round(answer.probability * 100) + '%) · ' + answer.reason;
    }
    return null;
  }

  // A page's own notice that its content is AI-made (a warning box, a note, a one-line disclosure) tells
  // the reader what the filter would: hiding it would take the warning away. It is a short text that has
  // the role of a notice or says the content is AI-generated, with no media inside.
  var NOTICE_ROLES = {alert: 1, note: 1, status: 1};
  var NOTICE_MAX_CHARS = 280;
  function noticeText(el) {
    var walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT), text = '', node;
    while ((node = walker.nextNode())) {
      // Raw white space may run long; past four times the bound the text is no notice.
      if (text.length + node.data.length > NOTICE_MAX_CHARS * 4) return null;
      text += node.data;
    }
    text = text.replace(/\s+/g, ' ').trim();
    return text.length <= NOTICE_MAX_CHARS ? text : null;
  }
  function isDisclosure(el) {
    if (el.querySelector('img, video, audio, picture, iframe, object, embed, canvas, svg')) return false;
    var text = noticeText(el);
    if (text === null) return false;
    return NOTICE_ROLES[(el.getAttribute('role') || '').trim().toLowerCase()] === 1 || labelled(text);
  }

  function collect() {
    var found = new Map();
    if (config.media) {
      var media = document.querySelectorAll('img, video, audio');
      for (var i = 0; i < media.length && i < MAX_SCAN; i++) {
        var reason = mediaReason(media[i]);
        if (reason) found.set(media[i], reason);
      }
    }
    if (config.content) {
      var marked = document.querySelectorAll(CONTENT_SELECTOR);
      var taken = 0;
      for (var j = 0; j < marked.length && taken < MAX_SCAN; j++) {
        var el = marked[j];
        if (/^(IMG|VIDEO|AUDIO|FIGURE|PICTURE)$/.test(el.tagName)) continue;
        taken++;
        if (hasPublisherMark(el)) {
          if (!isDisclosure(el)) found.set(el, 'Publisher labels this content AI-generated');
        }
        else if (el.matches(ANSWER_SELECTOR)) found.set(el, 'AI search answer');
      }
      if (enginePage) {
        var headings = document.querySelectorAll('h1, h2, h3, [role="heading"]');
        for (var k = 0; k < headings.length && k < MAX_HEADINGS; k++) {
          var title = (headings[k].textContent || '').trim().toLowerCase();
          if (ANSWER_TITLES.indexOf(title) < 0) continue;
          var box = headings[k].closest('section, [role="region"], [data-ai-overview]');
          if (box) found.set(box, 'AI search answer');
        }
      }
    }
    return found;
  }

  function showAgain(el) {
    var entry = hidden.get(el);
    if (!entry) return;
    if (el.style.getPropertyValue('display') === 'none' && el.style.getPropertyPriority('display') === 'important') {
      if (entry.display) el.style.setProperty('display', entry.display, entry.priority);
      else el.style.removeProperty('display');
    }
    el.removeAttribute(HIDDEN_MARK);
    if (entry.placeholder.parentNode) entry.placeholder.parentNode.removeChild(entry.placeholder);
    hidden.delete(el);
  }

  function showAll() {
    Array.from(hidden.keys()).forEach(showAgain);
  }

  function hide(el, reason) {
    if (hidden.has(el) || hidden.size >= MAX_HIDDEN || !el.isConnected || KEPT_TAGS[el.tagName]) return;
    if (shown.has(el) && shown.get(el) === signatureOf(el)) return;
    if (el.querySelector('input, textarea, select, form')) return;
    // The placeholder's text and button live in a closed shadow root made from this world: the page sees a
    // plain element it cannot look into, and only a click of the user's own shows the content again.
    var placeholder = document.createElement('div');
    placeholder.setAttribute('style', 'display:block');
    var root = placeholder.attachShadow({mode: 'closed'});
    var box = document.createElement('div');
    box.setAttribute('style',
        'padding:8px;border:1px solid currentColor;border-radius:6px;font:13px/1.5 system-ui;margin:6px 0');
    var text = document.createElement('span');
    text.textContent = 'Hidden by Quorvel · ' + reason + ' ';
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Show anyway';
    button.addEventListener('click', function (event) {
      if (!event.isTrusted) return;
      event.preventDefault();
      event.stopPropagation();
      shown.set(el, signatureOf(el));
      showAgain(el);
      try {
        el.scrollIntoView({block: 'nearest'});
      } catch (e) {}
    });
    box.appendChild(text);
    box.appendChild(button);
    root.appendChild(box);
    hidden.set(el, {
      display: el.style.getPropertyValue('display'),
      priority: el.style.getPropertyPriority('display'),
      placeholder: placeholder,
      text: text.textContent,
      button: button,
      reason: reason,
    });
    el.parentNode.insertBefore(placeholder, el);
    el.style.setProperty('display', 'none', 'important');
    el.setAttribute(HIDDEN_MARK, '');
  }

  // Only a field the page draws counts: a hidden password input would otherwise switch the filter off.
  function hasSensitiveInput() {
    var fields = document.querySelectorAll(
        'input[type="password" i], input[autocomplete="one-time-code" i], input[autocomplete^="cc-" i]');
    for (var i = 0; i < fields.length && i < MAX_SCAN; i++) {
      if (fields[i].getClientRects().length === 0) continue;
      if (getComputedStyle(fields[i]).visibility !== 'hidden') return true;
    }
    return false;
  }

  // Whether what hides `el` is still in place: the page may take the placeholder out or clear the style.
  function stillHidden(el) {
    var entry = hidden.get(el);
    return entry.placeholder.isConnected && el.hasAttribute(HIDDEN_MARK) &&
        el.style.getPropertyValue('display') === 'none' && el.style.getPropertyPriority('display') === 'important';
  }

  // Puts back at once what the page took from a hidden element (its placeholder, its mark, its inline style),
  // before anything is drawn; the element keeps its placeholder and the display it had before it was hidden.
  function restore(el) {
    if (!el.isConnected || !el.parentNode || stillHidden(el)) return;
    var n = restores.get(el) || 0;
    if (n >= MAX_RESTORES_PER_TASK) return;  // the next run hides it again
    restores.set(el, n + 1);
    if (restoresTimer === null) {
      restoresTimer = setTimeout(function () {
        restores.clear();
        restoresTimer = null;
      }, 0);
    }
    var entry = hidden.get(el);
    if (!entry.placeholder.isConnected) el.parentNode.insertBefore(entry.placeholder, el);
    if (!el.hasAttribute(HIDDEN_MARK)) el.setAttribute(HIDDEN_MARK, '');
    if (el.style.getPropertyValue('display') !== 'none' || el.style.getPropertyPriority('display') !== 'important')
      el.style.setProperty('display', 'none', 'important');
  }

  function observed() {
    try {
      if (config.enabled) Array.from(hidden.keys()).forEach(restore);
    } catch (e) {}
    schedule();
  }

  function attach() {
    if (!observer) observer = new MutationObserver(observed);
    observer.observe(document, {
      subtree: true, childList: true, attributes: true, characterData: true, attributeFilter: OBSERVED,
    });
  }

  // The first trigger arms the run; later ones before it fires are covered by the same run. (Restarting
  // the delay on every trigger would starve a page that changes a style every frame: it would never run.)
  // Off, a run would only show again what nothing hid, so the page's loads and changes then cost nothing.
  function schedule() {
    if (timer === null && config.enabled) timer = setTimeout(run, RUN_DELAY_MS);
  }

  function run() {
    try {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (observer) observer.disconnect();
      if (!config.enabled || hasSensitiveInput()) {
        showAll();
        if (config.enabled) attach();
        return;
      }
      var found = collect();
      Array.from(hidden.keys()).forEach(function (el) {
        if (!el.isConnected || !found.has(el)) return showAgain(el);
        if (stillHidden(el)) return;
        // Undone by the page: hidden again below, behind a new placeholder.
        var entry = hidden.get(el);
        if (entry.placeholder.parentNode) entry.placeholder.parentNode.removeChild(entry.placeholder);
        hidden.delete(el);
      });
      found.forEach(function (reason, el) {
        hide(el, reason);
      });
      attach();
      sample();
    } catch (e) {}
  }

  function sample() {
    if (!config.enabled || !config.media || config.level === 'evidence' || !config.vision || busy) return;
    if (sampled >= PER_EPOCH || document.hidden || hasSensitiveInput()) return;
    var images = document.images;
    var batch = [];
    for (var i = 0; i < images.length && i < MAX_SCAN; i++) {
      if (batch.length >= BATCH || sampled >= PER_EPOCH) break;
      var img = images[i];
      if (hidden.has(img) || !img.complete || img.naturalWidth < MIN_SIDE || img.naturalHeight < MIN_SIDE) continue;
      if (img.getClientRects().length === 0) continue;
      var src = currentSource(img);
      var already = false;
      pending.forEach(function (p) {
        if (p.node === img && p.src === src) already = true;
      });
      if (already) continue;
      var id = nextId++;
      pending.set(id, {node: img, src: src});
      sampled++;
      try {
        var scale = Math.min(SAMPLE_SIDE / img.naturalWidth, SAMPLE_SIDE / img.naturalHeight, 1);
        var canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.round(img.naturalWidth * scale));
        canvas.height = Math.max(1, Math.round(img.naturalHeight * scale));
        canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
        var data = canvas.toDataURL('image/png');
        var comma = data.indexOf(',');
        var png = comma >= 0 ? data.slice(comma + 1) : '';
        if (data.indexOf('data:image/png') === 0 && png && png.length <= MAX_PNG_CHARS) batch.push({id: id, png: png});
      } catch (e) {
        // A cross-origin image taints the canvas: counted and pending, never sent.
      }
    }
    if (!batch.length) return;
    busy = true;
    try {
      post({kind: 'local_media', url: location.href, nav: config.nav, epoch: epoch, images: batch});
    } catch (e) {
      busy = false;
    }
  }

  function configure(next) {
    if (!next || typeof next !== 'object') return;
    var sig = JSON.stringify([next.nav, next.vision_model, next.vision, location.href]);
    if (sig !== signature) {
      epoch++;
      busy = false;
      sampled = 0;
      pending.clear();
      vision = new Map();
      signature = sig;
    }
    config = next;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (observer) observer.disconnect();
    if (!config.enabled) {
      showAll();
      return;
    }
    // While the parser still builds the page, neither read it nor watch it: DOMContentLoaded runs it.
    if (document.readyState === 'loading') return;
    run();
  }

  function applyVision(nav, batchEpoch, results, error) {
    if (nav !== config.nav || batchEpoch !== epoch) return;
    busy = false;
    if (error) {
      config = Object.assign({}, config, {vision: false});
      return;
    }
    (Array.isArray(results) ? results : []).forEach(function (r) {
      if (!r || typeof r !== 'object') return;
      var p = pending.get(r.id);
      if (!p || currentSource(p.node) !== p.src) return;
      vision.set(p.node, {id: r.id, probability: Number(r.probability), reason: String(r.reason), src: p.src});
    });
    run();
  }

  function status() {
    return {hidden: hidden.size, sampled: sampled, busy: busy, epoch: epoch};
  }

  // What the placeholder in front of `el` says and where its button is (in the view), or null when `el` is
  // not hidden: the page cannot look into a placeholder, the browser's own world reads it here.
  function placeholderOf(el) {
    var entry = hidden.get(el);
    if (!entry) return null;
    var r = entry.button.getBoundingClientRect();
    return {text: entry.text, button: entry.button.textContent, x: r.left + r.width / 2, y: r.top + r.height / 2};
  }

  Object.defineProperty(window, GLOBAL, {
    value: Object.freeze({configure: configure, applyVision: applyVision, status: status, placeholderOf: placeholderOf}),
    writable: false, enumerable: false, configurable: false,
  });
  document.addEventListener('DOMContentLoaded', schedule);
  document.addEventListener('load', schedule, true);
  document.addEventListener('visibilitychange', schedule);
})();
