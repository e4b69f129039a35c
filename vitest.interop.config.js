// Interop tests: our program against the real OpenClaw gateway (scripts/interop-cache installs
// it). One file, one gateway for the whole suite; run under the cache's Node 22.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/interop/**/*.test.js'],
    testTimeout: 60_000,
    hookTimeout: 180_000,
    teardownTimeout: 30_000,
    fileParallelism: false,
    pool: 'forks',
  },
});
