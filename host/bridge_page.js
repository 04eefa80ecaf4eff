// The page's bridge object `window.__veyraHost`, injected at document start as a user script.
// The host appends the call `(<handler name as a JSON string>);` (see Bridge::page_script).
(function installVeyraHost(handlerName) {
  'use strict';
  if (window.__veyraHost) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[handlerName];
  if (!channel) return;
  const post = (message) => channel.postMessage(message);
  // Call ids restart in every document; replies carry this token so that a late reply meant for
  // an earlier document (before a reload) never settles a call of this one.
  const documentToken = Array.from(crypto.getRandomValues(new Uint8Array(16)), (byte) =>
    byte.toString(16).padStart(2, '0'),
  ).join('');
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({
          kind: 'invoke',
          doc: documentToken,
          id,
          cmd: String(cmd),
          args: args === undefined ? null : args,
        });
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  }
  function emit(event, payload) {
    post({ kind: 'emit', event: String(event), payload: payload === undefined ? null : payload });
  }
  // Resolves, asynchronously, to the function that stops this listening.
  function listen(event, handler) {
    const key = nextListener++;
    return Promise.resolve().then(() => {
      let forEvent = listeners.get(event);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(key, handler);
      return () => {
        const current = listeners.get(event);
        if (current) current.delete(key);
      };
    });
  }
  // One batch of host items, as the JSON text of an array (JSON.parse reads it several times
  // faster than the script parser reads the same array as a literal).
  function deliver(batchText) {
    const batch = JSON.parse(batchText);
    for (const item of batch) {
      if (item.kind === 'event') {
        const forEvent = listeners.get(item.event);
        if (!forEvent) continue;
        for (const handler of Array.from(forEvent.values())) {
          try {
            handler(item.payload);
          } catch (error) {
            console.error(error);
          }
        }
      } else if (item.kind === 'reply') {
        if (item.doc !== documentToken) continue;
        const call = pending.get(item.id);
        if (!call) continue;
        pending.delete(item.id);
        if (item.ok) call.resolve(item.value);
        else call.reject(item.error);
      }
    }
  }
  Object.defineProperty(window, '__veyraHost', {
    value: Object.freeze({ invoke, emit, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
  });
})
