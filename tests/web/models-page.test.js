// @vitest-environment jsdom
// The models page over a fake backend that keeps openclaw.json in memory: base-URL normalisation
// (with the ollama difference), primary and fallback upkeep, saving and leaving the page, undo,
// sorting, search, drag, single and batch tests, and the add-provider dialog.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

vi.setConfig({ testTimeout: 30_000 });

const UI_FIELDS = ['latency', 'lastTestAt', 'testStatus', 'testError'];

let backend;
let page;
let store;
let writes;

// What the store does on a write: the test marks dropped, every model named.
function stripUi(config) {
  for (const provider of Object.values(config?.models?.providers ?? {})) {
    for (const entry of Array.isArray(provider?.models) ? provider.models : []) {
      if (!entry || typeof entry !== 'object') continue;
      for (const field of UI_FIELDS) delete entry[field];
      if (entry.name === undefined && typeof entry.id === 'string') entry.name = entry.id;
    }
  }
  return config;
}

async function loadModule(config, answers = {}) {
  vi.resetModules();
  store = structuredClone(config);
  writes = [];
  backend = installFakeBackend({
    read_openclaw_config: () => structuredClone(store),
    write_openclaw_config: ({ config: written }) => {
      writes.push(structuredClone(written));
      store = stripUi(structuredClone(written));
      return null;
    },
    restart_gateway: 'Gateway 已重载',
    ...answers,
  });
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  page = await import('../../web/pages/models.js');
}

async function open(config, answers) {
  vi.useFakeTimers();
  await loadModule(config, answers);
  document.body.appendChild(page.render());
  await settle();
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
});

