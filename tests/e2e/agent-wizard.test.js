// The advanced agent wizard as a user meets it, over the headless door with the fake `openclaw`
// (main and ops) and a model provider on 127.0.0.1: create (draft, questions, generate, local
// preview, apply), configure (analysis after a 503, stored then recommended answers, a sub-agent
// giving three targets, a failed apply confirmed again), missing settings, an unreadable reply,
// and the Gemini key kept out of every address. Screenshots of each step go to build/screenshots.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, shotDir, startSession } from './harness.js';
import { startFakeModelProvider } from './fake-model-provider.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const SETTINGS_KEY = 'tavlin-community-assistant:tavlin-community';
const JSON_TEXT = '模型没有返回可解析的 JSON 对象，请尝试更强模型或稍后重试。';

const ANALYSIS = {
  summary: { role: '运维值班', audience: '团队', thinkingStyle: '先核对事实', skillsStyle: '', sopStyle: '按清单', strengths: ['响应快'] },
  gaps: ['缺少升级规则'],
  conflicts: [],
  recommendedDefaults: { primaryRole: '技术排障助手' },
  adaptiveQuestions: [{ id: 'oncall', label: '夜间是否值班？', type: 'single', options: ['是', '否'], reason: '文档没写<b>夜间</b>' }],
};
const DRAFT = { agentId: 'Travel Bot', name: '旅行助手', scenarioTemplate: '旅行规划', primaryRole: '规划协调助手' };
const files = (who) => ({
  'IDENTITY.md': `# ${who}\n\n身份\n`,
  'SOUL.md': `# ${who} soul\n`,
  'AGENTS.md': `# ${who} rules\n`,
  'TOOLS.md': `# ${who} tools\n`,
});
function generation(record) {
  const sub = record.user.includes('需要一个专职子 Agent');
  return {
    summary: { mission: '把行程排清楚', persona: '耐心', workflow: '', notes: ['先问预算'] },
    target: { agentId: '', displayName: '', files: files('target') },
    subAgent: sub
      ? { enabled: true, agentId: 'ops_helper', displayName: '助手', files: files('helper'), parentUpdates: { 'AGENTS.md': '# ops hands over\n' } }
      : { enabled: false },
  };
}

let session;
let bin;
let provider;
const oc = () => join(session.home, '.openclaw');
const opsWs = () => join(session.home, 'work/ops/workspace');

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-wizard-'));
  symlinkSync(join(repo, 'tests/fakes/openclaw'), join(bin, 'openclaw'));
  provider = await startFakeModelProvider({ analysis: ANALYSIS, draft: DRAFT, generation, adjustment: {} });
  session = await startSession({ env: { PATH: `${bin}:/usr/bin:/bin` } });
  mkdirSync(oc(), { recursive: true });
  mkdirSync(opsWs(), { recursive: true });
  writeFileSync(join(opsWs(), 'IDENTITY.md'), '# Ops\n');
  writeFileSync(join(opsWs(), 'SOUL.md'), '# Ops soul\n');
  writeFileSync(
    join(oc(), 'openclaw.json'),
    JSON.stringify({
      agents: {
        list: [
          { id: 'main', default: true, workspace: join(session.home, 'work/main/workspace') },
          { id: 'ops', workspace: opsWs() },
        ],
      },
      models: { providers: { openai: { models: [{ id: 'gpt-5' }, { id: 'gpt-5-mini' }] } } },
    }),
  );
  mkdirSync(shotDir, { recursive: true });
}, 60_000);

