// @vitest-environment jsdom
// The communication page: what each control shows for a configuration, what taking a tab in
// writes (absent keys, true, false, "auto", numbers kept or removed), the webhook checks before a
// save, and a read that fails.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let comm;

beforeEach(async () => {
  useChineseLocale();
  installFakeBackend({});
  await freshI18n();
  comm = await import('../../web/pages/communication.js');
});

afterEach(() => {
  comm?.cleanup();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('what the controls show', () => {
  it.each([
    ['commands', {}, { 'cmd-text': true, 'cmd-bash': false, 'cmd-restart': true, 'cmd-native': 'auto' }],
    ['commands', { commands: { text: false, restart: false, bash: true, native: false } }, { 'cmd-text': false, 'cmd-bash': true, 'cmd-restart': false, 'cmd-native': 'false' }],
    ['commands', { commands: { native: true, config: 1, debug: 0 } }, { 'cmd-native': 'true', 'cmd-config': true, 'cmd-debug': false }],
    ['commands', { commands: { native: 'auto', bash: '' } }, { 'cmd-native': 'auto', 'cmd-bash': false }],
    ['messages', {}, { 'msg-responsePrefix': '', 'msg-ackReactionScope': 'group-mentions', 'msg-debounceMs': '', 'msg-queueCap': '', 'msg-sr-enabled': false }],
    ['messages', { messages: { queue: { debounceMs: 700, cap: 5 } } }, { 'msg-debounceMs': '700', 'msg-queueCap': '5' }],
    ['messages', { messages: { inbound: { debounceMs: 300 }, queue: { debounceMs: 700 } } }, { 'msg-debounceMs': '300' }],
    ['messages', { messages: { ackReactionScope: 'none', statusReactions: { enabled: true } } }, { 'msg-ackReactionScope': 'none', 'msg-sr-enabled': true }],
    ['broadcast', {}, { 'bc-strategy': 'parallel' }],
    ['hooks', { hooks: { enabled: true, token: 'a"b', maxBodyBytes: 2048 } }, { 'hooks-enabled': true, 'hooks-token': 'a"b', 'hooks-maxBodyBytes': '2048' }],
    ['approvals', { approvals: { exec: { enabled: true, mode: 'both' } } }, { 'approvals-enabled': true, 'approvals-mode': 'both' }],
    ['approvals', {}, { 'approvals-enabled': false, 'approvals-mode': 'session' }],
  ])('%s tab of %j', (tab, config, expected) => {
    expect(comm.shownValues(config, tab)).toMatchObject(expected);
  });
});

describe('what taking a tab in writes', () => {
  // The controls of a tab as the file shows them, with `over` changed.
  const take = (config, tab, over) => comm.collectTab(config, tab, { ...comm.shownValues(config, tab), ...over });

  it.each([
    ['text off writes false', {}, { 'cmd-text': false }, { text: false, native: 'auto' }],
    ['text on again removes the key', { commands: { text: false } }, { 'cmd-text': true }, { native: 'auto' }],
    ['restart off writes false', {}, { 'cmd-restart': false }, { restart: false, native: 'auto' }],
    ['bash on writes true', { commands: { bash: false } }, { 'cmd-bash': true }, { bash: true, native: 'auto' }],
    ['bash off removes the key', { commands: { bash: true } }, { 'cmd-bash': false }, { native: 'auto' }],
    ['an absent native is written as "auto"', {}, {}, { native: 'auto' }],
    ['native enabled', {}, { 'cmd-native': 'true' }, { native: true }],
    ['native disabled', { commands: { native: true } }, { 'cmd-native': 'false' }, { native: false }],
    ['other command keys stay', { commands: { ownerDisplay: 'hash' } }, {}, { ownerDisplay: 'hash', native: 'auto' }],
  ])('commands: %s', (_, config, over, expected) => {
    expect(take(config, 'commands', over).config.commands).toEqual(expected);
  });

  it.each([
    ['a cleared queue cap leaves the stored one', { queue: { cap: 9 } }, { 'msg-queueCap': '' }, { queue: { cap: 9 } }],
    ['a typed cap replaces it', { queue: { cap: 9 } }, { 'msg-queueCap': '20' }, { queue: { cap: 20 } }],
    ['a debounce of 0 is a value', {}, { 'msg-debounceMs': '0' }, { inbound: { debounceMs: 0 } }],
    [
      'a debounce kept only under queue is also written under inbound, the old key stays',
      { queue: { debounceMs: 700 } },
      {},
      { queue: { debounceMs: 700 }, inbound: { debounceMs: 700 } },
    ],
    ['a typed history limit', {}, { 'msg-groupHistoryLimit': '30' }, { groupChat: { historyLimit: 30 } }],
    ['texts are trimmed', {}, { 'msg-responsePrefix': '  [{model}] ', 'msg-ackReaction': ' 👀 ' }, { responsePrefix: '[{model}]', ackReaction: '👀' }],
    ['an emptied text removes its key', { responsePrefix: 'x', ackReaction: 'y' }, { 'msg-responsePrefix': ' ', 'msg-ackReaction': '' }, {}],
    ['switches on write true', {}, { 'msg-removeAckAfterReply': true, 'msg-suppressToolErrors': true, 'msg-sr-enabled': true }, { removeAckAfterReply: true, suppressToolErrors: true, statusReactions: { enabled: true } }],
    ['switches off remove their keys', { removeAckAfterReply: true, statusReactions: { enabled: true, emojis: { done: '✅' } } }, { 'msg-removeAckAfterReply': false, 'msg-sr-enabled': false }, { statusReactions: { emojis: { done: '✅' } } }],
  ])('messages: %s', (_, messages, over, expected) => {
    const { config } = take({ messages }, 'messages', over);
    // The scope is always written; statusReactions is made when missing.
    expect(config.messages).toEqual({ ackReactionScope: 'group-mentions', statusReactions: {}, ...expected });
  });

  it.each([
    ['a cleared body limit removes the key', { maxBodyBytes: 4096 }, { 'hooks-maxBodyBytes': '' }, {}],
    ['a body limit that is no number removes it too', { maxBodyBytes: 4096 }, { 'hooks-maxBodyBytes': 'abc' }, {}],
    ['a typed body limit', {}, { 'hooks-maxBodyBytes': '1024' }, { maxBodyBytes: 1024 }],
    ['path, token and session trimmed', {}, { 'hooks-path': ' /in ', 'hooks-token': ' t ', 'hooks-defaultSessionKey': ' hook:1 ' }, { path: '/in', token: 't', defaultSessionKey: 'hook:1' }],
    ['switched on', { mappings: [] }, { 'hooks-enabled': true }, { mappings: [], enabled: true }],
  ])('hooks: %s', (_, hooks, over, expected) => {
    expect(take({ hooks }, 'hooks', over).config.hooks).toEqual(expected);
  });

  it('makes approvals.exec and writes the mode; other approval keys stay', () => {
    const { config } = take({ approvals: { plugin: { enabled: true } } }, 'approvals', { 'approvals-enabled': true, 'approvals-mode': 'targets' });
    expect(config.approvals).toEqual({ plugin: { enabled: true }, exec: { enabled: true, mode: 'targets' } });
  });

  it('keeps a value the page offers no choice for', () => {
    expect(take({ messages: { ackReactionScope: 'none' } }, 'messages', {}).config.messages.ackReactionScope).toBe('none');
  });

  it('writes only the tab taken in and leaves the rest of the file and the given document alone', () => {
    const config = { gateway: { port: 1 }, messages: { queue: { cap: 3 } }, broadcast: { strategy: 'parallel', agentA: ['x'] } };
    const before = structuredClone(config);
    const result = take(config, 'broadcast', { 'bc-strategy': 'sequential' });
    expect(config).toEqual(before);
    expect(result.config).toEqual({ ...before, broadcast: { strategy: 'sequential', agentA: ['x'] } });
  });

  it.each([
    ['messages', 'msg-queueCap', '0', '队列上限', 1],
    ['messages', 'msg-debounceMs', '-1', '合并等待（毫秒）', 0],
    ['messages', 'msg-groupHistoryLimit', '2.5', '群聊历史条数', 1],
    ['hooks', 'hooks-maxBodyBytes', '0', '请求体上限（字节）', 1],
  ])('%s: %s = %j is refused, naming the field', (tab, id, value, label, min) => {
    const result = comm.collectTab({}, tab, { ...comm.shownValues({}, tab), [id]: value });
    expect(result).toEqual({
      error: { key: 'pages.communication.toast_number_invalid', params: { field: label, min }, field: id },
    });
  });
});

describe('webhook checks before a save', () => {
  it.each([
    ['switched off, no token', { hooks: { enabled: false } }, null],
    ['on with a token', { hooks: { enabled: true, token: 't', path: '/hooks' } }, null],
    ['on without a token', { hooks: { enabled: true } }, ['pages.communication.toast_hooks_token_required', 'hooks-token']],
    ['on with blanks for a token', { hooks: { enabled: true, token: '  ' } }, ['pages.communication.toast_hooks_token_required', 'hooks-token']],
    ['on with the path /', { hooks: { enabled: true, token: 't', path: '/' } }, ['pages.communication.toast_hooks_path_root', 'hooks-path']],
    [
      'on with the gateway token',
      { gateway: { auth: { mode: 'token', token: 'same' } }, hooks: { enabled: true, token: 'same' } },
      ['pages.communication.toast_hooks_token_same', 'hooks-token'],
    ],
    ['the gateway in password mode', { gateway: { auth: { mode: 'password', token: 'same' } }, hooks: { enabled: true, token: 'same' } }, null],
  ])('%s', (_, config, expected) => {
    const problem = comm.saveProblem(config);
    if (expected === null) expect(problem).toBeNull();
    else expect([problem.key, problem.field, problem.tab]).toEqual([...expected, 'hooks']);
  });

  it('names the token field in the refusal', async () => {
    const { t } = await import('../../web/shell/i18n.js');
    const problem = comm.saveProblem({ hooks: { enabled: true } });
    expect(t(problem.key, problem.params)).toBe('启用 Webhook 时必须填写「Webhook Token」，未保存');
  });
});

it('a failed read shows the escaped error and nothing can be saved', async () => {
  window.__TAVLIN__.invoke.mockImplementation(async (cmd) => {
    if (cmd === 'read_openclaw_config') throw '配置 JSON 损坏且无备份: <bad>';
    throw `unexpected ${cmd}`;
  });
  const page = comm.render();
  document.body.appendChild(page);
  await vi.waitFor(() => expect(page.querySelector('.comm-load-failed')).not.toBeNull());
  expect(page.querySelector('.comm-load-failed').textContent).toBe('加载配置失败: 配置 JSON 损坏且无备份: <bad>');
  expect(page.querySelector('#btn-comm-save').disabled).toBe(true);
  page.querySelector('.tab[data-tab="hooks"]').click();
  expect(page.querySelector('.comm-load-failed')).not.toBeNull();
});