afterEach(async () => {
  page?.cleanup();
  // A save that leaving the page carried out finishes here, not in the next test.
  if (vi.isFakeTimers()) await settle();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const saveDelay = () => vi.advanceTimersByTimeAsync(300);
const toasts = () => [...document.querySelectorAll('.toast')].map((el) => [el.className.replace('toast ', ''), el.querySelector('.toast-message').textContent]);
const toastTexts = () => toasts().map(([, text]) => text);
const card = (full) => document.querySelector(`.model-card[data-full="${full}"]`);
const section = (key) => document.querySelector(`[data-provider="${key}"]`);
const shownIds = (key) => [...section(key).querySelectorAll('.model-card:not([hidden])')].map((c) => c.dataset.modelId);
const storedIds = (key) => store.models.providers[key].models.map((m) => (typeof m === 'string' ? m : m.id));
const cmds = () => backend.calls.map((c) => c.cmd);

async function act(full, action) {
  card(full).querySelector(`[data-action="${action}"]`).click();
  await settle();
}

async function providerAct(key, action) {
  section(key).querySelector(`[data-action="${action}"]`).click();
  await settle();
}

async function answerConfirm(yes = true) {
  document.querySelector(`.modal-overlay [data-action="${yes ? 'confirm' : 'cancel'}"]`).click();
  await vi.advanceTimersByTimeAsync(250);
}

function typeSearch(text) {
  const field = document.getElementById('model-search');
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function twoProviders() {
  return {
    gateway: { port: 18789 },
    models: {
      mode: 'replace',
      providers: {
        alpha: { baseUrl: 'http://alpha.test/v1', apiKey: 'sk-a', api: 'openai-completions', models: [{ id: 'a1', name: 'A One' }, { id: 'a2' }] },
        beta: { baseUrl: 'http://beta.test/v1', models: ['b1'] },
      },
    },
    agents: { defaults: { model: { primary: 'alpha/a1' } } },
  };
}

// ---------------------------------------------------------------------------------------------

describe('base-URL normalisation', () => {
  beforeEach(() => loadModule({}));

  it.each([
    ['an endpoint path pasted with the URL', 'http://h/v1/chat/completions', 'openai-completions', 'http://h/v1'],
    ['trailing slashes', 'http://h/v1///', 'openai-completions', 'http://h/v1'],
    ['only the chat path of /api/v1/chat/completions', 'http://h/api/v1/chat/completions/', undefined, 'http://h/api/v1'],
    ['a bare /api', 'http://h/api', 'openai-completions', 'http://h'],
    ['at most one suffix', 'http://h/models/models', 'openai-completions', 'http://h/models'],
    ['ollama at its port keeps the bare URL', 'http://127.0.0.1:11434', 'ollama', 'http://127.0.0.1:11434'],
    ['ollama with an /api path loses only the path', 'http://127.0.0.1:11434/api/', 'ollama', 'http://127.0.0.1:11434'],
    ['the type compared in lower case', 'http://127.0.0.1:11434', 'Ollama', 'http://127.0.0.1:11434'],
    ['the same port as OpenAI-compatible gets /v1', 'http://127.0.0.1:11434', 'openai-completions', 'http://127.0.0.1:11434/v1'],
    ['an unset type counts as OpenAI-compatible', 'http://127.0.0.1:11434/', '', 'http://127.0.0.1:11434/v1'],
    ['Gemini at that port is left alone', 'http://127.0.0.1:11434', 'google-gemini', 'http://127.0.0.1:11434'],
    ['Anthropic at a bare host gets /v1', 'https://relay.test', 'anthropic-messages', 'https://relay.test/v1'],
    ['Anthropic /v1/messages is cut back to /v1', 'https://relay.test/v1/messages', 'anthropic-messages', 'https://relay.test/v1'],
    ['Anthropic already at /v1 is not extended', 'https://relay.test/v1', 'anthropic-messages', 'https://relay.test/v1'],
  ])('%s', (_, url, api, expected) => {
    expect(page.normalizeBaseUrl(url, api)).toBe(expected);
  });
});

describe('loading', () => {
  it('cuts a stored /v1/chat/completions back to /v1, writes it at once without a restart, and says so', async () => {
    const config = twoProviders();
    config.models.providers.alpha.baseUrl = 'http://alpha.test/v1/chat/completions';
    config.models.providers.local = { baseUrl: 'http://127.0.0.1:11434', api: 'ollama', models: [] };
    await open(config);
    expect(writes).toHaveLength(1);
    expect(writes[0].models.providers.alpha.baseUrl).toBe('http://alpha.test/v1');
    expect(writes[0].models.providers.local.baseUrl).toBe('http://127.0.0.1:11434');
    expect(cmds()).not.toContain('restart_gateway');
    expect(toasts()).toEqual([['info', '已自动修复模型接口地址（如 Ollama /v1）']]);
    expect(shownIds('alpha')).toEqual(['a1', 'a2']);
  });

  it('writes nothing for a clean file and shows the current configuration', async () => {
    await open(twoProviders());
    expect(writes).toEqual([]);
    const bar = document.getElementById('default-model-bar').textContent;
    expect(bar).toContain('主模型：alpha/a1');
    expect(bar).toContain('备选模型：alpha/a2, beta/b1');
    expect(section('alpha').querySelector('.provider-title').textContent).toBe('alphaOpenAI 兼容 (最常用)2 个模型');
    expect(section('beta').querySelector('.provider-api').textContent).toBe('未知');
    expect(card('alpha/a1').classList.contains('model-primary')).toBe(true);
    expect(card('alpha/a1').querySelector('[data-action="set-primary"]')).toBeNull();
  });

  it('puts a read failure into the list in the error colour and toasts it', async () => {
    await open({}, {
      read_openclaw_config: () => {
        throw '读取配置失败: No such file or directory (os error 2)';
      },
    });
    const list = document.getElementById('providers-list');
    expect(list.textContent).toBe('加载配置失败: 读取配置失败: No such file or directory (os error 2)');
    expect(list.firstElementChild.style.color).toBe('var(--error)');
    expect(toasts()).toEqual([['error', '加载配置失败: 读取配置失败: No such file or directory (os error 2)']]);
  });
});

describe('primary and fallback upkeep', () => {
  beforeEach(() => loadModule({}));

  const configOf = (primary, providers, extra = {}) => ({
    models: { providers },
    agents: { defaults: { model: { ...(primary !== undefined ? { primary } : {}), ...extra.model }, ...extra.defaults } },
  });

  it('moves a primary that names no model to the first model and fills empty fallbacks and map', () => {
    const config = configOf('gone/x', { p: { models: ['m1', { id: 'm2' }] }, q: { models: [{ id: 'm3' }] } });
    expect(page.upkeepPrimary(config)).toBe('p/m1');
    expect(config.agents.defaults.model).toEqual({ primary: 'p/m1', fallbacks: ['p/m2', 'q/m3'] });
    expect(config.agents.defaults.models).toEqual({ 'p/m1': {}, 'p/m2': {}, 'q/m3': {} });
  });

  it('leaves the primary empty when no model is left, with no empty-named map entry', () => {
    const config = configOf('p/m1', { p: { models: [] } });
    expect(page.upkeepPrimary(config)).toBeNull();
    expect(config.agents.defaults.model).toEqual({ primary: '', fallbacks: [] });
    expect(config.agents.defaults.models).toEqual({});
  });

  it('does nothing while the primary is empty', () => {
    const config = configOf('', { p: { models: ['m1'] } }, { model: { fallbacks: [] } });
    const before = structuredClone(config);
    expect(page.upkeepPrimary(config)).toBeNull();
    expect(config).toEqual(before);
  });

  it('keeps non-empty fallbacks and model maps even when they name models that are gone', () => {
    const config = configOf('p/m1', { p: { models: ['m1', 'm2'] } }, {
      model: { fallbacks: ['old/x'] },
      defaults: { models: { 'old/x': { alias: 'x' } } },
    });
    expect(page.upkeepPrimary(config)).toBeNull();
    expect(config.agents.defaults.model.fallbacks).toEqual(['old/x']);
    expect(config.agents.defaults.models).toEqual({ 'old/x': { alias: 'x' } });
  });

  it('on the page: deleting the primary makes the first remaining model primary on the next save', async () => {
    await open(twoProviders());
    await act('alpha/a1', 'delete-model');
    await answerConfirm();
    expect(writes).toEqual([]);
    await saveDelay();
    expect(writes).toHaveLength(1);
    expect(writes[0].agents.defaults.model).toEqual({ primary: 'alpha/a2', fallbacks: ['beta/b1'] });
    expect(toastTexts()).toEqual([
      '已删除 a1',
      '主模型已自动切换为 alpha/a2',
      '配置已保存，正在重启 Gateway...',
      '配置已生效，Gateway 已重启',
    ]);
    expect(backend.count('restart_gateway')).toBe(1);
    expect(document.getElementById('default-model-bar').textContent).toContain('主模型：alpha/a2');
  });
});

describe('saving', () => {
  it('gathers quick changes into one write 300 ms after the last', async () => {
    await open(twoProviders());
    await act('alpha/a2', 'set-primary');
    await vi.advanceTimersByTimeAsync(200);
    await act('beta/b1', 'set-primary');
    await vi.advanceTimersByTimeAsync(200);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(writes).toHaveLength(1);
    expect(writes[0].agents.defaults.model.primary).toBe('beta/b1');
  });

  it('reports a failed write and keeps the copy and the undo stack for the next try', async () => {
    await open(twoProviders(), {
      write_openclaw_config: () => {
        throw '写入失败: Permission denied (os error 13)';
      },
    });
    await act('alpha/a2', 'set-primary');
    await saveDelay();
    expect(toastTexts()).toEqual(['已设为主模型', '自动保存失败: 写入失败: Permission denied (os error 13)']);
    expect(cmds()).not.toContain('restart_gateway');
    expect(document.getElementById('btn-undo').disabled).toBe(false);
    expect(card('alpha/a2').classList.contains('model-primary')).toBe(true);
  });

  it('offers a retry when the restart fails', async () => {
    let restarts = 0;
    await open(twoProviders(), {
      restart_gateway: () => {
        restarts += 1;
        if (restarts === 1) throw '重载失败: Could not find service';
        return 'Gateway 已重载';
      },
    });
    await act('alpha/a2', 'set-primary');
    await saveDelay();
    const warning = [...document.querySelectorAll('.toast.warning')].pop();
    expect(warning.querySelector('.toast-message').textContent).toBe('配置已保存，但 Gateway 重启失败: 重载失败: Could not find service');
    const retry = warning.querySelector('button');
    expect(retry.textContent).toBe('重试');
    retry.click();
    await settle();
    expect(toastTexts().slice(-2)).toEqual(['正在重启 Gateway...', 'Gateway 重启成功']);
    expect(writes).toHaveLength(1);
  });

  it('carries out a save still waiting when the page is left, and the next visit reads what it wrote', async () => {
    await open(twoProviders());
    await act('beta/b1', 'set-primary');
    page.cleanup();
    await settle();
    expect(writes).toHaveLength(1);
    expect(writes[0].agents.defaults.model.primary).toBe('beta/b1');
    expect(backend.count('restart_gateway')).toBe(1);

    // Leaving and coming back before the write has answered: the new visit waits for it.
    let release;
    backend.set('write_openclaw_config', ({ config }) => new Promise((done) => {
      release = () => {
        store = stripUi(structuredClone(config));
        done(null);
      };
    }));
    document.body.innerHTML = '';
    document.body.appendChild(page.render());
    await settle();
    await act('alpha/a2', 'set-primary');
    page.cleanup();
    document.body.innerHTML = '';
    (await import('../../web/shell/api.js')).invalidate();
    document.body.appendChild(page.render());
    await settle();
    expect(document.getElementById('default-model-bar').textContent).toBe('');
    release();
    await settle();
    expect(document.getElementById('default-model-bar').textContent).toContain('主模型：alpha/a2');
  });
});

describe('undo', () => {
  it('keeps the last 20 snapshots: after 21 changes, 20 undos lead back to the first change', async () => {
    await open(twoProviders());
    const undo = document.getElementById('btn-undo');
    expect(undo.disabled).toBe(true);
    expect(undo.textContent).toBe('↩ 撤销');
    const order = ['alpha/a2', 'beta/b1', 'alpha/a1'];
    for (let i = 0; i < 21; i++) await act(order[i % 3], 'set-primary');
    expect(undo.textContent).toBe('↩ 撤销 (20)');
    await saveDelay();
    const before = writes.length;

    for (let i = 0; i < 20; i++) {
      undo.click();
      await settle();
    }
    expect(writes.length - before).toBe(20);
    // The primary after the first change; the snapshot of the file as loaded was dropped.
    expect(store.agents.defaults.model.primary).toBe('alpha/a2');
    expect(undo.disabled).toBe(true);
    expect(undo.textContent).toBe('↩ 撤销');
    expect(toastTexts().filter((text) => text === '已撤销')).toHaveLength(20);

    undo.click();
    await settle();
    expect(writes.length - before).toBe(20);
  });

  it('is a bounded stack of deep copies', () => {
    const stack = new page.UndoStack(2);
    const config = { n: 1, deep: { list: [1] } };
    stack.push(config);
    config.deep.list.push(2);
    stack.push(config);
    stack.push({ n: 3 });
    expect(stack.size).toBe(2);
    expect(stack.pop()).toEqual({ n: 3 });
    expect(stack.pop()).toEqual({ n: 1, deep: { list: [1, 2] } });
    expect(stack.pop()).toBeNull();
  });
});

describe('sorting', () => {
  beforeEach(() => loadModule({}));

  const models = [
    { id: 'b', name: 'Beta', latency: 5000, contextWindow: 8000 },
    'delta',
    { id: 'a', name: 'alpha', contextWindow: 128000 },
    { id: 'c', latency: 900 },
    { id: 'e', name: 'Échelle', latency: 900, contextWindow: 32000 },
  ];
  const ids = (list) => list.map((m) => (typeof m === 'string' ? m : m.id));

  it.each([
    ['name-asc', ['a', 'b', 'c', 'delta', 'e']],
    ['name-desc', ['e', 'delta', 'c', 'b', 'a']],
    ['latency-asc', ['c', 'e', 'b', 'delta', 'a']],
    ['latency-desc', ['b', 'c', 'e', 'delta', 'a']],
    ['context-asc', ['delta', 'c', 'b', 'e', 'a']],
    ['context-desc', ['a', 'e', 'b', 'delta', 'c']],
    ['default', ['b', 'delta', 'a', 'c', 'e']],
  ])('%s', (key, expected) => {
    const copy = structuredClone(models);
    expect(ids(page.sortModels(copy, key, 'en'))).toEqual(expected);
    expect(copy).toEqual(models);
  });

  it('on the page: sorts every model of the provider whatever the search shows, and saves', async () => {
    const config = twoProviders();
    config.models.providers.alpha.models = [{ id: 'zeta' }, { id: 'gamma' }, { id: 'alpha-x' }];
    await open(config);
    typeSearch('ga');
    const select = section('alpha').querySelector('[data-action="sort"]');
    select.value = 'name-asc';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await saveDelay();
    expect(writes.at(-1).models.providers.alpha.models.map((m) => m.id)).toEqual(['alpha-x', 'gamma', 'zeta']);
    expect(toastTexts()[0]).toBe('排序已保存');
    expect(section('alpha').querySelector('[data-action="sort"]').value).toBe('default');
    expect(document.getElementById('btn-undo').disabled).toBe(false);
  });
});

describe('search', () => {
  it('shows the models whose id or name contains the text, counts the hidden ones and keeps every provider', async () => {
    await open(twoProviders());
    typeSearch('  ONE ');
    expect(shownIds('alpha')).toEqual(['a1']);
    expect(section('alpha').querySelector('.models-hidden-count').textContent).toBe('已隐藏 1 个不匹配的模型');
    expect(shownIds('beta')).toEqual([]);
    expect(section('beta')).not.toBeNull();
    typeSearch('b1');
    expect(shownIds('alpha')).toEqual([]);
    expect(shownIds('beta')).toEqual(['b1']);
    typeSearch('');
    expect(shownIds('alpha')).toEqual(['a1', 'a2']);
    expect(section('alpha').querySelector('.models-hidden-count').hidden).toBe(true);
    expect(writes).toEqual([]);
  });
});

describe('a long list', () => {
  const bigConfig = () => {
    const config = twoProviders();
    config.models.providers.alpha.models = Array.from({ length: 300 }, (_, n) => ({ id: `m${n}`, name: n % 4 === 0 ? `Wide ${n}` : `Narrow ${n}` }));
    return config;
  };

  it('draws 300 cards a slice at a time, in order, and a search typed meanwhile holds for all of them', async () => {
    await open(bigConfig());
    const drawn = () => section('alpha').querySelectorAll('.model-card').length;
    expect(drawn()).toBeLessThan(300);
    expect(drawn()).toBeGreaterThan(0);
    typeSearch('wide');
    await vi.advanceTimersByTimeAsync(100);
    expect(drawn()).toBe(300);
    expect([...section('alpha').querySelectorAll('.model-card')].map((c) => c.dataset.modelId)).toEqual(
      Array.from({ length: 300 }, (_, n) => `m${n}`),
    );
    expect(shownIds('alpha')).toEqual(Array.from({ length: 75 }, (_, n) => `m${n * 4}`));
    expect(section('alpha').querySelector('.models-hidden-count').textContent).toBe('已隐藏 225 个不匹配的模型');
  });
});

describe('dragging', () => {
  it('places the shown entries in the slots the shown ones had and leaves hidden ones where they were', () => {
    expect(page.applyDragOrder(['a', 'g1', 'b', 'g2', 'g3'], [4, 1, 3])).toEqual(['a', 'g3', 'b', 'g1', 'g2']);
    expect(page.applyDragOrder(['x', 'y'], [0, 1])).toEqual(['x', 'y']);
  });

  it('on the page: reorders the shown cards while a search hides some, keeping the hidden ones', async () => {
    const config = twoProviders();
    config.models.providers.alpha.models = ['keep-1', 'gpt-1', 'keep-2', 'gpt-2', 'gpt-3'];
    await open(config);
    // Cards stacked 40 px apart in the order they stand in their list.
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const top = [...this.parentElement.children].indexOf(this) * 40;
      return { top, bottom: top + 40, left: 0, right: 300, width: 300, height: 40, x: 0, y: top };
    });
    typeSearch('gpt');
    expect(shownIds('alpha')).toEqual(['gpt-1', 'gpt-2', 'gpt-3']);
    const pointer = (type, target, y) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: 10, clientY: y, button: 0 }));
    pointer('pointerdown', card('alpha/gpt-3').querySelector('.model-drag-handle'), 100);
    expect(section('alpha').querySelector('.model-drag-placeholder')).not.toBeNull();
    pointer('pointermove', document, 5);
    pointer('pointerup', document, 5);
    expect(section('alpha').querySelector('.model-drag-placeholder')).toBeNull();
    expect(shownIds('alpha')).toEqual(['gpt-3', 'gpt-1', 'gpt-2']);
    await saveDelay();
    expect(writes.at(-1).models.providers.alpha.models).toEqual(['keep-1', 'gpt-3', 'keep-2', 'gpt-1', 'gpt-2']);
  });
});

