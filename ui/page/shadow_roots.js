// The shadow roots of a document, kept where the browser's scans can read them. A closed root is out of
// reach of every script but the one that attached it, the browser's own world included, and an open one
// is found otherwise only by asking every element of the page for it; so before any script of the
// document runs, the web-process extension evaluates this function in the page's own world of every frame
// and calls it with `keep`, a function of the extension's private world that keeps what it is given
// (weakly) for that document. The page's attachShadow and attachInternals become wrappers that hand `keep`
// each root, saying whether it is open (and each ElementInternals, whose shadowRoot also gives the root the
// parser attached from a closed declarative template), and give the page exactly what the
// engine's own function gives: the same root or internals, the same exceptions, the same name and length.
//
// Nothing of it can be seen from the page: it leaves no property on window and takes what it calls
// before any script of the page runs, so a page that replaces a built-in later changes nothing here. A
// proxy stands for each function: it answers the page's reflection (name, length, no prototype) as the
// engine's function does, and Function.prototype.toString (a proxy too) prints each as the engine's own.
//
// `originals` (a WeakMap of the extension's own, the same for every document of the process) maps each
// wrapper to the function it stands for, so any document's printing knows the wrappers of all.
(function (keep, originals) {
  'use strict';
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const ProxyType = Proxy;
  const originalOf = WeakMap.prototype.get;
  const remember = WeakMap.prototype.set;
  const modeOf = describe(ShadowRoot.prototype, 'mode').get;

  function wrap(proto, name, after) {
    const d = proto && describe(proto, name);
    if (!d || typeof d.value !== 'function') return;
    const handler = {
      __proto__: null,
      apply(target, self, args) {
        const result = apply(target, self, args);
        try {
          after(result);
        } catch (e) { /* kept or not, the page gets its result */ }
        return result;
      },
    };
    const original = d.value;
    d.value = new ProxyType(original, handler);
    apply(remember, originals, [d.value, original]);
    define(proto, name, d);
  }

  // Prints a wrapper as the function it stands for (itself included); anything else as ever.
  const printing = describe(Function.prototype, 'toString');
  const print = printing.value;
  printing.value = new ProxyType(print, {
    __proto__: null,
    apply(target, self, args) {
      const original = apply(originalOf, originals, [self]);
      return apply(target, original === undefined ? self : original, args);
    },
  });
  apply(remember, originals, [printing.value, print]);
  define(Function.prototype, 'toString', printing);

  // Open roots too: one a script attaches is found without walking the page, however big it is.
  wrap(Element.prototype, 'attachShadow', (root) => keep(root, null, apply(modeOf, root, []) !== 'closed'));
  if (typeof HTMLElement === 'function') wrap(HTMLElement.prototype, 'attachInternals', (internals) => keep(null, internals));
})
