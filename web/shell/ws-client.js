// The page's one gateway WebSocket client. This build has no gateway connection yet: the shared
// instance keeps the interface the shell calls (connect, disconnect, the reported server
// version) and records what it was asked, so the shell's wiring is already in place.

function createClient() {
  let target = null;
  return {
    get connected() {
      return false;
    },
    get gatewayReady() {
      return false;
    },
    get serverVersion() {
      return null;
    },
    get target() {
      return target;
    },
    connect(host, token) {
      target = { host: String(host ?? ''), hasToken: !!token };
    },
    disconnect() {
      target = null;
    },
  };
}

// One client per page: a module evaluated twice (tests, hot reload) reuses the window's instance.
export const wsClient = (() => {
  const win = globalThis.window;
  if (win?.__brisvontaWsClient) return win.__brisvontaWsClient;
  const client = createClient();
  if (win) win.__brisvontaWsClient = client;
  return client;
})();