describe('testing one model', () => {
  it('stores the latency and shows the badge on success, saving without a restart', async () => {
    await open(twoProviders(), {
      test_model: async () => {
        await new Promise((done) => setTimeout(done, 1234));
        return `Hello! ${'x'.repeat(60)}`;
      },
    });
    await act('beta/b1', 'test');
    expect(card('beta/b1').querySelector('[data-action="test"]').textContent).toBe('测试中...');
    await vi.advanceTimersByTimeAsync(1234);
    expect(backend.calls.find((c) => c.cmd === 'test_model').args).toEqual({
      baseUrl: 'http://beta.test/v1',
      apiKey: '',
      modelId: 'b1',
      apiType: 'openai-completions',
    });
    expect(toasts()[0]).toEqual(['success', `b1 连通正常 (1.2s): "Hello! ${'x'.repeat(43)}"`]);
    // A text entry carries no marks; an object entry does.
    expect(card('beta/b1').querySelector('.model-latency')).toBeNull();

    await act('alpha/a1', 'test');
    await vi.advanceTimersByTimeAsync(1234);
    expect(card('alpha/a1').querySelector('.model-latency').textContent).toBe('1.2s');
    expect(card('alpha/a1').querySelector('.model-latency').classList.contains('badge-success')).toBe(true);
    expect(card('alpha/a1').querySelector('.model-detail').textContent).toBe('A One · 刚刚测试');
    await saveDelay();
    expect(writes.at(-1).models.providers.alpha.models[0]).toMatchObject({ latency: 1234, testStatus: 'ok' });
    expect(cmds()).not.toContain('restart_gateway');
    expect(store.models.providers.alpha.models[0]).toEqual({ id: 'a1', name: 'A One' });
  });

  it('marks a failure as unavailable with the error as its tooltip', async () => {
    await open(twoProviders(), {
      test_model: () => {
        throw `HTTP 401 Unauthorized ${'y'.repeat(120)}`;
      },
    });
    await act('alpha/a2', 'test');
    await settle();
    const badge = card('alpha/a2').querySelector('.badge-error');
    expect(badge.textContent).toBe('不可用');
    expect(badge.title).toBe(`HTTP 401 Unauthorized ${'y'.repeat(78)}`);
    expect(toasts()[0][0]).toBe('error');
    expect(toasts()[0][1]).toMatch(/^a2 不可用 \(0\.0s\): HTTP 401 Unauthorized y+$/);
  });

  it.each([
    [500, 'success'],
    [3000, 'warning'],
    [7999, 'warning'],
    [8000, 'error'],
  ])('a latency of %i ms is shown as %s', (ms, tone) => {
    expect(page.latencyTone(ms)).toBe(tone);
  });

  it.each([
    [59_999, '刚刚测试'],
    [60_000, '1 分钟前测试'],
    [3_599_999, '59 分钟前测试'],
    [3_600_000, '1 小时前测试'],
    [86_399_999, '23 小时前测试'],
    [3 * 86_400_000, '3 天前测试'],
  ])('a test %i ms ago reads %s', (age, text) => {
    expect(page.testAgeText(1_000_000_000 - age, 1_000_000_000)).toBe(text);
  });
});

