// Log text as the pages show it. Engines write terminal control sequences into their logs
// (colours such as ESC[90m…ESC[39m, and now and then cursor or title sequences); a page shows the
// words only, so every place that puts log text on screen passes it through here first.

// CSI sequences (ESC [ parameters intermediates final), OSC sequences (ESC ] … BEL or ESC \), the
// single-character escapes, and the 8-bit CSI introducer.
const CONTROL_SEQUENCES =
  /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_]|\x9b[0-?]*[ -/]*[@-~]/g;

// The text without terminal control sequences; absent values become the empty text.
export function stripTerminalCodes(value) {
  return String(value ?? '').replace(CONTROL_SEQUENCES, '');
}
