// The measuring half of bench/assistant-stream/run (run from the repository root).
import { loadavg } from 'node:os';
import { startSession } from '../../tests/e2e/harness.js';
import { openaiDelta, startModelFake } from '../../tests/web/support/model-fakes.js';

const DELTAS = 2000;
const MESSAGES = 200;
const runs = Number(process.env.RUNS ?? 3);
const SETTINGS_KEY = 'tavlin-community-assistant:tavlin-community';
const SESSIONS_KEY = 'tavlin-community-assistant-sessions:tavlin-community';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function delta(i) {
  if (i % 60 === 0) return `\n\n**Point ${i / 60}.** `;
  if (i % 150 === 0) return '\n\n```js\nconst x = 1;\n```\n\n';
  if (i % 17 === 0) return `\`code_${i}\` `;
  return `word${i} `;
}

function storedSession() {
  const messages = [];
  for (let i = 0; i < MESSAGES / 2; i += 1) {
    messages.push({ role: 'user', content: `question ${i}: how do I check the gateway?`, _text: `question ${i}: how do I check the gateway?`, ts: i });
    messages.push({
      role: 'assistant',
      content: `## Answer ${i}\n\n- run \`openclaw status\`\n- read **gateway.log**\n\n\`\`\`bash\nopenclaw gateway --port 18789\n\`\`\`\n\n${'Some explanation text. '.repeat(12)}`,
      ts: i,
    });
  }
  return { id: 'bench', title: 'bench', messages, createdAt: 1, updatedAt: 1 };
}

const fake = await startModelFake(() => ({ stream: Array.from({ length: DELTAS }, (_, i) => openaiDelta({ content: delta(i) })) }));
const session = await startSession();
try {
  const { page, base } = session;
  await session.context.grantPermissions(['local-network-access'], { origin: base });
  await page.setViewportSize({ width: 1100, height: 700 });
  const totals = [];
  const gaps = [];
  const longTasks = [];
  for (let i = 0; i <= runs; i += 1) {
    await page.goto('about:blank');
    await page.goto(`${base}/#/overview`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 15_000 });
    await page.evaluate(
      ([sk, ssk, settings, sessions]) => {
        localStorage.setItem(sk, JSON.stringify(settings));
        localStorage.setItem(ssk, JSON.stringify(sessions));
        window.location.hash = '#/assistant';
      },
      [SETTINGS_KEY, SESSIONS_KEY, { baseUrl: `${fake.base}/v1`, apiKey: 'k', model: 'bench', apiType: 'openai-completions', mode: 'chat', tools: {} }, [storedSession()]],
    );
    await page.waitForFunction((n) => document.querySelectorAll('.ast-msg').length === n, MESSAGES, { timeout: 15_000 });
    await page.fill('.ast-input', `bench turn ${i}`);
    const result = await page.evaluate(
      () =>
        new Promise((resolve) => {
          let maxGap = 0;
          let last = performance.now();
          let running = true;
          const beat = () => {
            const now = performance.now();
            maxGap = Math.max(maxGap, now - last);
            last = now;
            if (running) setTimeout(beat, 0);
          };
          let longest = 0;
          const observer = new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
          });
          try {
            observer.observe({ type: 'longtask', buffered: false });
          } catch {
            // no long-task entries in this browser
          }
          const start = performance.now();
          setTimeout(beat, 0);
          const input = document.querySelector('.ast-input');
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
          const check = () => {
            const busy = document.querySelector('.ast-send-btn.busy');
            const done = !busy && document.querySelectorAll('.ast-msg').length >= 202;
            if (!done) {
              setTimeout(check, 5);
              return;
            }
            const total = performance.now() - start;
            running = false;
            observer.disconnect();
            const text = document.querySelector('.ast-msg-assistant:last-of-type .ast-msg-bubble')?.textContent ?? '';
            resolve({ total, maxGap, longest, shownEnd: text.slice(-12) });
          };
          setTimeout(check, 5);
        }),
    );
    if (!result.shownEnd.includes(`word${DELTAS - 1}`)) throw new Error(`reply incomplete: …${result.shownEnd}`);
    if (i > 0) {
      // the first one warms up the page
      totals.push(result.total);
      gaps.push(result.maxGap);
      longTasks.push(result.longest);
    }
  }
  const f = (v) => v.toFixed(1);
  console.log(
    `assistant-stream: total_${DELTAS}_deltas_ms=${f(median(totals))} longest_task_ms=${f(median(gaps))} ` +
      `longtask_entry_max_ms=${f(Math.max(...longTasks))} session_messages=${MESSAGES} runs=${runs} (load ${loadavg()[0].toFixed(2)})`,
  );
} finally {
  await session.close();
  await fake.close();
}