describe('batch test', () => {
  function batchConfig() {
    const config = twoProviders();
    config.models.providers.alpha.models = ['txt-ok', { id: 'obj-fail' }, { id: 'obj-ok' }];
    return config;
  }
  const failing = ({ modelId }) => {
    if (modelId.includes('fail')) throw 'HTTP 403 Forbidden';
    return 'pong';
  };

  it('counts each outcome, also of entries stored as plain texts, which keep no marks', async () => {
    await open(batchConfig(), { test_model: failing });
    await providerAct('alpha', 'batch-test');
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'test_model').map((c) => c.args.modelId)).toEqual(['txt-ok', 'obj-fail', 'obj-ok']);
    expect(toasts().slice(0, 3)).toEqual([
      ['success', expect.stringMatching(/^✓ txt-ok \d+\.\ds \(1\/3\)$/)],
      ['error', '✗ obj-fail (2/3)'],
      ['success', expect.stringMatching(/^✓ obj-ok \d+\.\ds \(3\/3\)$/)],
    ]);
    expect(toasts()[3]).toEqual(['warning', '批量测试完成：2 成功，1 失败']);
    await saveDelay();
    const saved = writes.at(-1).models.providers.alpha.models;
    expect(saved[0]).toBe('txt-ok');
    expect(saved[1]).toMatchObject({ testStatus: 'fail', latency: null, testError: 'HTTP 403 Forbidden' });
    expect(saved[2]).toMatchObject({ testStatus: 'ok' });
    expect(backend.count('restart_gateway')).toBe(1);
  });

  it('tests only the ticked models when some are ticked', async () => {
    await open(batchConfig(), { test_model: failing });
    const box = card('alpha/obj-ok').querySelector('[data-action="select"]');
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await providerAct('alpha', 'batch-test');
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'test_model').map((c) => c.args.modelId)).toEqual(['obj-ok']);
    expect(toasts().at(-1)).toEqual(['success', '批量测试完成：1 成功，0 失败']);
  });

  it('stops after the current model when pressed again, and reports the skipped ones', async () => {
    const pending = [];
    await open(batchConfig(), { test_model: () => new Promise((done) => pending.push(done)) });
    await providerAct('alpha', 'batch-test');
    const stop = section('alpha').querySelector('[data-action="batch-test"]');
    expect(stop.textContent).toBe('终止测试');
    expect(stop.classList.contains('btn-danger')).toBe(true);
    expect(card('alpha/txt-ok').classList.contains('model-testing')).toBe(true);
    stop.click();
    await settle();
    expect(toastTexts()).toEqual(['正在终止批量测试...']);
    pending[0]('pong');
    await settle();
    expect(pending).toHaveLength(1);
    expect(toasts().at(-1)).toEqual(['warning', '批量测试已终止：1 成功，0 失败，2 跳过']);
    expect(section('alpha').querySelector('[data-action="batch-test"]').textContent).toBe('批量测试');
  });

  it('is stopped by leaving the page, which writes nothing afterwards', async () => {
    const pending = [];
    await open(batchConfig(), { test_model: () => new Promise((done) => pending.push(done)) });
    await providerAct('alpha', 'batch-test');
    page.cleanup();
    pending[0]('pong');
    await saveDelay();
    expect(pending).toHaveLength(1);
    expect(writes).toEqual([]);
  });

  it('runs targets in order until the abort flag is set (helper)', async () => {
    const control = { abort: false };
    const seen = [];
    const result = await page.runBatchTest(['a', 'b', 'c', 'd'], async (x) => {
      seen.push(x);
      if (x === 'b') control.abort = true;
      return { ok: x !== 'a' };
    }, control);
    expect(seen).toEqual(['a', 'b']);
    expect(result).toEqual({ ok: 1, fail: 1, skipped: 2, aborted: true });
  });
});

