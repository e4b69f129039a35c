// @vitest-environment jsdom
// The research page's rules: readiness in its order, configuration completeness, the persona
// overlay and its level rules, persona packs (round trip, refusals, clamping), keyword scores,
// Scientist classes, approval decisions, required questions, export file names and paths.
import { beforeAll, describe, expect, it } from 'vitest';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let L;

beforeAll(async () => {
  useChineseLocale();
  await freshI18n();
  L = await import('../../web/pages/kelvoran/logic.js');
});

const complete = { provider: 'openai', model: 'gpt-4o', openai_api_key: 'sk-x' };

describe('readiness', () => {
  it.each([
    ['unsupported wins over everything', { supported: false, installed: true, bridgeReady: true, config: complete }, 'unsupported', 'Corvenna-Research 当前只支持 macOS。'],
    ['not installed', { supported: true, installed: false }, 'not_installed', '还没有检测到完整的 Corvenna-Research 安装。'],
    ['a failure text replaces the message', { supported: true, installed: false, lastError: 'boom' }, 'not_installed', 'boom'],
    ['missing fields are named', { supported: true, installed: true, config: { provider: 'custom-openai', model: 'm' }, bridgeReady: true }, 'needs_config', '缺少必要配置：自定义 OpenAI API Key、自定义 OpenAI Base URL'],
    ['no configuration at all', { supported: true, installed: true, config: null }, 'needs_config', '需要先完成模型与 Provider 配置。'],
    ['ready before running', { supported: true, installed: true, config: complete, bridgeReady: true, bridgeRunning: true, lastError: 'old' }, 'ready', 'Bridge 已就绪，可以继续对话。'],
    ['starting', { supported: true, installed: true, config: complete, bridgeRunning: true }, 'starting', 'Bridge 正在启动，请稍候。'],
    ['error from the probe text', { supported: true, installed: true, config: complete, installProbeError: 'probe says no' }, 'error', 'probe says no'],
    ['stopped', { supported: true, installed: true, config: complete }, 'stopped', 'Corvenna-Research 已停止，等待启动。'],
  ])('%s', (_name, status, state, message) => {
    expect(L.readinessOf(L.normalizeStatus(status))).toMatchObject({ state, message });
  });

  it('ollama needs only its base URL; anthropic only its key', () => {
    expect(L.missingFields({ provider: 'ollama', model: 'llama3' })).toEqual(['ollama_base_url']);
    expect(L.missingFields({ provider: 'anthropic', model: 'c', anthropic_api_key: ' ' })).toEqual(['anthropic_api_key']);
    expect(L.missingFields({ provider: 'anthropic', model: 'c', anthropic_api_key: 'k' })).toEqual([]);
  });
});

describe('persona overlay', () => {
  it('is empty while off, so the task goes alone', () => {
    expect(L.composeMessage('do it', L.defaultPersona(), [])).toBe('do it');
  });

  it('carries heading, identity, one rule line per level, sections and the task', () => {
    const persona = {
      ...L.defaultPersona(),
      overlayEnabled: true,
      summary: 'A careful lead.',
      directive: 'Plan first.',
      boundaries: 'Never delete data.',
      levels: { rigor: 1, initiative: 5, restraint: 9, architecture: 'x' },
    };
    const scientists = ['a', 'b', 'c', 'd', 'e'].map((name) => ({ name, archetype: 'topic' }));
    const message = L.composeMessage('task body', persona, scientists);
    const lines = message.split('\n');
    expect(lines[0]).toBe('## Corvenna-Research 协调者行为规范');
    expect(message).toContain('你是「Corvenna-Research Coordinator」，角色：总控协调者。');
    expect(message).toContain('### 行为指令\n- 严谨度（1/5）：可基于常识与经验快速给出判断，无需逐条引用来源。');
    expect(message).toContain('- 主动性（5/5）：以目标为导向全面推进');
    // 9 is clamped to 5 when normalised; an unreadable level takes its default (5)
    expect(message).toContain('- 克制度（5/5）：任何可能造成损失');
    expect(message).toContain('- 结构化（5/5）：');
    expect(message).toContain('### 执行偏好\nPlan first.');
    expect(message).toContain('### 行为边界（硬性约束）\nNever delete data.');
    expect(message).toContain('- d');
    expect(message).not.toContain('- e');
    expect(message).toContain('### 输出规范\n每次回复都要给出：结论或方案、理由、风险、下一步。');
    expect(message.endsWith('\n\n用户任务：\ntask body')).toBe(true);
  });

  it('a level outside 1 to 5 uses rule 3', () => {
    expect(L.levelRule('rigor', 0)).toBe(L.levelRule('rigor', 3));
    expect(L.levelRule('rigor', 6)).toBe('主要结论需注明依据或来源，区分事实与推测。');
  });

  it('scores levels from keywords between 2 and 5', () => {
    expect(L.scoreLevels('')).toEqual({ rigor: 2, initiative: 2, restraint: 2, architecture: 2 });
    const levels = L.scoreLevels('严谨 证据 来源 核实 verify; 谨慎 risk');
    expect(levels.rigor).toBe(5);
    expect(levels.restraint).toBe(4);
  });
});

