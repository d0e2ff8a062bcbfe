// QuorvelI18n: translates the page's marked elements and the English texts the core sends, from the
// locale data the page carries (globalThis.QuorvelLocaleData: every locale's name and direction, and the
// messages of the one language it was built for).
(function () {
  'use strict';
  if (globalThis.QuorvelI18n) return;

  var data = globalThis.QuorvelLocaleData || { locales: {}, evidenceMessages: [] };
  var n = data.locales || {};
  var tags = Object.keys(n);
  var translateDocument = globalThis.QuorvelTranslateDocument !== false;
  var nativeLocale = globalThis.QuorvelNativeLocale === true;
  var STORAGE_KEY = 'quorvel.language.v1';
  var hasOwn = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };

  function isTag(value) { return typeof value === 'string' && tags.indexOf(value) !== -1; }

  function resolve(list) {
    if (!Array.isArray(list)) list = [list];
    for (var i = 0; i < list.length; i++) {
      var entry = list[i];
      if (typeof entry !== 'string' || entry === 'system') continue;
      var v = entry.replace(/_/g, '-').toLowerCase();
      var cutAt = -1;
      ['-u-', '-x-'].forEach(function (mark) {
        var at = v.indexOf(mark);
        if (at !== -1 && (cutAt === -1 || at < cutAt)) cutAt = at;
      });
      if (cutAt !== -1) v = v.slice(0, cutAt);
      for (var j = 0; j < tags.length; j++) if (tags[j].toLowerCase() === v) return tags[j];
      var subtags = v.split('-');
      var base = subtags[0];
      var candidate = base;
      if (base === 'zh') {
        if (subtags.indexOf('hans') !== -1) candidate = 'zh-Hans';
        else if (subtags.some(function (s) { return s === 'hant' || s === 'tw' || s === 'hk' || s === 'mo'; })) candidate = 'zh-Hant';
        else candidate = 'zh-Hans';
      } else if (base === 'iw') {
        candidate = 'he';
      } else if (base === 'in') {
        candidate = 'id';
      }
      if (isTag(candidate)) return candidate;
    }
    return 'en';
  }

  var preference = typeof globalThis.QuorvelInterfaceLanguage === 'string' ? globalThis.QuorvelInterfaceLanguage : 'system';
  if (!nativeLocale && translateDocument) {
    try {
      preference = globalThis.localStorage.getItem(STORAGE_KEY) || 'system';
    } catch (e) { /* the earlier value stays */ }
  }
  if (preference !== 'system' && !isTag(preference)) preference = 'system';

  var locale;
  if (preference !== 'system') {
    locale = resolve([preference]);
  } else if (globalThis.QuorvelSystemLanguage) {
    locale = resolve([globalThis.QuorvelSystemLanguage]);
  } else {
    var langs = globalThis.navigator && navigator.languages && navigator.languages.length ? navigator.languages
      : [globalThis.navigator ? navigator.language : undefined];
    locale = resolve(Array.prototype.slice.call(langs));
  }
  var hasMessages = function (tag) { return !!(n[tag] && n[tag].messages && typeof n[tag].messages === 'object'); };
  if (!hasMessages(locale)) {
    locale = hasMessages('en') ? 'en' : (tags.filter(hasMessages)[0] || 'en');
  }
  var messages = hasMessages(locale) ? n[locale].messages : {};

  var ALIASES = {
    'Search or enter address': 'Search or enter a URL',
    'Address or search': 'Search or enter a URL',
    'Search settings': 'Search',
    'Find a setting\u2026': 'Search',
    'Scan page': 'Scan this page'
  };

  function t(text) {
    if (text === null || text === undefined) return '';
    var s = String(text);
    var trimmed = s.trim();
    if (!trimmed) return s;
    var key = hasOwn(messages, trimmed) ? trimmed : (hasOwn(ALIASES, trimmed) ? ALIASES[trimmed] : trimmed);
    var value = hasOwn(messages, key) && typeof messages[key] === 'string' ? messages[key] : key;
    if (trimmed.length === s.length) return value;
    var lead = s.slice(0, s.indexOf(trimmed));
    return lead + value + s.slice(lead.length + trimmed.length);
  }

  function fill(text, values) {
    return text.replace(/\{(\d+)\}/g, function (whole, digits) {
      var i = Number(digits);
      if (i >= values.length) return whole;
      var v = values[i];
      return v === null || v === undefined ? '' : String(v);
    });
  }

  function tf(text) {
    return fill(t(text), Array.prototype.slice.call(arguments, 1));
  }

  var patterns = null;          // every pattern, longest key first
  var evidencePatterns = null;  // those whose key is an evidence message
  function escapeLiteral(s) { return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'); }
  // A pattern's regular expression is compiled on first need: most texts are turned away before that by
  // the literal text the pattern must start and end with.
  // `only`, when given, holds the keys to take (the evidence messages): the first report then builds only
  // those, in the same order as the full list.
  function buildPatterns(only) {
    var list = [];
    Object.keys(messages).forEach(function (key, order) {
      if (only && only[key] !== true) return;
      if (!/\{\d+\}/.test(key)) return;
      if (key.replace(/[^A-Za-z]/g, '').length < 4) return;
      var parts = key.split(/\{(\d+)\}/);
      var literals = [];
      var numbers = [];
      var literalLength = 0;
      for (var i = 0; i < parts.length; i++) {
        if (i % 2 === 0) { literals.push(parts[i]); literalLength += parts[i].length; }
        else numbers.push(Number(parts[i]));
      }
      list.push({
        key: key, numbers: numbers, literals: literals, literalLength: literalLength, re: null, order: order,
        prefix: literals[0], suffix: literals[literals.length - 1]
      });
    });
    list.sort(function (a, b) { return b.key.length - a.key.length || a.order - b.order; });
    return list;
  }
  function patternMatch(p, s) {
    if (s.length < p.literalLength || !s.startsWith(p.prefix) || !s.endsWith(p.suffix)) return null;
    if (!p.re) p.re = new RegExp('^' + p.literals.map(escapeLiteral).join('([\\s\\S]*?)') + '$');
    return p.re.exec(s);
  }

  // A number in the language's style (its decimal and group marks), in Latin digits as everywhere else in
  // the interface; `fractionDigits` at most after the mark.
  var numberFormats = {};
  function number(value, fractionDigits) {
    var v = Number(value);
    if (value === null || value === undefined || value === '' || !isFinite(v)) return value === undefined || value === null ? '' : String(value);
    var digits = Math.max(0, Math.min(6, Math.floor(Number(fractionDigits) || 0)));
    if (!hasOwn(numberFormats, digits)) {
      try {
        numberFormats[digits] = new Intl.NumberFormat(locale + '-u-nu-latn', { maximumFractionDigits: digits });
      } catch (e) {
        numberFormats[digits] = null;
      }
    }
    return numberFormats[digits] ? numberFormats[digits].format(v) : String(v);
  }
  // A value the analysis wrote as an English number with a decimal point or group commas ("177.3",
  // "1,250"), written again in the language's style; any other value as it was given.
  var ENGLISH_NUMBER = /^-?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d{1,6}))?$/;
  function localNumber(value) {
    var m = ENGLISH_NUMBER.exec(value);
    if (!m || (value.indexOf(',') === -1 && m[1] === undefined)) return value;
    return number(Number(value.replace(/,/g, '')), m[1] ? m[1].length : 0);
  }

  // Patterns whose filled values (all, or those of the placeholders listed) are themselves texts of the
  // catalogue: where a part of the address stands, where a form sends its data, how an address imitates
  // another. A value of "Asks for a {0}" is a list of them, joined by ", ".
  var VALUES_ARE_TEXTS = {
    'Terminal: {0}': true, 'Sends form data to {0}': true, '"{0}" in {1} of {2}': [1], '{0} looks like {1}: {2}': [2],
    'Asks for a {0}': true
  };
  var LIST_VALUES = { 'Asks for a {0}': true };
  function valueIsText(key, slot) {
    var which = VALUES_ARE_TEXTS[key];
    return which === true || (Array.isArray(which) && which.indexOf(slot) !== -1);
  }

  function td(text, evidenceOnly) {
    var s = text === null || text === undefined ? '' : String(text);
    var direct = t(s);
    if (direct !== s || (s.length > 4096 && Array.from(s).length > 4096)) return direct;
    if (evidenceOnly && !evidencePatterns) {
      var evidence = Object.create(null);
      (data.evidenceMessages || []).forEach(function (k) { if (typeof k === 'string') evidence[k] = true; });
      evidencePatterns = buildPatterns(evidence);
    } else if (!evidenceOnly && !patterns) {
      patterns = buildPatterns(null);
    }
    var list = evidenceOnly ? evidencePatterns : patterns;
    for (var i = 0; i < list.length; i++) {
      var p = list[i];
      var m = patternMatch(p, s);
      if (!m) continue;
      var values = [];
      // The values VALUES_ARE_TEXTS names are translated too; other values (a page's title, a file's name)
      // stay as they were given, even where a label reads the same.
      for (var j = 0; j < p.numbers.length; j++) {
        var value = m[j + 1];
        if (!hasOwn(VALUES_ARE_TEXTS, p.key) || !valueIsText(p.key, p.numbers[j])) values[p.numbers[j]] = localNumber(value);
        else if (hasOwn(LIST_VALUES, p.key)) values[p.numbers[j]] = value.split(', ').map(function (x) { return t(x); }).join(', ');
        else values[p.numbers[j]] = t(value);
      }
      return fill(t(p.key), values);
    }
    return s;
  }

  // Per element and kind, the source value last applied; rich elements also keep their child elements.
  var memory = new WeakMap();
  function remembered(el) {
    var m = memory.get(el);
    if (!m) { m = { attrs: {} }; memory.set(el, m); }
    return m;
  }
  var ATTRIBUTES = ['title', 'placeholder', 'aria-label', 'aria-description', 'alt'];

  function within(root, selector) {
    var found = Array.prototype.slice.call(root.querySelectorAll(selector));
    if (root.matches && root.matches(selector)) found.unshift(root);
    return found;
  }

  function renderRich(el, m, source) {
    if (!m.children || m.children.some(function (c) { return c.parentNode !== el; })) {
      m.children = Array.prototype.slice.call(el.children);
    }
    var pieces = t(source).split(/\{(\d+)\}/);
    var nodes = [];
    for (var i = 0; i < pieces.length; i++) {
      if (i % 2 === 0) {
        if (pieces[i]) nodes.push(document.createTextNode(pieces[i]));
      } else {
        var child = m.children[Number(pieces[i])];
        if (child) nodes.push(child);
      }
    }
    el.replaceChildren.apply(el, nodes);
  }

  function translate(root) {
    root = root || document;
    within(root, '[data-i18n-rich]').forEach(function (el) {
      var source = el.getAttribute('data-i18n-rich');
      var m = remembered(el);
      var lost = m.children && m.children.some(function (c) { return c.parentNode !== el; });
      if (m.rich === source && !lost) return;
      renderRich(el, m, source);
      m.rich = source;
    });
    within(root, '[data-i18n]').forEach(function (el) {
      var source = el.getAttribute('data-i18n');
      var m = remembered(el);
      if (m.text === source) return;
      el.textContent = t(source);
      m.text = source;
    });
    ATTRIBUTES.forEach(function (name) {
      within(root, '[data-i18n-' + name + ']').forEach(function (el) {
        var source = el.getAttribute('data-i18n-' + name);
        var m = remembered(el);
        if (m.attrs[name] === source) return;
        el.setAttribute(name, t(source));
        m.attrs[name] = source;
      });
    });
  }

  function setLanguage(value) {
    if (!translateDocument) return false;
    if (value !== 'system' && !isTag(value)) return false;
    if (nativeLocale) {
      var core = globalThis.Quorvel;
      if (!core || typeof core.setSettings !== 'function') return false;
      core.setSettings({ interface_language: value });
      return true;
    }
    try {
      globalThis.localStorage.setItem(STORAGE_KEY, value);
    } catch (e) {
      return false;
    }
    globalThis.location.reload();
    return true;
  }

  // Marks a text kept in a table (a label passed to `t` later as a variable) so the key extractor finds it.
  function uiText(text) { return text; }

  globalThis.QuorvelI18n = Object.freeze({
    t: t, tf: tf, td: td, number: number, uiText: uiText, resolve: resolve, translate: translate, setLanguage: setLanguage,
    locale: locale, preference: preference, locales: n
  });

  function applyToDocument() {
    var root = document.documentElement;
    root.lang = locale;
    root.dir = n[locale] && n[locale].dir === 'rtl' ? 'rtl' : 'ltr';
    translate(document);
  }
  if (translateDocument && globalThis.document) {
    if (document.readyState === 'loading' && !document.body) {
      document.addEventListener('DOMContentLoaded', applyToDocument, { once: true });
    } else {
      applyToDocument();
    }
  }
})();
