// The bridge object of the desktop window, rebuilt over the headless door for browser tests.
// Injected with `context.addInitScript(bridgeShim, { base, token })`, so it runs in the page before
// any page script, as the window's own bridge does. Playwright sends the function as source text:
// it must not use anything from this module's scope.
export function bridgeShim({ base, token }) {
  const handlers = new Map(); // event name → Set of handlers
  let source = null;
  let opened = null;

  // One event stream for the page, opened on the first listen; resolves once the server holds it,
  // so nothing emitted after `listen` resolves is missed.
  function openStream() {
    if (opened) return opened;
    opened = new Promise((resolve, reject) => {
      source = new EventSource(`${base}/__events?token=${encodeURIComponent(token)}`);
      source.onopen = () => resolve();
      source.onerror = () => {
        if (source.readyState === EventSource.CLOSED) {
          opened = null;
          reject('event stream closed');
        }
      };
      source.onmessage = (message) => {
        let data;
        try {
          data = JSON.parse(message.data);
        } catch {
          return;
        }
        const set = handlers.get(data.event);
        if (!set) return;
        for (const handler of [...set]) {
          try {
            handler({ event: data.event, payload: data.payload });
          } catch (err) {
            console.error(err);
          }
        }
      };
    });
    return opened;
  }

  window.__TAVLIN__ = {
    async invoke(cmd, args = {}) {
      let response;
      let text;
      try {
        response = await fetch(`${base}/__api/${encodeURIComponent(cmd)}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Tavlin-Token': token },
          body: JSON.stringify(args ?? {}),
        });
        text = await response.text();
      } catch (err) {
        throw String(err?.message ?? err);
      }
      if (response.status !== 200) throw text;
      return text === '' ? null : JSON.parse(text);
    },

    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      const entry = (e) => handler(e);
      handlers.get(event).add(entry);
      try {
        await openStream();
      } catch (err) {
        handlers.get(event)?.delete(entry);
        throw err;
      }
      return () => {
        handlers.get(event)?.delete(entry);
      };
    },

    // Same shape as the window's own form, on the door's origin.
    convertFileSrc(path) {
      return `${base}/__localfile/${encodeURIComponent(String(path))}`;
    },
  };
}
