// The page's one way to the native side, injected by the desktop host at the start of every
// embedded page: globalThis.__tessaline with
//   invoke(command, args)   -> promise of the command's JSON reply, rejected with the error text
//   listen(event, handler)  -> promise of an unlisten function; handler(payload) gets each
//                              event's decoded JSON payload, in the order the native side sent them
//   appVersion()            -> promise of the application version text
//   startDragging()         -> starts moving the window (from a primary-button press)
// Calls travel as JSON text over the "tessaline" script message handler; the host answers every
// call with {"ok": value} or {"err": text}.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.tessaline;
  const listeners = new Map();  // event name -> Map(local key -> handler)
  let nextKey = 1;

  async function invoke(command, args) {
    const message = JSON.stringify({cmd: String(command), args: args === undefined ? {} : args});
    const reply = JSON.parse(await channel.postMessage(message));
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) {
      throw reply.err;
    }
    return reply.ok;
  }

  async function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') {
      throw 'listen needs a handler function';
    }
    // The handler is in place before the host starts sending, so nothing sent after the
    // subscription is missed.
    const key = nextKey++;
    if (!listeners.has(name)) {
      listeners.set(name, new Map());
    }
    const handlers = listeners.get(name);
    handlers.set(key, handler);
    let id;
    try {
      id = await invoke('host:event_listen', {event: name});
    } catch (error) {
      handlers.delete(key);
      throw error;
    }
    let listening = true;
    return () => {
      if (!listening) {
        return;
      }
      listening = false;
      handlers.delete(key);
      invoke('host:event_unlisten', {event: name, id}).catch(() => {});
    };
  }

  function deliver(event, payloadText) {
    const handlers = listeners.get(event);
    if (handlers === undefined || handlers.size === 0) {
      return;
    }
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const bridge = {
    invoke,
    listen,
    appVersion: () => invoke('host:app_version'),
    startDragging: () => invoke('host:window_start_dragging'),
  };
  Object.defineProperty(bridge, Symbol.for('tessaline.deliver'), {value: deliver});
  Object.defineProperty(
      globalThis, '__tessaline', {value: Object.freeze(bridge), enumerable: false});
})();
