// What a page sends on its WebSockets while the browser holds it (a page blocked after it was shown):
// nothing. Each message the page sends on an open socket then is kept back, in order, and sent when the
// person chooses to see the page anyway; a page that keeps back more than a bound loses the socket
// instead (closed when it is let go), not a stream with holes in it. A socket the page opens while held is
// refused as the engine refuses one it may not open (a SecurityError), since its opening request carries
// the page's words in its address. Its requests are held by the web-process extension itself; a socket's
// opening and messages are no request of the page's loader, so they are held here, in the page's own
// world.
//
// The extension evaluates this function in the page's own world of every frame before any script of the
// document runs and calls it with `isHeld` (whether the page's network is held now) and `whenLetGo`
// (which takes the function to run when it is let go), both of its private world, and `originals`, the
// map the shadow-root wrappers print by. As those wrappers do, the page's send and WebSocket are proxies of
// the engine's own: the same name, length, printing and exceptions, and the same result while nothing is
// held.
(function (isHeld, whenLetGo, originals) {
  'use strict';
  if (typeof WebSocket !== 'function') return;
  const apply = Reflect.apply;
  const describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty;
  const ProxyType = Proxy;
  const remember = WeakMap.prototype.set;
  const MapType = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapClear = Map.prototype.clear;
  const mapEntries = Map.prototype.entries;
  const iteratorNext = describe(Object.getPrototypeOf(new Map().entries()), 'next').value;
  const push = Array.prototype.push;
  const isView = ArrayBuffer.isView;
  const sliceBuffer = ArrayBuffer.prototype.slice;
  const bufferLength = describe(ArrayBuffer.prototype, 'byteLength').get;
  const TypedArray = Object.getPrototypeOf(Uint8Array);
  const viewBuffer = describe(TypedArray.prototype, 'buffer').get;
  const viewOffset = describe(TypedArray.prototype, 'byteOffset').get;
  const viewLength = describe(TypedArray.prototype, 'byteLength').get;
  const dataBuffer = describe(DataView.prototype, 'buffer').get;
  const dataOffset = describe(DataView.prototype, 'byteOffset').get;
  const dataLength = describe(DataView.prototype, 'byteLength').get;
  const blobSize = typeof Blob === 'function' ? describe(Blob.prototype, 'size').get : null;
  const construct = Reflect.construct;
  const DOMExceptionType = DOMException;
  const SocketType = WebSocket;
  const proto = WebSocket.prototype;
  const readyStateOf = describe(proto, 'readyState').get;
  const sendDescriptor = describe(proto, 'send');
  const close = describe(proto, 'close').value;
  if (!sendDescriptor || typeof sendDescriptor.value !== 'function' || !readyStateOf) return;
  const send = sendDescriptor.value;
  const OPEN = 1;
  // What one document keeps back while held, over all its sockets.
  const MAX_KEPT_MESSAGES = 4096;
  const MAX_KEPT_BYTES = 8 * 1024 * 1024;

  // socket -> { messages, overflow }
  const kept = new MapType();
  let keptMessages = 0;
  let keptBytes = 0;

  // A copy of what the page sends, as the engine takes it at the call (the page may change its buffer
  // after), and its size.
  function copyOf(data) {
    if (typeof data === 'string') return { copy: data, size: data.length * 3 };
    try {
      if (blobSize) {
        const size = apply(blobSize, data, []);
        return { copy: data, size };
      }
    } catch (e) { /* not a Blob */ }
    try {
      if (isView(data)) {
        let buffer, offset, length;
        try {
          buffer = apply(viewBuffer, data, []);
          offset = apply(viewOffset, data, []);
          length = apply(viewLength, data, []);
        } catch (e) {
          buffer = apply(dataBuffer, data, []);
          offset = apply(dataOffset, data, []);
          length = apply(dataLength, data, []);
        }
        return { copy: apply(sliceBuffer, buffer, [offset, offset + length]), size: length };
      }
      const length = apply(bufferLength, data, []);
      return { copy: apply(sliceBuffer, data, [0, length]), size: length };
    } catch (e) {
      // Anything else the engine makes a string of.
      const text = String(data);
      return { copy: text, size: text.length * 3 };
    }
  }

  function keep(socket, data) {
    let entry = apply(mapGet, kept, [socket]);
    if (!entry) {
      entry = { messages: [], overflow: false };
      apply(mapSet, kept, [socket, entry]);
    }
    if (entry.overflow) return;
    const { copy, size } = copyOf(data);
    if (keptMessages + 1 > MAX_KEPT_MESSAGES || keptBytes + size > MAX_KEPT_BYTES) {
      entry.overflow = true;
      return;
    }
    keptMessages += 1;
    keptBytes += size;
    apply(push, entry.messages, [copy]);
  }

  function letGo() {
    const entries = apply(mapEntries, kept, []);
    for (let step = apply(iteratorNext, entries, []); !step.done; step = apply(iteratorNext, entries, [])) {
      const socket = step.value[0];
      const entry = step.value[1];
      try {
        if (entry.overflow) {
          apply(close, socket, []);
          continue;
        }
        for (let i = 0; i < entry.messages.length; ++i) apply(send, socket, [entry.messages[i]]);
      } catch (e) { /* the socket closed meanwhile: what it kept goes nowhere, as it would have */ }
    }
    apply(mapClear, kept, []);
    keptMessages = 0;
    keptBytes = 0;
  }

  sendDescriptor.value = new ProxyType(send, {
    __proto__: null,
    apply(target, self, args) {
      let open = false;
      try {
        open = args.length > 0 && apply(readyStateOf, self, []) === OPEN && isHeld() === true;
      } catch (e) { /* not a socket: the engine's own send says so */ }
      if (!open) return apply(target, self, args);
      keep(self, args[0]);
      return undefined;
    },
  });
  apply(remember, originals, [sendDescriptor.value, send]);
  define(proto, 'send', sendDescriptor);

  // A socket opened while held is refused before its opening request is made.
  const opening = new ProxyType(SocketType, {
    __proto__: null,
    construct(target, args, newTarget) {
      let refused = false;
      try {
        refused = isHeld() === true;
      } catch (e) { /* as if not held: the engine's own answer */ }
      if (refused) throw new DOMExceptionType('The operation is insecure.', 'SecurityError');
      return construct(target, args, newTarget === opening ? target : newTarget);
    },
  });
  apply(remember, originals, [opening, SocketType]);
  const constructorDescriptor = describe(proto, 'constructor');
  const globalDescriptor = describe(globalThis, 'WebSocket');
  if (constructorDescriptor && globalDescriptor && globalDescriptor.value === SocketType) {
    constructorDescriptor.value = opening;
    define(proto, 'constructor', constructorDescriptor);
    globalDescriptor.value = opening;
    define(globalThis, 'WebSocket', globalDescriptor);
  }
  whenLetGo(letGo);
})
