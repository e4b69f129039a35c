// @vitest-environment jsdom
// Every older page drawn in English over a stub backend shows no Chinese: neither in its text nor
// in the attributes a user meets (placeholder, title, aria-label, alt). Some cases also open the
// dialogs and menus where most of the page's fixed texts live.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { reduceMotion } from './support/page-env.js';
import { versionInfo } from './support/version-info.js';

vi.setConfig({ testTimeout: 30_000 });

const HAN = /\p{Script=Han}/u;
// A key shown instead of its text: the table lacks it.
const KEY = /\bpages\.[a-z_]+\.[a-z0-9_]+/;
const SHOWN_ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'alt'];

// Text marked as written in another language (a language's own name in the language menu).
const foreign = (element) => {
  const lang = element?.closest('[lang]')?.getAttribute('lang');
  return !!lang && !lang.startsWith('en');
};

// Every piece of Chinese (or a bare key) under `root`, each with where it sits.
function chineseIn(root) {
  const found = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement?.closest('script, style') || foreign(node.parentElement)) continue;
    if (HAN.test(node.nodeValue) || KEY.test(node.nodeValue)) found.push(`text: ${node.nodeValue.trim()}`);
  }
  for (const element of root.querySelectorAll('*')) {
    if (foreign(element)) continue;
    for (const name of SHOWN_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value && (HAN.test(value) || KEY.test(value))) found.push(`${name}: ${value}`);
    }
  }
  return found;
}

