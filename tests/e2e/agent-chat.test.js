// The configuration chat and the scenario templates as a user meets them, over the headless door
// with the fake `openclaw` (main and ops) and a model provider on 127.0.0.1: templates without any
// model (an existing id refused, the four files written byte for byte, then "立即去聊天验证"),
// chat create (parent chosen, a draft proposing the id, the missing name, summary, apply), chat
// configure (analysis on opening, an adjustment, a sub-agent giving three targets), and missing
// model settings fixed before "重新分析". Screenshots go to build/screenshots.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SHOT_SIZES, expectToast, openRoute, shotDir, startSession } from './harness.js';
import { startFakeModelProvider } from './fake-model-provider.js';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const SETTINGS_KEY = 'tavlin-community-assistant:tavlin-community';
const VERIFY = '请给我 5 条验证这个 Agent 是否配置到位的测试消息，并说明每条消息的预期表现。';

const files = (who) => ({
  'IDENTITY.md': `# ${who}\n`,
  'SOUL.md': `# ${who} soul\n`,
  'AGENTS.md': `# ${who} rules\n`,
  'TOOLS.md': `# ${who} tools\n`,
});
const ANALYSIS = {
  summary: { role: '运维值班', audience: '团队', thinkingStyle: '先核对事实', skillsStyle: '脚本优先' },
  gaps: [],
  conflicts: [],
  recommendedDefaults: {},
  adaptiveQuestions: [],
};
function generation(record) {
  const sub = record.user.includes('需要一个专职子 Agent');
  return {
    summary: { mission: 'm', persona: 'p', workflow: 'w', notes: [] },
    target: { agentId: '', displayName: '', files: files('target') },
    subAgent: sub
      ? { enabled: true, agentId: 'ops_aide', displayName: '副手', files: files('aide'), parentUpdates: { 'AGENTS.md': '# ops hands over\n' } }
      : { enabled: false },
  };
}

let session;
let bin;
let provider;
const oc = () => join(session.home, '.openclaw');
const opsWs = () => join(session.home, 'work/ops/workspace');

beforeAll(async () => {
  bin = mkdtempSync(join(tmpdir(), 'tavlin-e2e-chat-'));
  symlinkSync(join(repo, 'tests/fakes/openclaw'), join(bin, 'openclaw'));
  provider = await startFakeModelProvider({
    analysis: ANALYSIS,
    draft: { agentId: 'recruit_bot', name: '', scenarioTemplate: '简历筛选', primaryRole: '招聘筛选助手' },
    adjustment: { responseStyle: '温和耐心，解释充分', sopPreference: '关键节点必须停下来确认', needsSubAgent: '需要一个专职子 Agent', subAgentId: 'ops_aide', subAgentName: '副手' },
    generation,
  });
  session = await startSession({ env: { PATH: `${bin}:/usr/bin:/bin` } });
  mkdirSync(oc(), { recursive: true });
  mkdirSync(opsWs(), { recursive: true });
  writeFileSync(join(opsWs(), 'IDENTITY.md'), '# Ops\n');
  writeFileSync(
    join(oc(), 'openclaw.json'),
    JSON.stringify({
      agents: {
        list: [
          { id: 'main', default: true, workspace: join(session.home, 'work/main/workspace') },
          { id: 'ops', workspace: opsWs() },
        ],
      },
      models: { providers: { openai: { models: [{ id: 'gpt-5' }] } } },
    }),
  );
  mkdirSync(shotDir, { recursive: true });
}, 60_000);

