// The measuring half of bench/assistant-fence (run through vite-node from the repository root).
import { performance } from 'node:perf_hooks';
import { detectSensitive, maskSensitive, stripSensitiveLines } from '../../web/shared/sensitive-detect.js';
import { isFenced } from '../../web/shared/assistant-tools.js';

const runs = Number(process.env.RUNS ?? 9);

// About 1 MB of a gateway log: timestamps, paths, digit runs, with a secret every 200 lines.
function pastedLog(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    let line =
      `2026-12-17T18:${String(i % 60).padStart(2, '0')}:05.123Z [gateway] INFO request ${100000 + i} ` +
      `path=/home/user/.openclaw/agents/main/sessions/${i}.jsonl took ${i % 997}ms status=200 pid=${4000 + (i % 50)}`;
    if (i % 200 === 0) line += ` token=sk-${'x'.repeat(24)}${i} phone 138${String(10000000 + i).slice(-8)}`;
    if (i % 500 === 0) line += ' card 4111111111111111 DELETE FROM sessions WHERE id=1';
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n');
}

const text = pastedLog(1024 * 1024);

function measure(label, fn) {
  fn();
  const ms = [];
  let out;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    out = fn();
    ms.push(performance.now() - t);
  }
  ms.sort((a, b) => a - b);
  console.log(`${label}: median ${ms[Math.floor(ms.length / 2)].toFixed(1)} ms, worst ${ms.at(-1).toFixed(1)} ms`);
  return out;
}

console.log(`bench/assistant-fence: ${(text.length / 1024 / 1024).toFixed(2)} M characters, ${runs} runs`);
const found = measure('detectSensitive (all kinds)', () => detectSensitive(text));
console.log(`  findings: ${found.length}`);
measure('maskSensitive', () => maskSensitive(text, found));
measure('stripSensitiveLines', () => stripSensitiveLines(text, found));
const fenced = measure('isFenced', () => isFenced(text));
console.log(`  fenced: ${fenced}`);
