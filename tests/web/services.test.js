// @vitest-environment jsdom
// The services page against a stubbed backend: the gateway card in each of its states, a service
// action's wait for the listing (success, time limit, cancel, failing command), the version bar's
// policy note around the minor-ahead boundary, the raw configuration editor's save with its
// automatic backup, container mode, the backup list and an upgrade run in the progress dialog.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { reduceMotion, trackSubscriptions, useChineseLocale } from './support/page-env.js';
import { versionInfo } from './support/version-info.js';

const LABEL = 'ai.openclaw.gateway';

const row = (over = {}) => ({
  label: LABEL,
  pid: null,
  running: false,
  description: 'OpenClaw Gateway',
  cli_installed: true,
  ownership: 'stopped',
  owned_by_current_instance: false,
  ...over,
});
const RUNNING = row({ running: true, pid: 4321, ownership: 'owned', owned_by_current_instance: true });
const STOPPED = row();

const CONFIG = { gateway: { port: 18789, auth: { token: 'tok' } }, tools: { profile: 'full' } };

let backend;
let t;
let toasts;
let observer;

// The toasts the page shows, as [kind, text], recorded as they appear (they fade after 3 s).
function recordToasts() {
  const seen = [];
  observer = new MutationObserver((mutations) => {
    for (const m of mutations) {
      for (const node of m.addedNodes) {
        if (node.classList?.contains('toast')) {
          const kind = [...node.classList].find((c) => c !== 'toast');
          seen.push([kind, node.querySelector('.toast-message').textContent]);
        }
      }
    }
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return seen;
}

async function loadPage(answers = {}) {
  vi.resetModules();
  backend = installFakeBackend({
    get_version_info: versionInfo(),
    get_services_status: [STOPPED],
    guardian_status: { backendManaged: true, paused: false, manualHold: false, giveUp: false, autoRestartCount: 0 },
    list_backups: [],
    read_openclaw_config: CONFIG,
    write_openclaw_config: null,
    create_backup: { name: 'openclaw-20260412-093005.json', size: 120 },
    ...answers,
  });
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  t = i18n.t;
  const services = await import('../../web/pages/services.js');
  const page = services.render();
  document.body.appendChild(page);
  await settle();
  return page;
}

// Lets every pending answer and timer of zero length run, with real or fake timers.
async function settle() {
  if (vi.isFakeTimers()) {
    await vi.advanceTimersByTimeAsync(0);
  } else {
    for (let i = 0; i < 6; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const tx = (key, params) => t(`pages.services.${key}`, params);
const $ = (selector) => document.querySelector(selector);
const actionsOf = (el) => [...el.querySelectorAll('[data-action]')].map((b) => b.dataset.action);
const click = (selector) => $(selector).dispatchEvent(new MouseEvent('click', { bubbles: true }));
const answerConfirm = async (yes) => {
  await settle();
  click(`.modal-overlay [data-action="${yes ? 'confirm' : 'cancel'}"]`);
  await settle();
};

beforeEach(() => {
  useChineseLocale();
  reduceMotion();
  toasts = recordToasts();
});

afterEach(() => {
  observer?.disconnect();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
  delete window.__openAIDrawerWithError;
  delete window.matchMedia;
});

// ---------------------------------------------------------------------------------------------

describe('the gateway card', () => {
  const GAVE_UP = { backendManaged: true, paused: false, manualHold: false, giveUp: true, autoRestartCount: 3 };
  it.each([
    {
      name: 'foreign: runs, owned by another panel',
      rows: [row({ running: true, pid: 99, ownership: 'foreign' })],
      dot: 'warning',
      desc: 'OpenClaw Gateway (PID: 99)',
      actions: ['claim-gateway', 'refresh-services'],
      note: 'gateway_external_detected',
    },
    {
      name: 'gave up: stopped after the guardian stopped restarting it',
      rows: [STOPPED],
      guardian: GAVE_UP,
      dot: 'stopped',
      desc: 'OpenClaw Gateway',
      actions: ['reset-guardian', 'start'],
      note: 'guardian_gave_up',
    },
    {
      name: 'program not installed',
      rows: [row({ cli_installed: false })],
      dot: 'stopped',
      descKey: 'cli_not_installed',
      actions: ['refresh-services'],
      note: 'install_cli_hint',
    },
    {
      name: 'running and ours',
      rows: [RUNNING],
      dot: 'running',
      desc: 'OpenClaw Gateway (PID: 4321)',
      actions: ['restart', 'stop'],
    },
    { name: 'stopped', rows: [STOPPED], dot: 'stopped', desc: 'OpenClaw Gateway', actions: ['start'] },
    {
      name: 'stopped, with the guardian status failing',
      rows: [STOPPED],
      guardian: () => {
        throw '未实现的命令: guardian_status';
      },
      dot: 'stopped',
      desc: 'OpenClaw Gateway',
      actions: ['start'],
    },
    {
      name: 'no gateway row',
      rows: [row({ label: 'ai.openclaw.node', description: 'OpenClaw Node Host' })],
      dot: 'stopped',
      descKey: 'gateway_not_installed',
      actions: ['install-gateway'],
    },
  ])('$name', async ({ rows, guardian, dot, desc, descKey, actions, note }) => {
    const answers = { get_services_status: rows };
    if (guardian) answers.guardian_status = guardian;
    await loadPage(answers);
    const card = $('#services-list .service-card');
    expect(card.querySelector('.status-dot').className).toBe(`status-dot ${dot}`);
    expect(card.querySelector('.service-card-name').textContent).toBe(LABEL);
    expect(card.querySelector('.service-card-desc').textContent).toBe(descKey ? tx(descKey) : desc);
    expect(actionsOf(card)).toEqual(actions);
    if (note) expect(card.querySelector('.service-card-note').textContent).toContain(tx(note));
    else expect(card.querySelector('.service-card-note')).toBeNull();
  });

  it('offers the restart of a gave-up gateway as the secondary button', async () => {
    await loadPage({ guardian_status: { giveUp: true } });
    expect($('[data-action="reset-guardian"]').className).toContain('btn-primary');
    expect($('[data-action="start"]').className).toContain('btn-secondary');
  });

  it('shows what the listing reports as text', async () => {
    await loadPage({ get_services_status: [row({ running: true, owned_by_current_instance: true, description: '<img src=x onerror="window.hit=1">' })] });
    expect($('.service-card-desc img')).toBeNull();
    expect($('.service-card-desc').textContent).toBe('<img src=x onerror="window.hit=1">');
  });

  it('says so in the error colour when the listing fails', async () => {
    await loadPage({
      get_services_status: () => {
        throw '列表失败 <b>';
      },
    });
    const failed = $('#services-list .services-load-failed');
    expect(failed.textContent).toBe(tx('load_services_failed', { error: '列表失败 <b>' }));
    expect(failed.querySelector('b')).toBeNull();
    // the rest of the page still loads
    expect($('#config-editor-section').hidden).toBe(false);
  });
});

// ---------------------------------------------------------------------------------------------

describe('a service action', () => {
  const RUNNING_77 = row({ running: true, pid: 77, ownership: 'owned', owned_by_current_instance: true });
  const START_FAILURE = 'Gateway 启动超时，请查看 /x/logs/gateway.err.log';
  const action = () => tx('action_start');

  it.each([
    {
      name: 'success once the listing shows it running',
      upAtPoll: 3,
      run: () => vi.advanceTimersByTimeAsync(1500 * 3),
      polls: 3,
      toast: () => ['success', tx('action_done', { label: LABEL, action: action(), pid: ' (PID: 77)' })],
    },
    {
      name: 'the time limit: polls until 30 s, gives up at the next round',
      run: async () => {
        await vi.advanceTimersByTimeAsync(30_000);
        expect(toasts.filter(([kind]) => kind === 'warning')).toEqual([]);
        await vi.advanceTimersByTimeAsync(1500);
      },
      polls: 20,
      toast: () => ['warning', tx('action_timeout', { action: action() })],
    },
    {
      name: 'cancel, offered after 5 s',
      run: async () => {
        await vi.advanceTimersByTimeAsync(4500);
        expect($('.service-action-cancel').hidden).toBe(true);
        await vi.advanceTimersByTimeAsync(1500);
        expect($('.service-action-cancel').hidden).toBe(false);
        expect($('.service-action-text').textContent).toBe(tx('action_in_progress_sec', { action: action(), seconds: 6 }));
        click('.service-action-cancel');
        await vi.advanceTimersByTimeAsync(30_000);
      },
      polls: 4,
      toast: () => ['info', tx('action_cancelled')],
    },
    {
      name: 'a failing command',
      startFails: true,
      run: () => vi.advanceTimersByTimeAsync(30_000),
      polls: 0,
      toast: () => ['error', tx('action_cmd_failed', { action: action(), error: START_FAILURE })],
    },
  ])('$name', async ({ upAtPoll, startFails, run, polls, toast }) => {
    vi.useFakeTimers();
    let started = false;
    let listings = 0;
    await loadPage({
      start_service: () => {
        if (startFails) throw START_FAILURE;
        started = true;
        return null;
      },
      // Stopped until the start was sent; then up from poll `upAtPoll` on.
      get_services_status: () => {
        if (!started) return [STOPPED];
        listings += 1;
        return upAtPoll && listings >= upAtPoll ? [RUNNING_77] : [STOPPED];
      },
    });
    click('[data-action="start"]');
    await settle();
    await run();

    expect(toasts).toContainEqual(toast());
    const card = $('#services-list .service-card');
    if (startFails) {
      // no polls, one fresh read of the status: the card's buttons are back, its dot says stopped
      expect(backend.count('get_services_status')).toBe(2);
      expect(actionsOf(card)).toEqual(['start']);
      expect(card.querySelector('[data-action="start"]').disabled).toBe(false);
      expect(card.querySelector('.status-dot').className).toBe('status-dot stopped');
      return;
    }
    // the action's polls, then one reload of the card
    expect(listings).toBe(polls + 1);
    expect(actionsOf(card)).toEqual(upAtPoll ? ['restart', 'stop'] : ['start']);
  });

  // The start's wait ran out while the gateway came up; a stop failed and it still runs.
  it.each([
    { kind: 'start', failure: START_FAILURE, before: STOPPED },
    { kind: 'stop', failure: 'Gateway 停止超时，请手动检查进程', before: RUNNING_77 },
  ])('after a failed $kind, shows the state the listing reports', async ({ kind, failure, before }) => {
    let acted = false;
    await loadPage({
      [`${kind}_service`]: () => {
        acted = true;
        throw failure;
      },
      get_services_status: () => [acted ? RUNNING_77 : before],
    });
    await vi.waitFor(() => expect($(`#services-list [data-action="${kind}"]`)).not.toBeNull());
    click(`#services-list [data-action="${kind}"]`);
    await vi.waitFor(() => expect(backend.count('get_services_status')).toBe(2));
    const card = $('#services-list .service-card');
    await vi.waitFor(() => expect(actionsOf(card)).toEqual(['restart', 'stop']));
    expect(card.querySelector('.status-dot').className).not.toBe('status-dot stopped');
    expect(toasts).toContainEqual(['error', tx('action_cmd_failed', { action: tx(`action_${kind}`), error: failure })]);
  });

  it('shows the spinner and the action while it waits, and marks a stop as the user’s', async () => {
    vi.useFakeTimers();
    await loadPage({ get_services_status: [RUNNING], stop_service: null });
    const appState = await import('../../web/shell/app-state.js');
    click('[data-action="stop"]');
    await settle();
    expect(appState.isUserStopped()).toBe(true);
    expect($('.service-card .status-dot').className).toBe('status-dot loading');
    expect($('.service-card .service-spinner')).not.toBeNull();
    expect($('.service-action-text').textContent).toBe(tx('action_in_progress', { action: tx('action_stop') }));
    backend.set('get_services_status', [STOPPED]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(toasts).toContainEqual(['success', tx('action_done', { label: LABEL, action: tx('action_stop'), pid: '' })]);
    expect(backend.calls.find((c) => c.cmd === 'stop_service').args).toEqual({ label: LABEL });
  });
});

// ---------------------------------------------------------------------------------------------

describe('the version bar', () => {
  const ahead = (current, recommended) =>
    versionInfo({ current, recommended, is_recommended: false, ahead_of_recommended: true, source: 'chinese' });

  it.each([
    ['two patch levels ahead', ahead('2026.4.14', '2026.4.12'), 'policy_minor_ahead'],
    ['three patch levels ahead', ahead('2026.4.15', '2026.4.12'), 'policy_major_ahead'],
    ['edition suffixes and a leading v ignored', ahead('v2026.4.14-zh.2', '2026.4.12-zh.1'), 'policy_minor_ahead'],
    ['a newer minor version', ahead('2026.5.1', '2026.4.12'), 'policy_major_ahead'],
    ['on the recommended version', versionInfo(), 'policy_default'],
  ])('%s: %s', async (_, info, key) => {
    await loadPage({ get_version_info: info });
    expect($('.services-policy').textContent).toBe(tx(key, { current: info.current, recommended: info.recommended }));
    const upgrade = $('#version-bar [data-action="upgrade"]');
    if (info.ahead_of_recommended) expect(upgrade.textContent).toBe(tx('rollback_to_recommended'));
    else expect(upgrade).toBeNull();
  });

  it.each([
    ['behind the recommended one', versionInfo({ current: '2026.4.9', is_recommended: false }), 'recommended_stable', 'switch_to_recommended'],
    ['nothing installed', versionInfo({ current: null, is_recommended: false, update_available: true }), 'recommended_stable', null],
    ['no recommendation', versionInfo({ source: 'unknown', recommended: null, is_recommended: false }), 'no_recommended', null],
  ])('%s', async (_, info, lineKey, upgradeKey) => {
    await loadPage({ get_version_info: info });
    expect($('.services-version-value').textContent).toBe(info.current ?? tx('not_installed'));
    expect($('.services-version-line').textContent).toBe(tx(lineKey, { recommended: info.recommended }));
    expect($('#version-bar [data-action="upgrade"]')?.textContent ?? null).toBe(upgradeKey && tx(upgradeKey));
  });

  it('says so when the version information cannot be had', async () => {
    await loadPage({
      get_version_info: () => {
        throw 'x';
      },
    });
    expect($('#version-bar').textContent).toBe(tx('version_load_failed'));
  });
});

// ---------------------------------------------------------------------------------------------

describe('the configuration editor', () => {
  const area = () => $('#config-editor-area');
  const status = () => $('#config-editor-status').textContent;
  const saveButtons = () => [$('[data-action="save-config"]'), $('[data-action="save-config-only"]')];
  const type = (text) => {
    area().value = text;
    area().dispatchEvent(new Event('input'));
  };
  const writes = () => backend.calls.filter((c) => c.cmd === 'write_openclaw_config').map((c) => c.args.config);

  it('loads the file pretty-printed and tells unsaved changes from none', async () => {
    await loadPage();
    const text = JSON.stringify(CONFIG, null, 2);
    expect(area().value).toBe(text);
    expect(area().disabled).toBe(false);
    expect(status()).toBe(tx('config_loaded', { size: (text.length / 1024).toFixed(1) }));
    expect(saveButtons().map((b) => b.disabled)).toEqual([true, true]);

    type(text.replace('"full"', '"minimal"'));
    expect(status()).toBe(tx('config_unsaved'));
    expect(saveButtons().map((b) => b.disabled)).toEqual([false, false]);
    type(text);
    expect(status()).toBe(tx('config_no_change'));
    expect(saveButtons().map((b) => b.disabled)).toEqual([true, true]);
  });

  it.each([
    ['a missing value', '{"gateway": }'],
    ['a trailing comma', '{"a": 1,}'],
    ['markup in the text', '<img src=x onerror="window.hit=1">'],
  ])('refuses %s: the parser’s message without its position, and nothing saved', async (_, text) => {
    await loadPage();
    type(text);
    let parserMessage = '';
    try {
      JSON.parse(text);
    } catch (err) {
      parserMessage = err.message;
    }
    expect(status()).toMatch(/^JSON 语法错误: /);
    expect(parserMessage.startsWith(status().slice('JSON 语法错误: '.length))).toBe(true);
    expect(status()).not.toMatch(/ at (position|line)/);
    expect($('#config-editor-status img')).toBeNull();
    expect(saveButtons().map((b) => b.disabled)).toEqual([true, true]);
    // a click on a disabled button does nothing
    click('[data-action="save-config-only"]');
    await settle();
    expect(backend.count('create_backup')).toBe(0);
    expect(writes()).toEqual([]);
  });

  it.each([
    { name: 'backup made, then saved', backup: 'ok', confirm: null, written: true },
    { name: 'backup failed, the user goes on', backup: 'fails', confirm: true, written: true },
    { name: 'backup failed, the user stops', backup: 'fails', confirm: false, written: false },
  ])('$name', async ({ backup, confirm, written }) => {
    await loadPage({
      create_backup: () => {
        if (backup === 'fails') throw '备份失败: No space left on device';
        return { name: 'openclaw-20260412-093005.json', size: 120 };
      },
    });
    const edited = { ...CONFIG, tools: { profile: 'minimal' } };
    type(JSON.stringify(edited, null, 2));
    click('[data-action="save-config-only"]');
    await settle();
    if (confirm !== null) {
      expect($('.modal-overlay .modal-message').textContent).toBe(
        tx('auto_backup_failed_confirm', { error: '备份失败: No space left on device' }),
      );
      await answerConfirm(confirm);
    }
    expect(backend.count('create_backup')).toBe(1);
    expect(writes()).toEqual(written ? [edited] : []);
    if (written) {
      expect(toasts).toContainEqual(['success', tx('config_saved')]);
      expect(status()).toBe(tx('config_saved_label'));
      expect(saveButtons().map((b) => b.disabled)).toEqual([true, true]);
    } else {
      expect(status()).toBe(tx('config_unsaved'));
      expect(saveButtons().map((b) => b.disabled)).toEqual([false, false]);
    }
    expect(backend.count('restart_gateway')).toBe(0);
  });

  it('saves and restarts, then reloads the card and the backup list', async () => {
    await loadPage({ restart_gateway: 'Gateway 已重载', list_backups: [] });
    type('{"gateway": {"port": 18790}}');
    const listsBefore = backend.count('list_backups');
    const cardsBefore = backend.count('get_services_status');
    click('[data-action="save-config"]');
    await settle();
    expect(writes()).toEqual([{ gateway: { port: 18790 } }]);
    expect(backend.count('restart_gateway')).toBe(1);
    expect(toasts).toEqual(
      expect.arrayContaining([
        ['success', tx('config_saved_restarting')],
        ['success', tx('gateway_restarted')],
      ]),
    );
    expect(backend.count('list_backups')).toBe(listsBefore + 1);
    expect(backend.count('get_services_status')).toBeGreaterThan(cardsBefore);
  });

  it('reports a failed write in a toast and the status line, and keeps the text to save again', async () => {
    await loadPage({
      write_openclaw_config: () => {
        throw '写入失败: Permission denied (os error 13)';
      },
    });
    type('{"a": 1}');
    click('[data-action="save-config-only"]');
    await settle();
    const message = tx('config_save_failed', { error: '写入失败: Permission denied (os error 13)' });
    expect(toasts).toContainEqual(['error', message]);
    expect(status()).toBe(message);
    expect(area().value).toBe('{"a": 1}');
    expect(saveButtons().map((b) => b.disabled)).toEqual([false, false]);
  });

  it('stays hidden when the file cannot be read', async () => {
    await loadPage({
      read_openclaw_config: () => {
        throw '读取配置失败: No such file or directory (os error 2)';
      },
    });
    expect($('#config-editor-section').hidden).toBe(true);
  });
});

// ---------------------------------------------------------------------------------------------

describe('container mode', () => {
  it('is not offered before OpenClaw 2026.3.24', async () => {
    await loadPage({ get_version_info: versionInfo({ current: '2026.3.23' }) });
    expect($('#container-mode-section').innerHTML).toBe('');
  });

  it.each([
    {
      name: 'switching on writes the file read afresh with container set',
      readFails: false,
      written: [{ ...CONFIG, extra: 'from another writer', container: true }],
      checked: true,
      toast: () => ['success', tx('container_toggle_toast', { action: tx('container_action_enabled') })],
    },
    {
      name: 'a file that cannot be read is not written, and the switch goes back',
      readFails: true,
      written: [],
      checked: false,
      toast: () => ['error', tx('config_save_failed', { error: '读取配置失败: Permission denied (os error 13)' })],
    },
  ])('$name', async ({ readFails, written, checked, toast }) => {
    await loadPage();
    const box = $('#container-mode-toggle');
    expect(box.checked).toBe(false);
    expect($('#container-mode-label').textContent).toBe(tx('container_disabled'));

    backend.set('read_openclaw_config', () => {
      if (readFails) throw '读取配置失败: Permission denied (os error 13)';
      return { ...CONFIG, extra: 'from another writer' };
    });
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();

    expect(backend.calls.filter((c) => c.cmd === 'write_openclaw_config').map((c) => c.args.config)).toEqual(written);
    expect(box.checked).toBe(checked);
    expect($('#container-mode-label').textContent).toBe(tx(checked ? 'container_enabled' : 'container_disabled'));
    expect(toasts).toContainEqual(toast());
  });

  it('switching off removes the key', async () => {
    await loadPage({ read_openclaw_config: { ...CONFIG, container: true } });
    const box = $('#container-mode-toggle');
    expect(box.checked).toBe(true);
    box.checked = false;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(backend.calls.filter((c) => c.cmd === 'write_openclaw_config').map((c) => c.args.config)).toEqual([CONFIG]);
  });
});

// ---------------------------------------------------------------------------------------------

describe('the backup list', () => {
  const BACKUPS = [
    { name: 'openclaw-20260412-093005.json', size: 2150, created_at: 1776000000 },
    { name: '<b>odd</b>.json', size: 10, created_at: 0 },
  ];

  it('lists the backups as text, with a dash for an unknown date', async () => {
    await loadPage({ list_backups: BACKUPS });
    const cards = [...document.querySelectorAll('#backup-list .backup-card')];
    expect(cards.map((c) => c.querySelector('.backup-card-name').textContent)).toEqual(BACKUPS.map((b) => b.name));
    expect(cards[0].querySelector('.backup-card-meta').textContent).toMatch(/ · 2\.1 KB$/);
    expect(cards[1].querySelector('.backup-card-meta').textContent).toBe('— · 0.0 KB');
    expect($('#backup-list b')).toBeNull();
    expect(cards[1].querySelector('[data-action="delete-backup"]').dataset.name).toBe('<b>odd</b>.json');
  });

  it('restores after a yes, then shows the list and the file afresh', async () => {
    await loadPage({ list_backups: BACKUPS, restore_backup: null });
    const restored = { restored: true };
    backend.set('read_openclaw_config', restored);
    click('[data-action="restore-backup"]');
    await answerConfirm(true);
    expect(backend.calls.find((c) => c.cmd === 'restore_backup').args).toEqual({ name: BACKUPS[0].name });
    expect(toasts).toContainEqual(['success', tx('backup_restored')]);
    expect(backend.count('list_backups')).toBe(2);
    expect($('#config-editor-area').value).toBe(JSON.stringify(restored, null, 2));
  });

  it('deletes nothing after a no', async () => {
    await loadPage({ list_backups: BACKUPS, delete_backup: null });
    click('[data-action="delete-backup"]');
    expect($('.modal-overlay .modal-message').textContent).toBe(tx('backup_delete_confirm', { name: BACKUPS[0].name }));
    await answerConfirm(false);
    expect(backend.count('delete_backup')).toBe(0);
  });

  it('says so when the list cannot be read', async () => {
    await loadPage({
      list_backups: () => {
        throw '读取备份目录失败: Permission denied';
      },
    });
    expect($('#backup-list').textContent).toBe(tx('backup_load_failed', { error: '读取备份目录失败: Permission denied' }));
  });
});

// ---------------------------------------------------------------------------------------------

describe('an upgrade to the recommended version', () => {
  const BEHIND = versionInfo({ current: '2026.4.9', is_recommended: false, source: 'official' });

  async function startUpgrade() {
    await loadPage({ get_version_info: BEHIND, upgrade_openclaw: '任务已启动' });
    const active = trackSubscriptions();
    click('#version-bar [data-action="upgrade"]');
    await settle();
    expect($('.modal-overlay .modal-message').textContent).toBe(
      tx('upgrade_confirm', { source: tx('official_edition'), version: '（2026.4.12）' }),
    );
    await answerConfirm(true);
    expect(backend.calls.find((c) => c.cmd === 'upgrade_openclaw').args).toEqual({
      source: 'official',
      version: '2026.4.12',
      method: 'auto',
    });
    expect([...active].sort()).toEqual(['upgrade-done', 'upgrade-error', 'upgrade-log', 'upgrade-progress']);
    return active;
  }

  it('follows the job to its end and shows the version afresh', async () => {
    const active = await startUpgrade();
    const appState = await import('../../web/shell/app-state.js');
    expect(appState.isUpgrading()).toBe(true);
    backend.emit('upgrade-log', 'npm install ...');
    backend.emit('upgrade-progress', 80);
    backend.set('get_version_info', versionInfo());
    backend.emit('upgrade-done', '已切换到 2026.4.12');
    await settle();
    expect([...document.querySelectorAll('.upgrade-log-line')].map((l) => l.textContent)).toEqual([
      tx('upgrade_bg_started'),
      'npm install ...',
    ]);
    expect(active.size).toBe(0);
    expect(appState.isUpgrading()).toBe(false);
    expect($('.services-version-value').textContent).toBe('2026.4.12');
  });

  it('diagnoses a failure and hands it to the assistant', async () => {
    window.__openAIDrawerWithError = vi.fn();
    const active = await startUpgrade();
    backend.emit('upgrade-log', 'npm error code EACCES');
    backend.emit('upgrade-error', '升级失败: <exit 243>');
    await settle();
    expect(active.size).toBe(0);
    expect($('.upgrade-log-box').textContent).toContain('升级失败: <exit 243>');
    expect(window.__openAIDrawerWithError).toHaveBeenCalledWith(
      expect.objectContaining({ scene: tx('scene_upgrade'), error: expect.stringContaining('npm error code EACCES') }),
    );
  });
});