describe('adding a provider', () => {
  async function openDialog() {
    document.getElementById('btn-add-provider').click();
    await settle();
    return document.querySelector('.models-dialog');
  }
  const field = (dialog, name) => dialog.querySelector(`[data-name="${name}"]`);
  async function confirm(dialog) {
    dialog.querySelector('[data-dialog="confirm"]').click();
    await vi.advanceTimersByTimeAsync(250);
  }

  it('masks the key field, with a button that shows and hides it', async () => {
    await open(twoProviders());
    const dialog = await openDialog();
    const key = field(dialog, 'apiKey');
    const toggle = dialog.querySelector('[data-action="toggle-secret"]');
    expect(key.type).toBe('password');
    expect(toggle.textContent).toBe('显示');
    toggle.click();
    expect(key.type).toBe('text');
    expect(toggle.textContent).toBe('隐藏');
    toggle.click();
    expect(key.type).toBe('password');
  });

  it('the edit form masks the stored key as well', async () => {
    await open(twoProviders());
    await providerAct('alpha', 'edit-provider');
    const dialog = document.querySelector('.models-dialog');
    expect(field(dialog, 'apiKey').type).toBe('password');
    expect(field(dialog, 'apiKey').value).toBe('sk-a');
    field(dialog, 'apiKey').value = 'sk-new';
    await confirm(dialog);
    await saveDelay();
    expect(writes.at(-1).models.providers.alpha).toMatchObject({ apiKey: 'sk-new', baseUrl: 'http://alpha.test/v1' });
    expect(toastTexts()[0]).toBe('服务商已更新');
  });

  it('requires a name', async () => {
    await open(twoProviders());
    const dialog = await openDialog();
    await confirm(dialog);
    expect(toasts()).toEqual([['warning', '请填写服务商名称']]);
    expect(dialog.isConnected).toBe(true);
  });

  it('without a preset, replaces a provider of the same key whole, models included', async () => {
    await open(twoProviders());
    const dialog = await openDialog();
    field(dialog, 'key').value = ' alpha ';
    field(dialog, 'baseUrl').value = ' http://relay.test/v1/chat/completions ';
    field(dialog, 'apiKey').value = ' sk-x ';
    field(dialog, 'api').value = 'ollama';
    await confirm(dialog);
    expect(toastTexts()).toEqual(['已添加服务商: alpha']);
    expect(section('alpha').querySelector('.models-empty').textContent).toBe('暂无模型，点击「+ 模型」添加');
    await saveDelay();
    expect(writes.at(-1).models.providers.alpha).toEqual({ baseUrl: 'http://relay.test/v1', apiKey: 'sk-x', api: 'ollama', models: [] });
  });

  it('with a preset whose key exists, keeps its models and adds only the missing default models', async () => {
    const config = twoProviders();
    config.models.providers.aliyun = { baseUrl: 'http://old', apiKey: 'sk-old', api: 'openai-completions', models: [{ id: 'qwen-max', name: 'mine' }] };
    await open(config);
    const dialog = await openDialog();
    dialog.querySelector('[data-preset="aliyun"]').click();
    expect(field(dialog, 'key').value).toBe('aliyun');
    expect(field(dialog, 'key').readOnly).toBe(true);
    expect(dialog.querySelector('[data-group="key"] .form-hint').innerHTML).toBe('按 OpenClaw 原生 provider key 固定为 <code>aliyun</code>');
    expect(dialog.querySelector('[data-preset="openai"]').classList.contains('dimmed')).toBe(true);
    expect(document.activeElement).toBe(field(dialog, 'apiKey'));
    const detail = dialog.querySelector('.preset-detail').textContent;
    expect(detail).toContain('会自动补充默认模型 aliyun/qwen-max，但不会自动切成当前主模型。');
    expect(dialog.querySelector('.preset-detail-link').textContent).toBe('→ 打开接入说明 / 官网');
    dialog.querySelector('[data-choice="aliyun-intl"]').click();
    expect(field(dialog, 'baseUrl').value).toContain('dashscope-intl');
    field(dialog, 'apiKey').value = 'sk-new';
    await confirm(dialog);
    expect(toastTexts()).toEqual(['已更新服务商: aliyun，并补充 3 个默认模型']);
    await saveDelay();
    const saved = writes.at(-1).models.providers.aliyun;
    expect(saved.apiKey).toBe('sk-new');
    expect(saved.models.map((m) => m.id)).toEqual(['qwen-max', 'qwen-plus', 'qwen-turbo', 'qwen2.5-max']);
    expect(saved.models[0].name).toBe('mine');
  });
});

