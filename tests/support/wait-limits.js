// Every suite's set-up: `vi.waitFor` and `vi.waitUntil` wait for their condition up to 15 s unless
// a test names its own limit (Vitest's own default, 1 s, is met on an idle machine but not on a
// busy one). `expect.poll` takes the same limit from the configuration (`expect.poll.timeout`).
import { vi } from 'vitest';

export const WAIT_LIMIT_MS = 15_000;

const withLimit = (options) => {
  if (typeof options === 'number') return { timeout: options };
  return { timeout: WAIT_LIMIT_MS, ...options };
};

const { waitFor, waitUntil } = vi;
vi.waitFor = (callback, options = {}) => waitFor(callback, withLimit(options));
vi.waitUntil = (callback, options = {}) => waitUntil(callback, withLimit(options));
