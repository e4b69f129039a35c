// Preloaded into the real gateway (NODE_OPTIONS=--import) by tests whose configuration names a
// model: with a model configured the gateway would fetch a public pricing catalogue at start-up.
// Every fetch and host-name lookup for anything but this machine is refused before it leaves, and
// noted on standard error as "[loopback-only] refused <what>".
import dns from 'node:dns';

const isLocal = (host) => {
  const name = String(host ?? '').replace(/^\[|\]$/g, '').toLowerCase();
  return name === 'localhost' || name === '::1' || /^127\.\d+\.\d+\.\d+$/.test(name);
};

const note = (what) => process.stderr.write(`[loopback-only] refused ${what}\n`);
const notFound = (host) => Object.assign(new Error(`getaddrinfo ENOTFOUND ${host}`), { code: 'ENOTFOUND', hostname: host });

const realFetch = globalThis.fetch;
globalThis.fetch = async function loopbackFetch(input, init) {
  const url = new URL(typeof input === 'string' || input instanceof URL ? String(input) : input.url);
  if (!isLocal(url.hostname)) {
    note(`fetch ${url.origin}`);
    throw new TypeError('fetch failed', { cause: notFound(url.hostname) });
  }
  return realFetch(input, init);
};

const realLookup = dns.lookup;
dns.lookup = function loopbackLookup(host, ...rest) {
  if (isLocal(host)) return realLookup.call(this, host, ...rest);
  note(`lookup ${host}`);
  const callback = rest[rest.length - 1];
  process.nextTick(() => callback(notFound(host)));
  return {};
};

const realPromiseLookup = dns.promises.lookup;
dns.promises.lookup = async function loopbackPromiseLookup(host, ...rest) {
  if (isLocal(host)) return realPromiseLookup.call(this, host, ...rest);
  note(`lookup ${host}`);
  throw notFound(host);
};