describe('fetching the model list', () => {
  it('adds the ticked remote models with text and image input, the ones present disabled', async () => {
    await open(twoProviders(), { list_remote_models: ['a1', 'm-new', 'z-new'] });
    await providerAct('alpha', 'fetch-models');
    expect(backend.calls.find((c) => c.cmd === 'list_remote_models').args).toEqual({
      baseUrl: 'http://alpha.test/v1',
      apiKey: 'sk-a',
      apiType: 'openai-completions',
    });
    const dialog = document.querySelector('.models-dialog');
    expect(dialog.querySelector('.modal-title').textContent).toBe('远程模型列表 — alpha (3 个)');
    expect(dialog.querySelector('input[value="a1"]').disabled).toBe(true);
    dialog.querySelector('.remote-select-all').click();
    expect(dialog.querySelector('.remote-count').textContent).toBe('已选 2 个');
    dialog.querySelector('[data-dialog="confirm"]').click();
    await vi.advanceTimersByTimeAsync(250);
    expect(toastTexts()).toEqual(['已添加 2 个模型']);
    await saveDelay();
    expect(writes.at(-1).models.providers.alpha.models.slice(2)).toEqual([
      { id: 'm-new', input: ['text', 'image'] },
      { id: 'z-new', input: ['text', 'image'] },
    ]);
  });

  it('toasts a failure as received and restores the button', async () => {
    await open(twoProviders(), {
      list_remote_models: () => {
        throw '获取模型列表失败: HTTP 500 Internal Server Error';
      },
    });
    await providerAct('alpha', 'fetch-models');
    expect(toastTexts()).toEqual(['获取模型列表失败: 获取模型列表失败: HTTP 500 Internal Server Error']);
    expect(section('alpha').querySelector('[data-action="fetch-models"]').textContent).toBe('获取列表');
    expect(section('alpha').querySelector('[data-action="fetch-models"]').disabled).toBe(false);
  });
});
