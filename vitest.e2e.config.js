// End-to-end tests: the real program behind its headless door, driven through Chromium.
// Each file starts its own program (own temporary home, own port) and browser, so a few files
// run side by side.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    setupFiles: ['tests/support/wait-limits.js'],
    expect: { poll: { timeout: 15_000 } },
    include: ['tests/e2e/**/*.test.js'],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
    fileParallelism: true,
    maxWorkers: 2,
    minWorkers: 1,
    pool: 'forks',
  },
});
