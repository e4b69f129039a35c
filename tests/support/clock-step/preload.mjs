// Loaded before the test runner: the wall clock as Date.now reads it, with a step that a test
// can make (globalThis.stepWallClock(ms)), as a virtual machine's clock is set forward after a
// pause. The monotonic clock (performance.now) goes on as it was.
const real = Date.now;
let offset = 0;
Date.now = () => real() + offset;
globalThis.stepWallClock = (ms) => {
  offset += ms;
};
