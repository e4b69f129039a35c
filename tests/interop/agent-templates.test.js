// The scenario-template dialog against the real `openclaw` of the interop cache (no gateway, no
// model): the page creates an agent from a template, the apply creates it through the real
// `agents add`, and the real `agents list --json` then lists it with a workspace holding the
// template's four files.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServeDoor } from '../support/serve-door.js';
import { cliOnlyHome, openBrowser, openclawPath } from './harness.js';

// Each run of the real program takes 10-40 s here; an apply that creates an agent runs it several times.
const CLI_MS = 240_000;
const APPLY_MS = CLI_MS * 5;

let machine;
let door;
let browser;

beforeAll(async () => {
  machine = await cliOnlyHome('agent-templates');
  door = await startServeDoor({ env: machine.env });
  browser = await openBrowser({ root: machine.root, base: door.base, token: door.token });
}, CLI_MS);

afterAll(async () => {
  await browser?.context.close();
  await door?.stop();
  await machine?.cleanup();
});

describe('the template dialog with the real openclaw', () => {
  it('creates a travel agent that the real list shows with its four files', async () => {
    const { page } = browser;
    await page.goto(`${door.base}/#/agents`);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 30_000 });
    await page.click('[data-head="template"]');
    await page.click('.agent-template [data-act="template"][data-value="travel_planner"]');
    expect(await page.inputValue('.agent-template [data-spec="name"]')).toBe('旅行规划');
    await page.fill('.agent-template [data-spec="agentId"]', 'trip_helper');
    await page.click('.agent-template [data-act="summary"]');
    await page.locator('.agent-template .aw-status-created').first().waitFor();
    await page.click('.agent-template [data-act="create"]');
    await page.waitForFunction(
      () => [...document.querySelectorAll('.toast.success .toast-message')].some((el) => el.textContent === '模板已写入，共 4 个文件'),
      null,
      { timeout: APPLY_MS },
    );
    expect(await page.locator('.agent-template .aw-step-badge').textContent()).toBe('创建完成');

    const { stdout } = await promisify(execFile)(openclawPath, ['agents', 'list', '--json'], {
      env: machine.env,
      encoding: 'utf8',
      timeout: CLI_MS,
    });
    const listed = JSON.parse(stdout.slice(stdout.indexOf('[')));
    const agent = listed.find((a) => a.id === 'trip_helper');
    expect(agent).toBeTruthy();
    const identity = readFileSync(join(agent.workspace, 'IDENTITY.md'), 'utf8');
    expect(identity.startsWith('# 旅行规划\n\n## 定位\n负责把出行目标整理成清晰、可执行的行程与预算建议。\n')).toBe(true);
    expect(readFileSync(join(agent.workspace, 'SOUL.md'), 'utf8')).toBe(
      '# 灵魂设定\n\n## 语气与风格\n温和耐心、解释充分，但最终输出保持表格化和路线清晰。\n\n## 边界\n不伪造实时交通或营业信息；涉及签证、政策、价格时，必须提醒用户自行二次确认。\n',
    );
    expect(readFileSync(join(agent.workspace, 'AGENTS.md'), 'utf8')).toContain('## SOP\n1. 先确认目的地、时间、人数、预算和偏好。\n');
    expect(readFileSync(join(agent.workspace, 'TOOLS.md'), 'utf8')).toContain('## 模型前提\n需要较强的路线规划、约束处理和长上下文整理能力。\n');
  }, APPLY_MS + CLI_MS * 2);
});