afterAll(async () => {
  await session?.close();
  await provider?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

const card = (page, id) => page.locator(`.agent-card[data-agent="${id}"]`);
const tplAct = (page, name) => page.locator(`.agent-template [data-act="${name}"]`);
const chat = (page, name) => page.locator(`.ac-panel [data-act="${name}"]`);
const lastAssistant = (page) => page.locator('.ac-msg-assistant .ac-msg-text').last();

async function storeSettings(page, settings) {
  await page.evaluate(
    ([key, value]) => (value ? localStorage.setItem(key, JSON.stringify(value)) : localStorage.removeItem(key)),
    [SETTINGS_KEY, settings],
  );
}
const settings = () => ({ baseUrl: `${provider.base}/v1`, model: 'gpt-5', apiKey: 'k', apiType: 'openai-completions' });
const idle = (page) => page.waitForFunction(() => document.querySelector('.ac-session-status')?.textContent !== 'streaming' && !document.querySelector('.ac-panel [data-act="send"][disabled]'));

async function send(page, text) {
  await page.fill('.ac-input', text);
  await page.press('.ac-input', 'Enter');
  await page.waitForFunction((t) => [...document.querySelectorAll('.ac-msg-user .ac-msg-text')].some((el) => el.textContent === t), text);
  await idle(page);
}

describe('scenario templates', () => {
  it('refuses an existing id, writes the four files without a model, then opens the chat to verify', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    await openRoute(session, 'agents');
    await storeSettings(page, null);
    await card(page, 'ops').waitFor();
    await page.click('[data-head="template"]');
    await page.locator('.agent-template').waitFor();
    expect(await page.inputValue('.agent-template [data-spec="name"]')).toBe('通用办公');
    await shots(page, 'agent-template-setup');
    await page.click('.agent-template [data-act="template"][data-value="travel_planner"]');
    expect(await page.inputValue('.agent-template [data-spec="name"]')).toBe('旅行规划');
    await page.fill('.agent-template [data-spec="agentId"]', 'ops');
    await tplAct(page, 'summary').click();
    expect(await page.locator('.agent-template [data-role="error"]').textContent()).toBe('Agent ID「ops」已存在，请换一个新的。');
    await page.fill('.agent-template [data-spec="agentId"]', 'trip');
    await tplAct(page, 'summary').click();
    expect(await page.locator('.agent-template .aw-step-badge').textContent()).toBe('确认写入');
    expect(await page.locator('.agent-template .aw-banner-warning').textContent()).toContain('建议安装的 skills：maps, weather, search。');
    await shots(page, 'agent-template-preview');
    await tplAct(page, 'create').click();
    await expectToast(page, 'success', '模板已写入，共 4 个文件', { timeout: 30_000 });
    expect(await page.locator('.agent-template .aw-step-badge').textContent()).toBe('创建完成');
    await shots(page, 'agent-template-done');
    await card(page, 'trip').waitFor();
    const config = JSON.parse(readFileSync(join(oc(), 'openclaw.json'), 'utf8'));
    const ws = config.agents.list.find((a) => a.id === 'trip').workspace;
    expect(readFileSync(join(ws, 'SOUL.md'), 'utf8')).toBe(
      '# 灵魂设定\n\n## 语气与风格\n温和耐心、解释充分，但最终输出保持表格化和路线清晰。\n\n## 边界\n不伪造实时交通或营业信息；涉及签证、政策、价格时，必须提醒用户自行二次确认。\n',
    );
    expect(readFileSync(join(ws, 'IDENTITY.md'), 'utf8')).toBe(
      '# 旅行规划\n\n## 定位\n负责把出行目标整理成清晰、可执行的行程与预算建议。\n\n## 服务对象\n主要服务个人用户或小团队旅行组织者。\n\n' +
        '## 默认工作方式\n- 先快速理解用户目标，再决定输出结构。\n- 默认给出可直接执行或转发的结果。\n- 遇到信息不足时，先指出缺口，再继续推进。',
    );
    expect(readFileSync(join(ws, 'AGENTS.md'), 'utf8').endsWith('## 升级与交接\n涉及实时票务、签证政策、医疗或高风险活动时，必须显式提醒用户再核验。\n')).toBe(true);
    expect(readFileSync(join(ws, 'TOOLS.md'), 'utf8').startsWith('# 工具与能力边界\n\n## 模型前提\n需要较强的路线规划、约束处理和长上下文整理能力。\n\n')).toBe(true);
    expect(provider.requests).toHaveLength(0);

    await tplAct(page, 'verify').click();
    await page.locator('.ac-panel').waitFor();
    expect(await page.locator('.ac-title').textContent()).toBe('聊天调整 trip');
    // No model settings: the analysis fails with the settings text, and the request is typed in.
    await page.waitForFunction(() => document.querySelector('.ac-input')?.value !== '');
    expect(await page.inputValue('.ac-input')).toBe(VERIFY);
    expect(await lastAssistant(page).textContent()).toBe(
      '读取或分析现有 Agent 失败：请先在 AI 助手页配置可用的外部模型。\n\n你可以先调整模型配置，或稍后点击“重新分析”。',
    );
    expect(await page.locator('.ac-session-status').textContent()).toBe('error');
    await shots(page, 'agent-chat-analyse-failed');
    // With settings in place, "重新分析" succeeds.
    await storeSettings(page, settings());
    await chat(page, 'reanalyse').click();
    await page.waitForFunction(() => [...document.querySelectorAll('.ac-msg-assistant .ac-msg-text')].some((el) => el.textContent.startsWith('我已经读完 trip 的现有设定。')));
    await idle(page);
    expect(await page.locator('.ac-session-status').textContent()).toBe('idle');
    await chat(page, 'close').click();
    await page.locator('.agent-chat-root').waitFor({ state: 'detached' });
  });
});

describe('the configuration chat', { timeout: 180_000 }, () => {
  it('creates an agent: parent chosen, the draft proposes the id, the missing name, summary, apply', async () => {
    const { page } = session;
    await page.click('[data-head="chat"]');
    await page.locator('.ac-panel').waitFor();
    expect(await page.locator('.ac-title').textContent()).toBe('聊天新建 Agent');
    await page.selectOption('.ac-panel [data-spec="parentAgentId"]', 'ops');
    await send(page, '帮我做招聘初筛');
    const draft = provider.of('draft').at(-1);
    expect(draft.user).toContain('当前选中的父 Agent：ops');
    expect(draft.user).toContain('## IDENTITY.md\n# Ops');
    expect(await page.inputValue('.ac-panel [data-spec="agentId"]')).toBe('recruit_bot');
    expect(await lastAssistant(page).textContent()).toContain('还缺：展示名。你可以继续补充，也可以直接手动改上面的字段。');
    await shots(page, 'agent-chat-create-draft');
    await chat(page, 'summary').click();
    await page.waitForFunction(() => document.querySelector('.ac-msg-assistant:last-child .ac-msg-text')?.textContent === '请再告诉我这个 Agent 的展示名。');
    await page.fill('.ac-panel [data-spec="name"]', '招聘助手');
    await send(page, '语气专业直接');
    await chat(page, 'summary').click();
    await page.waitForFunction(() => [...document.querySelectorAll('.ac-msg-assistant .ac-msg-text')].some((el) => el.textContent.startsWith('摘要已经整理好了：将写入 4 个文件')));
    await idle(page);
    const gen = provider.of('generation').at(-1);
    expect(gen.user).toContain('聊天补充要求：\\n1. 帮我做招聘初筛\\n2. 语气专业直接');
    await shots(page, 'agent-chat-create-summary');
    await chat(page, 'apply').click();
    await expectToast(page, 'success', 'Agent 设定已写入，共 4 个文件', { timeout: 30_000 });
    await card(page, 'recruit_bot').waitFor();
    await shots(page, 'agent-chat-create-written');
    await chat(page, 'close').click();
  });

  it('configures: analysis on opening, an adjustment, a sub-agent giving three targets', async () => {
    const { page } = session;
    await card(page, 'ops').locator('[data-action="chat"]').click();
    await page.click('.modal-overlay [data-action="confirm"]');
    await page.locator('.ac-panel').waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.ac-msg-assistant .ac-msg-text')].some((el) => el.textContent.startsWith('我已经读完 ops 的现有设定。')));
    expect(await page.locator('.ac-panel .aw-kv-value').nth(2).textContent()).toBe('运维值班');
    await idle(page);
    await send(page, '语气更耐心，并拆一个副手');
    expect(await lastAssistant(page).textContent()).toContain('风格：温和耐心，解释充分');
    await chat(page, 'summary').click();
    await page.waitForFunction(() => [...document.querySelectorAll('.ac-msg-assistant .ac-msg-text')].some((el) => el.textContent.startsWith('摘要已经整理好了：将写入 9 个文件')));
    await idle(page);
    expect(await page.locator('.ac-panel .aw-target').count()).toBe(3);
    await shots(page, 'agent-chat-configure-summary');
    await chat(page, 'apply').click();
    await expectToast(page, 'success', 'Agent 设定已写入，共 9 个文件', { timeout: 30_000 });
    expect(readFileSync(join(opsWs(), 'AGENTS.md'), 'utf8')).toBe('# ops hands over\n');
    await chat(page, 'verify').click();
    expect(await page.inputValue('.ac-input')).toBe(VERIFY);
    await chat(page, 'close').click();
  });

  it('lays out in English and Arabic', async () => {
    const { page } = session;
    for (const locale of ['en', 'ar']) {
      await page.evaluate((c) => localStorage.setItem('tavlin-community-locale', c), locale);
      await openRoute(session, 'agents');
      await card(page, 'ops').waitFor();
      await page.click('[data-head="template"]');
      await page.locator('.agent-template').waitFor();
      await shots(page, `agent-template-${locale}-setup`);
      await tplAct(page, 'close').click();
      await page.click('[data-head="chat"]');
      await page.locator('.ac-panel').waitFor();
      await send(page, 'hiring helper');
      await shots(page, `agent-chat-${locale}-create`);
      await chat(page, 'close').click();
    }
    await page.evaluate(() => localStorage.setItem('tavlin-community-locale', 'zh-CN'));
  });
});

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
