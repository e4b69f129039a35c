// First contact with the backend: asks where the user style sheet lives and shows the answer.
// `document.body.dataset.roundtrip` records the outcome ("ok", "error: <text>", "no-bridge") so
// tests and the window smoke check can wait for it.
import { NO_BRIDGE_TEXT, hasBridge, invoke } from './bridge.js';

const STATE_TEXT = { ok: '已连接', error: '调用失败', 'no-bridge': '未连接' };

function show(doc, kind, text) {
  const result = doc.getElementById('roundtrip-result');
  const state = doc.getElementById('roundtrip-state');
  if (result) result.textContent = text;
  if (state) {
    state.textContent = STATE_TEXT[kind];
    state.dataset.kind = kind;
  }
}

export async function runRoundTrip(doc = document) {
  if (!hasBridge()) {
    show(doc, 'no-bridge', NO_BRIDGE_TEXT);
    doc.body.dataset.roundtrip = 'no-bridge';
    return;
  }
  try {
    const path = await invoke('get_user_css_path', {});
    show(doc, 'ok', String(path));
    doc.body.dataset.roundtrip = 'ok';
  } catch (text) {
    show(doc, 'error', text);
    doc.body.dataset.roundtrip = `error: ${text}`;
  }
}