const flush = async (times = 10) => {
  for (let i = 0; i < times; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};
const click = async (selector) => {
  const target = document.querySelector(selector);
  if (!target) throw new Error(`nothing matches ${selector}`);
  target.click();
  await flush();
};

const OPENCLAW_CONFIG = {
  gateway: { port: 18789, bind: 'loopback', auth: { mode: 'token', token: 't' } },
  agents: { defaults: { model: { primary: 'demo/m1', fallbacks: ['demo/m2'] } } },
  models: {
    mode: 'replace',
    providers: {
      demo: {
        baseUrl: 'https://api.example.test/v1',
        apiKey: 'sk-x',
        api: 'openai-completions',
        models: [
          { id: 'm1', name: 'M1', contextWindow: 128000, reasoning: true, lastTestAt: Date.now() - 7200_000, latency: 900 },
          { id: 'm2', name: 'M2' },
        ],
      },
      local: { baseUrl: 'http://127.0.0.1:11434', apiKey: '', api: 'ollama', models: [] },
    },
  },
  commands: {},
  messages: {},
};

const PANEL_SETTINGS = { networkProxy: { url: 'http://127.0.0.1:7897' }, gitPath: '/opt/git/bin/git' };

const SETTINGS_ANSWERS = {
  read_panel_config: PANEL_SETTINGS,
  write_panel_config: null,
  get_npm_registry: 'https://registry.npmmirror.com',
  check_git: { installed: false, version: null, isCustom: true, gitPath: null },
  scan_git_paths: [],
  get_user_css_path: '/home/u/.tavlin/user.css',
  read_user_css: '',
  test_proxy: { ok: false, status: 502, elapsed_ms: 31, target: 'http://t' },
  'plugin:autostart|is_enabled': false,
};

const VERSION_INFO = versionInfo({ latest: '2026.4.14', update_available: true, latest_update_available: true });

const SETUP_ANSWERS = {
  check_node: { installed: false, version: null, meets_minimum: false },
  check_git: { installed: false, version: null, isCustom: false },
  get_services_status: [
    { label: 'ai.openclaw.gateway', pid: null, running: false, description: 'OpenClaw Gateway', cli_installed: false, ownership: 'stopped', owned_by_current_instance: false },
  ],
  check_installation: { installed: false, path: '/home/u/.openclaw' },
  get_version_info: { current: null, recommended: '2026.4.12', ahead_of_recommended: false },
  get_openclaw_dir: { path: '/home/u/.openclaw', isCustom: false, custom: null },
  read_panel_config: {},
  write_panel_config: null,
  scan_node_paths: [],
  check_node_at_path: () => {
    throw new Error('no node here');
  },
  read_openclaw_config: {},
};

const modelsPage = (answers = {}) => ({
  module: 'models',
  answers: {
    read_openclaw_config: OPENCLAW_CONFIG,
    write_openclaw_config: null,
    restart_gateway: 'ok',
    list_remote_models: ['m1', 'm3', 'm4'],
    ...answers,
  },
});

// [name, page module, backend answers, what to do once the page is drawn]
const CASES = [
  ['settings', 'settings', SETTINGS_ANSWERS, async () => {
    await click('[data-action="scan-git-paths"]');
    await click('[data-action="test-proxy"]');
  }],
  ['settings where start at login is unavailable', 'settings', { ...SETTINGS_ANSWERS, 'plugin:autostart|is_enabled': () => { throw new Error('unsupported'); } }, null],
  ['models', ...Object.values(modelsPage()), null],
  ['models: add provider with access choices', ...Object.values(modelsPage()), async () => {
    await click('#btn-add-provider');
    await click('[data-preset="aliyun"]');
    await click('[data-choice="aliyun-intl"]');
  }],
  ['models: add provider, every preset', ...Object.values(modelsPage()), async () => {
    await click('#btn-add-provider');
    for (const button of document.querySelectorAll('[data-preset]')) {
      button.click();
      await flush(1);
      for (const choice of document.querySelectorAll('[data-choice]')) {
        choice.click();
        await flush(1);
        const found = chineseIn(document.body);
        if (found.length) throw new Error(`${button.dataset.preset}/${choice.dataset.choice}: ${found.join(' | ')}`);
      }
      const found = chineseIn(document.body);
      if (found.length) throw new Error(`${button.dataset.preset}: ${found.join(' | ')}`);
    }
  }],
  ['models: add model with quick picks', ...Object.values(modelsPage({ read_openclaw_config: { ...OPENCLAW_CONFIG, models: { providers: { stepfun: { baseUrl: 'https://api.stepfun.com/v1', api: 'openai-completions', models: [] }, lmstudio: { baseUrl: 'http://127.0.0.1:1234/v1', api: 'openai-completions', models: [] }, baidu: { baseUrl: 'https://qianfan.baidubce.com/v2', api: 'openai-completions', models: [] } } } } })), async () => {
    for (const key of ['stepfun', 'lmstudio', 'baidu']) {
      await click(`[data-provider="${key}"] [data-action="add-model"]`);
      const found = chineseIn(document.body);
      if (found.length) throw new Error(`${key}: ${found.join(' | ')}`);
      document.querySelector('.modal-overlay [data-dialog="cancel"]').click();
      await flush();
    }
  }],
  ['models: edit, remote list and delete', ...Object.values(modelsPage()), async () => {
    await click('[data-provider="demo"] [data-action="fetch-models"]');
    document.querySelector('.modal-overlay [data-dialog="cancel"]').click();
    await flush();
    await click('[data-provider="demo"] [data-action="edit-provider"]');
    document.querySelector('.modal-overlay [data-dialog="cancel"]').click();
    await flush();
    await click('[data-provider="demo"] .model-card [data-action="edit-model"]');
  }],
  ['communication', 'communication', { read_openclaw_config: OPENCLAW_CONFIG, write_openclaw_config: null }, async () => {
    for (const tab of document.querySelectorAll('[data-tab]')) {
      tab.click();
      await flush(2);
      const found = chineseIn(document.body);
      if (found.length) throw new Error(`${tab.dataset.tab}: ${found.join(' | ')}`);
    }
  }],
  ['mcp', 'mcp', { read_mcp_config: { mcpServers: { files: { command: 'npx', args: ['-y', 'x'] } } }, write_mcp_config: null }, async () => {
    await click('#btn-mcp-from-template');
  }],
  ['setup', 'setup', SETUP_ANSWERS, null],
  ['about', 'about', {
    get_version_info: VERSION_INFO,
    check_installation: { installed: true, path: '/home/u/.openclaw' },
    list_openclaw_versions: ['2026.4.12', '2026.4.14'],
    'plugin:app|version': '2.1.0',
  }, null],
  ['quick-setup', 'quick-setup', { check_installation: { installed: false }, get_services_status: [], get_version_info: VERSION_INFO }, null],
  ['gateway', 'gateway', { read_openclaw_config: OPENCLAW_CONFIG, write_openclaw_config: null }, null],
];

let page;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'en');
  reduceMotion();
});

afterEach(() => {
  page?.cleanup?.();
  page = null;
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  delete window.matchMedia;
  vi.restoreAllMocks();
});

describe('the older pages in English', () => {
  it.each(CASES)('%s shows no Chinese', async (_, module, answers, act) => {
    vi.resetModules();
    const backend = installFakeBackend(answers);
    const i18n = await import('../../web/shell/i18n.js');
    await i18n.initI18n();
    expect(i18n.getLocale()).toBe('en');
    page = await import(`../../web/pages/${module}.js`);
    document.body.appendChild(await page.render());
    await flush();
    if (act) await act();
    await flush();

    // A command the stub lacks would show the stub's own refusal, not the page's texts.
    const unanswered = backend.calls.map((c) => c.cmd).filter((cmd) => !Object.hasOwn(answers, cmd));
    expect(unanswered).toEqual([]);
    expect(chineseIn(document.body)).toEqual([]);
  });
});
