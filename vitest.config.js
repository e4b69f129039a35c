// Unit tests of the page modules (jsdom).
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'jsdom',
    setupFiles: ['tests/support/wait-limits.js'],
    expect: { poll: { timeout: 15_000 } },
    include: ['tests/web/**/*.test.js'],
    // A busy machine (the suites share it with builds and each other) can take seconds to load a
    // locale table, and tens of seconds to set up a file's jsdom and modules.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Files wait on timers much of the time: on a two-core machine two files still run at once.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
