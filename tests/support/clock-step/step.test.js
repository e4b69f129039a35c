// Run by tests/web/clock-step.test.js in a runner of its own, with preload.mjs loaded first.
import { expect, it } from 'vitest';

it('keeps within its 1 s limit while the wall clock steps two minutes forward', async () => {
  globalThis.stepWallClock(120_000);
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(true).toBe(true);
}, 1_000);