describe('persona packs', () => {
  it('round-trips the persona and its context', () => {
    const persona = { ...L.defaultPersona(), overlayEnabled: true, name: 'Lead', source: 'agent-fleet', levels: { rigor: 2, initiative: 4, restraint: 1, architecture: 3 } };
    const pack = L.buildPack({
      persona,
      assistantSnapshot: { name: 'Dorvik' },
      scientists: [{ name: 'reviewer', archetype: 'review', count: 3 }],
      threadId: 't-1',
      workspaceDir: '/w',
      profileId: 'tavlin-community',
      now: new Date('2026-01-02T03:04:05Z'),
    });
    expect(pack).toMatchObject({ type: 'kelvoran-persona-pack', version: 1, exportedAt: '2026-01-02T03:04:05.000Z', profileId: 'tavlin-community', context: { threadId: 't-1', workspaceDir: '/w' } });
    expect(pack.observedScientists).toEqual([{ name: 'reviewer', archetype: 'review' }]);
    expect(L.parsePack(JSON.stringify(pack))).toEqual(L.normalizePersona(persona));
  });

  it('a bare persona becomes "imported"; fields are clamped or defaulted, never kept as other types', () => {
    const p = L.parsePack(JSON.stringify({ name: '<img src=x onerror=alert(1)>', summary: { html: '<b>' }, levels: { rigor: 0, initiative: 7.6, restraint: 'abc', architecture: '2' }, overlayEnabled: 'yes' }));
    expect(p.source).toBe('imported');
    expect(p.name).toBe('<img src=x onerror=alert(1)>');
    expect(p.summary).toBe('');
    expect(p.levels).toEqual({ rigor: 1, initiative: 5, restraint: 4, architecture: 2 });
    expect(p.overlayEnabled).toBe(false);
  });

  it.each([
    ['not JSON', '{nope', '文件不是有效的 JSON'],
    ['another type', JSON.stringify({ type: 'something-else', persona: {} }), '文件不是 Corvenna-Research 人设包'],
    ['a pack without persona', JSON.stringify({ type: 'kelvoran-persona-pack', persona: 'x' }), '文件中没有可用的人设'],
    ['an array', '[1]', '文件中没有可用的人设'],
    ['an unrelated object', JSON.stringify({ foo: 1 }), '文件中没有可用的人设'],
  ])('refuses %s', (_name, text, reason) => {
    expect(() => L.parsePack(text)).toThrow(reason);
  });

  it('names the pack file after the local time', () => {
    expect(L.packFileName(new Date(2026, 0, 2, 3, 4, 5))).toBe('kelvoran-persona-20260102-030405.json');
  });
});

describe('approvals and questions', () => {
  it.each([
    ['no review configs', {}, true],
    ['all allow reject', { review_configs: [{ allowed_decisions: ['approve', 'reject'] }, { allowed_decisions: ['reject'] }] }, true],
    ['one does not', { review_configs: [{ allowed_decisions: ['approve', 'reject'] }, { allowed_decisions: ['approve'] }] }, false],
    ['a config without a list', { review_configs: [{}] }, false],
  ])('reject offered with %s', (_name, interrupt, allowed) => {
    expect(L.rejectAllowed(interrupt)).toBe(allowed);
  });

  it('one decision per requested action, at least one', () => {
    expect(L.decisionsPayload({ action_requests: [{}, {}] }, 'reject')).toEqual({
      decisions: [
        { type: 'reject', message: 'Rejected in Tavlin UI.' },
        { type: 'reject', message: 'Rejected in Tavlin UI.' },
      ],
    });
    expect(L.decisionsPayload({ action_requests: [] }, 'approve')).toEqual({ decisions: [{ type: 'approve' }] });
  });

  it('a blank required answer is named by its number; optional ones may stay blank', () => {
    const qs = L.normalizeQuestions(['Scope?', { question: 'Deadline?', required: false }, { question: 'Budget?' }]);
    expect(L.answersPayload(qs, ['all', '', ' '])).toEqual({ missing: 3 });
    expect(L.answersPayload(qs, ['all', '', '10k'])).toEqual({ payload: { answers: ['all', '', '10k'], status: 'answered' } });
  });
});

describe('export names and paths', () => {
  const day = new Date(2026, 4, 6);
  it.each([
    ['Corvenna Research 报告', 'docx', 'Corvenna Research 报告_2026-05-06.docx'],
    ['a/b\\c?d%e*f:g|h"i<j>k', 'html', 'a_b_c_d_e_f_g_h_i_j_k_2026-05-06.html'],
    ['x'.repeat(60), 'pptx', `${'x'.repeat(50)}_2026-05-06.pptx`],
  ])('%s', (title, ext, name) => {
    expect(L.exportFileName(title, ext, day)).toBe(name);
  });

  it.each([
    ['/home/u/Desktop/r.docx', false],
    ["/home/u/it's/r.docx", true],
    ['/home/u/$HOME/r.docx', true],
    ['/home/u/a;b/r.docx', true],
    ['/home/u/~/r.docx', true],
    ['/home/u/#1/r.docx', true],
    ['/home/u/a b/r.docx', false],
  ])('unsafe path check of %s', (path, unsafe) => {
    expect(L.UNSAFE_PATH.test(path)).toBe(unsafe);
  });

  it('builds the decode command with both paths single-quoted', () => {
    expect(L.decodeCommand('/d/r.docx.b64', '/d/r.docx')).toBe(`sh -c 'base64 -d "$0" > "$1" && rm "$0"' '/d/r.docx.b64' '/d/r.docx'`);
  });

  it('classes Scientists by keywords', () => {
    expect(['security_reviewer', 'web_researcher', 'report_writer', 'coder', 'market', '评审专家'].map(L.archetypeOf)).toEqual([
      'review',
      'research',
      'synthesis',
      'execution',
      'topic',
      'review',
    ]);
  });
});