afterAll(async () => {
  await session?.close();
  await provider?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const wizard = (page) => page.locator('.agent-wizard');
const act = (page, name) => page.locator(`.agent-wizard [data-act="${name}"]`);
const card = (page, id) => page.locator(`.agent-card[data-agent="${id}"]`);

async function storeSettings(page, settings) {
  await page.evaluate(
    ([key, value]) => (value ? localStorage.setItem(key, JSON.stringify(value)) : localStorage.removeItem(key)),
    [SETTINGS_KEY, settings],
  );
}
const openaiSettings = () => ({ baseUrl: `${provider.base}/v1`, model: 'gpt-5', apiKey: 'sk-test', apiType: 'openai-completions' });

async function waitIdle(page) {
  await page.waitForFunction(() => !document.querySelector('.agent-wizard .aw-busy'));
}

async function openFromRow(page, id) {
  await card(page, id).locator('[data-action="wizard"]').click();
  await page.click('.modal-overlay [data-action="confirm"]');
  await wizard(page).waitFor();
  await waitIdle(page);
}

async function openCreate(page) {
  await page.click('[data-head="wizard"]');
  await wizard(page).waitFor();
  await waitIdle(page);
}

async function closeWizard(page) {
  await act(page, 'cancel').click();
  await wizard(page).waitFor({ state: 'detached' });
}

async function confirmApply(page) {
  await act(page, 'apply').click();
  await page.locator('.modal-overlay [data-action="confirm"]').click();
}

// Each case walks several model round trips and dialogs; on a busy machine one takes about a minute.
describe('the advanced wizard', { timeout: 180_000 }, () => {
  it('without model settings, the analysis fails with the settings text', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'agents');
    await storeSettings(page, null);
    await card(page, 'ops').waitFor();
    await openFromRow(page, 'ops');
    expect(await page.locator('.aw-banner-missing .aw-banner-title').textContent()).toBe('未配置外部模型');
    await act(page, 'analyse').click();
    await expectToast(page, 'error', '分析失败: 请先在 AI 助手页配置可用的外部模型。');
    expect(provider.requests).toHaveLength(0);
    await closeWizard(page);
  });

  it('creates an agent: draft, questions, generate, local preview, apply', async () => {
    const { page } = session;
    await storeSettings(page, openaiSettings());
    await openCreate(page);
    expect(await page.locator('.aw-step-badge').textContent()).toBe('步骤 1 / 3');
    await page.fill('[data-spec="draftPrompt"]', '帮我规划东京五日游');
    await act(page, 'draft').click();
    await waitIdle(page);
    expect(await page.inputValue('[data-spec="agentId"]')).toBe('travel_bot');
    expect(await page.inputValue('[data-spec="name"]')).toBe('旅行助手');
    expect(await page.locator('[data-live="draft-note"]').textContent()).toBe('已根据当前 prompt 预填一版草案，后面仍可手动调整。');
    const draft = provider.of('draft')[0];
    expect(draft.path).toBe('/v1/chat/completions');
    expect(draft.headers.authorization).toBe('Bearer sk-test');
    expect(draft.user).toContain('用户原始 prompt：\n帮我规划东京五日游');
    expect(draft.user).toContain('可用模型列表：openai/gpt-5, openai/gpt-5-mini');
    await shots(page, 'agent-wizard-create-info');

    await act(page, 'continue').click();
    await page.locator('.aw-chip-row').waitFor();
    expect(await page.locator('.aw-chip-row').textContent()).toContain('旅行规划');
    await shots(page, 'agent-wizard-create-questions');

    await act(page, 'generate').click();
    await waitIdle(page);
    expect(await page.locator('.aw-target').count()).toBe(1);
    expect(await page.locator('.aw-target .aw-badge').textContent()).toBe('新建写入');
    expect(await page.locator('.aw-status-created').count()).toBe(4);
    const gen = provider.of('generation')[0];
    expect(gen.user).toContain('模式：新建独立 Agent\n目标 Agent：旅行助手\n目标 Agent ID：travel_bot');
    await shots(page, 'agent-wizard-create-preview');

    await confirmApply(page);
    await expectToast(page, 'success', '写入完成，已更新 4 个文件', { timeout: 30_000 });
    await wizard(page).waitFor({ state: 'detached' });
    await card(page, 'travel_bot').waitFor();
    const config = JSON.parse(readFileSync(join(oc(), 'openclaw.json'), 'utf8'));
    const ws = config.agents.list.find((a) => a.id === 'travel_bot').workspace;
    for (const [name, content] of Object.entries(files('target'))) expect(readFileSync(join(ws, name), 'utf8')).toBe(content);
  });

  it('configures: a 503 then the analysis, stored then recommended answers, three targets, a failed apply retried', async () => {
    const { page } = session;
    provider.script('analysis', { status: 503, body: 'overloaded' });
    const before = provider.of('analysis').length;
    await openFromRow(page, 'ops');
    await shots(page, 'agent-wizard-configure-prepare');
    await act(page, 'analyse').click();
    await page.locator('.aw-chip-row').waitFor({ timeout: 15_000 });
    expect(provider.of('analysis').length - before).toBe(2);
    expect(provider.of('analysis').at(-1).user).toContain('## IDENTITY.md\n# Ops');
    // The answers saved by the last write (travel planning), then the model's recommendation.
    const chips = await page.locator('.aw-chip-row').textContent();
    expect(chips).toContain('旅行规划');
    expect(chips).toContain('技术排障助手');
    // The follow-up question enters as text.
    expect(await page.locator('.aw-q-reason').textContent()).toBe('文档没写<b>夜间</b>');

    await act(page, 'back').click();
    expect(await page.locator('.aw-kv-value').first().textContent()).toBe('运维值班');
    expect(await page.locator('.aw-card', { hasText: '缺口' }).locator('li').textContent()).toBe('缺少升级规则');
    await shots(page, 'agent-wizard-configure-analysis');
    await act(page, 'continue').click();

    await page.locator('[data-q="needsSubAgent"][data-index="1"]').click();
    await page.locator('[data-answer="subAgentId"]').waitFor();
    await act(page, 'generate').click();
    await expectToast(page, 'warning', '已选择创建子 Agent，请先补全子 Agent ID 和展示名');
    await page.fill('[data-answer="subAgentName"]', '助手');
    await page.fill('[data-answer="subAgentId"]', 'ops');
    await act(page, 'generate').click();
    await expectToast(page, 'warning', '子 Agent ID 不能与当前主 Agent ID 相同');
    await page.fill('[data-answer="subAgentId"]', 'Ops Helper');
    await act(page, 'generate').click();
    await expectToast(page, 'warning', '子 Agent ID 只能包含小写字母、数字、下划线和连字符');
    await page.fill('[data-answer="subAgentId"]', 'ops_helper');
    await shots(page, 'agent-wizard-configure-questions');
    await act(page, 'generate').click();
    await waitIdle(page);
    expect(await page.locator('.aw-target').count()).toBe(3);
    const last = page.locator('.aw-target').nth(2);
    expect(await last.locator('.aw-file-name').allTextContents()).toEqual(['AGENTS.md']);
    await shots(page, 'agent-wizard-configure-preview');

    // IDENTITY.md as a directory makes the write fail; the preview stays for another try.
    rmSync(join(opsWs(), 'IDENTITY.md'));
    mkdirSync(join(opsWs(), 'IDENTITY.md'));
    await confirmApply(page);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.toast.error .toast-message')].some((el) => el.textContent.startsWith('写入失败: ')),
    );
    await waitIdle(page);
    expect(await act(page, 'apply').isVisible()).toBe(true);
    rmSync(join(opsWs(), 'IDENTITY.md'), { recursive: true });
    await confirmApply(page);
    // Nine files with their backups and the new agent through the program: slow on a busy machine.
    await expectToast(page, 'success', '写入完成，已更新 9 个文件', { timeout: 30_000 });
    expect(readFileSync(join(opsWs(), 'AGENTS.md'), 'utf8')).toBe('# ops hands over\n');
    await card(page, 'ops_helper').waitFor();
  });

  it('shows an unreadable reply as the draft failure', async () => {
    const { page } = session;
    provider.script('draft', { text: 'Sorry, I cannot help with that.' });
    await openCreate(page);
    await page.fill('[data-spec="draftPrompt"]', '随便');
    await act(page, 'draft').click();
    await expectToast(page, 'error', `草案起草失败: ${JSON_TEXT}`);
    expect(await page.locator('.aw-error').textContent()).toBe(`草案起草失败${JSON_TEXT}`);
    await shots(page, 'agent-wizard-draft-failed');
    await closeWizard(page);
  });

  it('keeps the Gemini key out of the address and calls Anthropic with its headers', async () => {
    const { page } = session;
    const cases = [
      [{ baseUrl: `${provider.base}/v1beta`, model: 'gemini-2.5-pro', apiKey: 'GEMINI-SECRET', apiType: 'google-gemini' }, '/v1beta/models/gemini-2.5-pro:generateContent'],
      [{ baseUrl: `${provider.base}/v1/messages`, model: 'claude-sonnet-4', apiKey: 'ant-key', apiType: 'anthropic' }, '/v1/messages'],
    ];
    for (const [settings, path] of cases) {
      await storeSettings(page, settings);
      await openCreate(page);
      await page.fill('[data-spec="draftPrompt"]', '客服');
      await act(page, 'draft').click();
      await waitIdle(page);
      expect(await page.inputValue('[data-spec="agentId"]')).toBe('travel_bot');
      const request = provider.of('draft').at(-1);
      expect(request.path).toBe(path);
      await closeWizard(page);
    }
    const gemini = provider.requests.filter((r) => r.path.includes('generateContent'));
    expect(gemini.length).toBeGreaterThan(0);
    for (const r of provider.requests) expect(r.url).not.toContain('GEMINI-SECRET');
    expect(gemini[0].headers['x-goog-api-key']).toBe('GEMINI-SECRET');
    const anthropic = provider.requests.find((r) => r.path === '/v1/messages');
    expect(anthropic.headers['x-api-key']).toBe('ant-key');
    expect(anthropic.headers['anthropic-dangerous-direct-browser-access']).toBe('true');
    expect(anthropic.headers['anthropic-version']).toBe('2023-06-01');
  });

  it('lays out in English and Arabic, light and dark', async () => {
    const { page } = session;
    await storeSettings(page, openaiSettings());
    for (const locale of ['en', 'ar']) {
      await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), locale);
      await openRoute(session, 'agents');
      await card(page, 'ops').waitFor();
      await openCreate(page);
      await page.fill('[data-spec="draftPrompt"]', 'plan trips');
      await act(page, 'draft').click();
      await waitIdle(page);
      await shots(page, `agent-wizard-${locale}-create-info`);
      await act(page, 'continue').click();
      await page.locator('.aw-chip-row').waitFor();
      await shots(page, `agent-wizard-${locale}-create-questions`);
      await act(page, 'generate').click();
      await waitIdle(page);
      await shots(page, `agent-wizard-${locale}-create-preview`);
      await closeWizard(page);
      await openFromRow(page, 'ops');
      await shots(page, `agent-wizard-${locale}-configure-prepare`);
      await closeWizard(page);
    }
    await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  });
});

// Both themes at both window sizes.
async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    for (const [width, height] of SHOT_SIZES) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(shotDir, `${name}-${theme}-${width}x${height}.png`) });
    }
  }
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await page.setViewportSize({ width: 1100, height: 700 });
}

