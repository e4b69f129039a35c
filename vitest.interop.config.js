// Interop tests: our program against the real OpenClaw gateway (scripts/interop-cache installs
// it). One gateway per file, each in its own temporary home on its own free ports, so a few
// files run side by side; run under the cache's Node 22.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    setupFiles: ['tests/support/wait-limits.js'],
    expect: { poll: { timeout: 15_000 } },
    include: ['tests/interop/**/*.test.js'],
    testTimeout: 60_000,
    hookTimeout: 180_000,
    teardownTimeout: 30_000,
    fileParallelism: true,
    maxWorkers: 2,
    minWorkers: 1,
    pool: 'forks',
  },
});
