// @vitest-environment jsdom
// The shell's dialogs: confirmation, form, content dialog, the progress dialog with its task bar,
// and the common closing routine.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../../web/shell/i18n.js';
import {
  closeModal,
  showConfirm,
  showContentModal,
  showModal,
  showUpgradeModal,
} from '../../web/shell/modal.js';

const overlays = () => [...document.querySelectorAll('.modal-overlay')];
const overlay = () => document.querySelector('.modal-overlay');
const button = (action, root = overlay()) => root.querySelector(`[data-action="${action}"]`);
const taskBar = () => document.querySelector('.upgrade-task-bar');

function key(target, name, init = {}) {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

function clickBackdrop(el = overlay()) {
  el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
}

function preferReducedMotion(on) {
  window.matchMedia = vi.fn((query) => ({
    matches: on && query.includes('prefers-reduced-motion: reduce'),
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }));
}

// Settles a promise without advancing the clock; 'pending' when it has not settled.
async function stateOf(promise) {
  const marker = Symbol('pending');
  const value = await Promise.race([promise, Promise.resolve(marker)]);
  return value === marker ? 'pending' : value;
}

beforeAll(async () => {
  localStorage.setItem('tavlin-community-locale', 'zh-CN');
  await initI18n();
});

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
  window.location.hash = '';
  sessionStorage.clear();
  preferReducedMotion(false);
});

afterEach(() => {
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.matchMedia;
});

describe('closeModal', () => {
  function openBare() {
    const el = document.createElement('div');
    el.className = 'modal-overlay';
    el.innerHTML = '<div class="modal"><button>a</button><button>b</button></div>';
    document.body.appendChild(el);
    return el;
  }

  it('marks the dialog closing, waits for the exit animation (at most 220 ms), then calls back once', () => {
    const el = openBare();
    el.querySelector('button').focus();
    const done = vi.fn();
    expect(closeModal(el, done)).toBe(true);
    expect(el.getAttribute('aria-hidden')).toBe('true');
    expect([...el.querySelectorAll('button')].every((b) => b.disabled)).toBe(true);
    expect(el.contains(document.activeElement)).toBe(false);
    expect(el.classList.contains('closing')).toBe(true);
    expect(el.querySelector('.modal').classList.contains('closing')).toBe(true);

    expect(closeModal(el, done)).toBe(false);
    vi.advanceTimersByTime(219);
    expect(el.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(el.isConnected).toBe(false);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('finishes at the first animationend of the dialog, and not again at the time-out', () => {
    const el = openBare();
    const done = vi.fn();
    closeModal(el, done);
    el.querySelector('.modal').dispatchEvent(new Event('animationend', { bubbles: true }));
    expect(el.isConnected).toBe(false);
    vi.advanceTimersByTime(500);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('ignores animations of elements inside the dialog body', () => {
    const el = openBare();
    closeModal(el);
    el.querySelector('button').dispatchEvent(new Event('animationend', { bubbles: true }));
    expect(el.isConnected).toBe(true);
  });

  it('removes the dialog at once when reduced motion is preferred', () => {
    preferReducedMotion(true);
    const el = openBare();
    const done = vi.fn();
    closeModal(el, done);
    expect(el.isConnected).toBe(false);
    expect(el.classList.contains('closing')).toBe(false);
    expect(done).toHaveBeenCalledTimes(1);
  });
});

describe('showConfirm', () => {
  it('shows the escaped message under the confirm title, with the confirm button focused', () => {
    showConfirm('删除 <b>"a" & b</b>?\n第二行');
    const el = overlay();
    expect(el.querySelector('.modal-title').textContent).toBe('确认操作');
    expect(el.querySelector('.modal-message').textContent).toBe('删除 <b>"a" & b</b>?\n第二行');
    expect(el.querySelector('.modal-message b')).toBeNull();
    expect(button('cancel').textContent).toBe('取消');
    expect(button('confirm').textContent).toBe('确定');
    expect(button('confirm').className).toBe('btn btn-danger btn-sm');
    expect(document.activeElement).toBe(button('confirm'));
    expect(el.querySelector('.modal').style.maxWidth).toBe('400px');
  });

  it.each([
    ['the confirm button', () => button('confirm').click(), true],
    ['Enter', () => key(button('cancel'), 'Enter'), true],
    ['the cancel button', () => button('cancel').click(), false],
    ['Escape', () => key(button('confirm'), 'Escape'), false],
    ['a click on the backdrop', () => clickBackdrop(), false],
  ])('%s settles it with %s once the dialog is gone', async (_, act, expected) => {
    const answer = showConfirm('sure?');
    act();
    expect(await stateOf(answer)).toBe('pending');
    expect(overlays()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(220);
    expect(overlays()).toHaveLength(0);
    expect(await answer).toBe(expected);
  });

  it('suppresses the default action of Enter', () => {
    showConfirm('sure?');
    expect(key(button('confirm'), 'Enter').defaultPrevented).toBe(true);
  });

  describe('cautious', () => {
    it('gives Cancel the focus', () => {
      showConfirm('rm -rf ~/x?', { cautious: true });
      expect(document.activeElement).toBe(button('cancel'));
    });

    it.each([
      ['Enter on the focused Cancel', () => key(button('cancel'), 'Enter'), false],
      ['the confirm button', () => button('confirm').click(), true],
      ['Escape', () => key(button('cancel'), 'Escape'), false],
    ])('%s settles it', async (_, act, expected) => {
      const answer = showConfirm('rm -rf ~/x?', { cautious: true });
      act();
      await vi.advanceTimersByTimeAsync(220);
      expect(overlays()).toHaveLength(0);
      expect(await answer).toBe(expected);
    });

    it('never confirms on Enter, not even on the focused confirm button', async () => {
      const answer = showConfirm('rm -rf ~/x?', { cautious: true });
      button('confirm').focus();
      expect(key(button('confirm'), 'Enter').defaultPrevented).toBe(true);
      key(overlay().querySelector('.modal-message'), 'Enter');
      await vi.advanceTimersByTimeAsync(300);
      expect(overlays()).toHaveLength(1);
      expect(await stateOf(answer)).toBe('pending');
      button('confirm').click();
      await vi.advanceTimersByTimeAsync(220);
      expect(await answer).toBe(true);
    });
  });

  it('does not close when a press inside the dialog ends on the backdrop', async () => {
    const answer = showConfirm('sure?');
    overlay().querySelector('.modal-message').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    overlay().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(300);
    expect(overlays()).toHaveLength(1);
    expect(await stateOf(answer)).toBe('pending');
  });

  it('ignores a second answer while closing', async () => {
    const answer = showConfirm('sure?');
    button('cancel').click();
    key(overlay(), 'Enter');
    await vi.advanceTimersByTimeAsync(220);
    expect(await answer).toBe(false);
  });

  it('settles without waiting when reduced motion is preferred', async () => {
    preferReducedMotion(true);
    const answer = showConfirm('sure?');
    button('confirm').click();
    expect(overlays()).toHaveLength(0);
    expect(await stateOf(answer)).toBe(true);
  });
});

describe('showModal', () => {
  const fields = [
    { name: 'name', label: '<b>名称</b>', value: 'a"b<c>&d', placeholder: '例:"x"', hint: '最多 40 字' },
    { name: 'path', label: '路径', value: '/fixed', readonly: true },
    { name: 'on', label: '启用', type: 'checkbox', value: 1 },
    {
      name: 'mode',
      label: '模式',
      type: 'select',
      value: 'b',
      options: [
        { value: 'a', label: 'A' },
        { value: 'b', label: 'B' },
      ],
    },
  ];

  it('builds one form group per field with escaped values and markup labels', () => {
    showModal('<i>新建</i>', fields, () => {});
    const el = overlay();
    expect(el.querySelector('.modal-title i').textContent).toBe('新建');
    const groups = el.querySelectorAll('.form-group');
    expect(groups).toHaveLength(4);

    const text = groups[0].querySelector('input.form-input');
    expect(text.value).toBe('a"b<c>&d');
    expect(text.placeholder).toBe('例:"x"');
    expect(groups[0].querySelector('label b').textContent).toBe('名称');
    expect(groups[0].querySelector('.form-hint').textContent).toBe('最多 40 字');

    const readonly = groups[1].querySelector('input');
    expect(readonly.readOnly).toBe(true);
    expect(readonly.style.opacity).toBe('0.6');
    expect(readonly.style.cursor).toBe('not-allowed');
    expect(groups[2].querySelector('input[type="checkbox"]').checked).toBe(true);
    expect(groups[3].querySelector('select.form-input').value).toBe('b');
    expect(groups[1].querySelector('.form-hint')).toBeNull();

    expect(document.activeElement).toBe(text);
    expect(button('cancel').className).toBe('btn btn-secondary btn-sm');
    expect(button('confirm').className).toBe('btn btn-primary btn-sm');
  });

  it('passes the values to onConfirm after the dialog is gone, and only once', async () => {
    const onConfirm = vi.fn(() => expect(overlays()).toHaveLength(0));
    showModal('t', fields, onConfirm);
    const el = overlay();
    el.querySelector('[name="name"]').value = '';
    el.querySelector('[name="on"]').checked = false;
    el.querySelector('[name="mode"]').value = 'a';

    button('confirm').click();
    button('confirm').click();
    key(el.querySelector('[name="name"]'), 'Enter');
    expect(onConfirm).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(220);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onConfirm).toHaveBeenCalledWith({ name: '', path: '/fixed', on: false, mode: 'a' });
  });

  it('confirms with Enter from any field', async () => {
    const onConfirm = vi.fn();
    showModal('t', fields, onConfirm);
    key(overlay().querySelector('[name="mode"]'), 'Enter');
    await vi.advanceTimersByTimeAsync(220);
    expect(onConfirm).toHaveBeenCalledWith({ name: 'a"b<c>&d', path: '/fixed', on: true, mode: 'b' });
  });

  it('leaves Enter alone while an input method is composing', () => {
    const onConfirm = vi.fn();
    showModal('t', fields, onConfirm);
    const ev = key(overlay().querySelector('[name="name"]'), 'Enter', { isComposing: true });
    expect(ev.defaultPrevented).toBe(false);
    vi.advanceTimersByTime(300);
    expect(overlays()).toHaveLength(1);
  });

  it.each([
    ['cancel', () => button('cancel').click()],
    ['Escape', () => key(overlay().querySelector('input'), 'Escape')],
    ['backdrop', () => clickBackdrop()],
  ])('%s closes without calling onConfirm', async (_, act) => {
    const onConfirm = vi.fn();
    showModal('t', fields, onConfirm);
    act();
    await vi.advanceTimersByTimeAsync(300);
    expect(overlays()).toHaveLength(0);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('with no fields shows only the buttons and confirms with an empty object', async () => {
    const onConfirm = vi.fn();
    showModal('空', [], onConfirm);
    expect(overlay().querySelectorAll('.form-group')).toHaveLength(0);
    expect(document.activeElement).toBe(button('confirm'));
    key(overlay(), 'Enter');
    await vi.advanceTimersByTimeAsync(220);
    expect(onConfirm).toHaveBeenCalledWith({});
  });

  it('logs a failing onConfirm instead of throwing from the timer', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    showModal('t', [], () => {
      throw new Error('boom');
    });
    button('confirm').click();
    await vi.advanceTimersByTimeAsync(220);
    expect(error).toHaveBeenCalledWith('[modal] 回调出错:', expect.any(Error));
  });
});

describe('showContentModal', () => {
  it('shows the content with a cancel button followed by the given buttons, and returns the overlay', () => {
    const el = showContentModal(
      '详情',
      '<p>text</p><textarea id="note"></textarea>',
      [{ label: '<b>保存</b>', id: 'btn-save' }, { label: '删除', className: 'btn btn-danger btn-sm' }],
      720,
    );
    expect(el).toBe(overlay());
    expect(el.querySelector('.modal-content-body p').textContent).toBe('text');
    expect(el.querySelector('.modal').style.maxWidth).toBe('720px');
    const buttons = [...el.querySelectorAll('.modal-actions button')];
    expect(buttons.map((b) => [b.textContent, b.className, b.id])).toEqual([
      ['取消', 'btn btn-secondary btn-sm', ''],
      ['保存', 'btn btn-primary btn-sm', 'btn-save'],
      ['删除', 'btn btn-danger btn-sm', ''],
    ]);
    expect(document.activeElement).toBe(el.querySelector('#note'));
  });

  it('defaults to 480 px', () => {
    const el = showContentModal('t', '<p>x</p>');
    expect(el.querySelector('.modal').style.maxWidth).toBe('480px');
    expect(el.querySelectorAll('.modal-actions button')).toHaveLength(1);
  });

  it('close() closes it and calls back after removal', async () => {
    const el = showContentModal('t', '<p>x</p>');
    const done = vi.fn(() => expect(el.isConnected).toBe(false));
    expect(el.close(done)).toBe(true);
    expect(el.close(done)).toBe(false);
    await vi.advanceTimersByTimeAsync(220);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['cancel', (el) => button('cancel', el).click()],
    ['Escape', (el) => key(el.querySelector('.modal'), 'Escape')],
    ['backdrop', (el) => clickBackdrop(el)],
  ])('%s closes it', async (_, act) => {
    const el = showContentModal('t', '<p>x</p>');
    act(el);
    await vi.advanceTimersByTimeAsync(220);
    expect(el.isConnected).toBe(false);
  });
});

describe('showUpgradeModal', () => {
  const progressText = () => document.querySelector('.upgrade-progress-text').textContent;
  const fill = () => document.querySelector('.upgrade-progress-fill');
  const logLines = () => [...document.querySelectorAll('.upgrade-log-box > *')];

  it('opens with the default title, an empty bar and the preparing text', () => {
    showUpgradeModal();
    expect(overlay().querySelector('.modal-title').textContent).toBe('升级 OpenClaw');
    expect(overlay().querySelector('.modal').style.maxWidth).toBe('520px');
    expect(fill().style.width).toBe('0%');
    expect(progressText()).toBe('准备中...');
    expect(button('close').textContent).toBe('关闭');
  });

  it.each([
    [0, '准备中...'],
    [29, '准备中...'],
    [30, '正在下载依赖...'],
    [74, '正在下载依赖...'],
    [75, '正在安装...'],
    [99, '正在安装...'],
    [100, '完成'],
    [120, '完成'],
  ])('progress %i shows "%s"', (pct, text) => {
    showUpgradeModal('安装').setProgress(pct);
    expect(progressText()).toBe(text);
    expect(fill().style.width).toBe(`${Math.min(pct, 100)}%`);
  });

  it('takes the stage texts a run brings, as text, and its own for the ones left out', () => {
    const stageTexts = { preparing: '停止 <a>', downloading: '移除', installing: '清理', done: '卸载完成' };
    const ctl = showUpgradeModal('卸载', { stageTexts });
    const seen = [progressText()];
    for (const pct of [29, 30, 75, 100]) {
      ctl.setProgress(pct);
      seen.push(progressText());
    }
    expect(seen).toEqual(['停止 <a>', '停止 <a>', '移除', '清理', '卸载完成']);
    expect(document.querySelector('.upgrade-progress-text').children).toHaveLength(0);

    document.body.innerHTML = '';
    const partial = showUpgradeModal('x', { stageTexts: { done: '好了' } });
    partial.setProgress(40);
    expect(progressText()).toBe('正在下载依赖...');
    partial.setProgress(100);
    expect(progressText()).toBe('好了');
  });

  it('keeps text lines as text, markup lines as markup, and returns them all joined', () => {
    const ctl = showUpgradeModal();
    ctl.appendLog('npm <install>');
    ctl.appendHtmlLog('<b class="ok">done</b>');
    expect(logLines().map((l) => l.textContent)).toEqual(['npm <install>', 'done']);
    expect(document.querySelector('.upgrade-log-box b.ok')).not.toBeNull();
    expect(ctl.getLogText()).toBe('npm <install>\n<b class="ok">done</b>');
  });

  it('setDone fills the bar in the done state and focuses the close button', () => {
    const ctl = showUpgradeModal();
    ctl.setProgress(40);
    ctl.setDone();
    expect(progressText()).toBe('升级完成');
    expect(fill().style.width).toBe('100%');
    expect(fill().classList.contains('done')).toBe(true);
    expect(document.activeElement).toBe(button('close'));
    ctl.setDone('安装完成');
    expect(progressText()).toBe('安装完成');
  });

  it('setError twice adds the help button once, first among the actions', () => {
    const ctl = showUpgradeModal();
    ctl.setError('网络错误');
    ctl.setError();
    const buttons = [...overlay().querySelectorAll('.modal-actions button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['让 AI 帮我解决', '关闭']);
    expect(buttons[0].className).toBe('btn btn-primary btn-sm');
    expect(progressText()).toBe('升级失败');
    expect(fill().classList.contains('error')).toBe(true);
    expect(document.activeElement).toBe(button('close'));
  });

  it('the help button hands the prompt with the error type and the log tail to onAskAIHelp', () => {
    const onAskAIHelp = vi.fn();
    const ctl = showUpgradeModal();
    ctl.appendLog('ignored because logText is given');
    const log = `${'x'.repeat(100)}${'y'.repeat(1500)}`;
    ctl.setError('EACCES: permission denied', { helpContext: 'permission', logText: log, onAskAIHelp });
    button('ask-ai').click();

    expect(onAskAIHelp).toHaveBeenCalledTimes(1);
    expect(onAskAIHelp.mock.calls[0][0]).toBe(
      [
        '我在安装/升级 OpenClaw 时遇到问题：',
        '',
        '错误信息：EACCES: permission denied',
        '',
        '错误类型：permission',
        '',
        '安装日志（最后部分）：',
        'y'.repeat(1500),
        '',
        '请帮我分析问题并给出解决步骤。',
      ].join('\n'),
    );
    expect(overlays()).toHaveLength(0);
    expect(taskBar()).toBeNull();
    expect(sessionStorage.getItem('assistant-auto-prompt')).toBeNull();
  });

  it('without a help handler the prompt goes to the doctor assistant page', () => {
    const ctl = showUpgradeModal();
    ctl.appendLog('line 1');
    ctl.appendLog('line 2');
    ctl.setError('失败了');
    button('ask-ai').click();
    const prompt = sessionStorage.getItem('assistant-auto-prompt');
    expect(prompt).toContain('错误信息：失败了');
    expect(prompt).not.toContain('错误类型');
    expect(prompt).toContain('安装日志（最后部分）：\nline 1\nline 2\n');
    expect(window.location.hash).toBe('#/assistant');
    expect(overlays()).toHaveLength(0);
  });

  it('still opens the assistant when per-window storage refuses the prompt', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const ctl = showUpgradeModal();
    ctl.setError('x');
    button('ask-ai').click();
    expect(window.location.hash).toBe('#/assistant');
  });

  it('closing during the job leaves a task bar whose details button restores the same dialog', () => {
    const ctl = showUpgradeModal();
    const onClose = vi.fn();
    ctl.onClose(onClose);
    ctl.appendLog('a');
    ctl.appendHtmlLog('<i>b</i>');
    ctl.setProgress(50);
    const dialog = overlay();
    button('close').click();

    expect(overlays()).toHaveLength(0);
    expect(taskBar().querySelector('.upgrade-task-bar-text').textContent).toBe('正在下载依赖...');
    ctl.appendLog('c');
    ctl.setProgress(80);
    expect(taskBar().querySelector('.upgrade-task-bar-text').textContent).toBe('正在安装...');

    const details = [...taskBar().querySelectorAll('button')].find((b) => b.textContent === '查看详情');
    details.click();
    expect(taskBar()).toBeNull();
    expect(overlay()).toBe(dialog);
    expect(logLines().map((l) => l.textContent)).toEqual(['a', 'b', 'c']);
    expect(progressText()).toBe('正在安装...');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Escape also minimises a running job', () => {
    showUpgradeModal();
    key(overlay().querySelector('.modal'), 'Escape');
    expect(overlays()).toHaveLength(0);
    expect(taskBar()).not.toBeNull();
  });

  it('the task bar × only removes the bar; the controller keeps working', () => {
    const ctl = showUpgradeModal();
    button('close').click();
    taskBar().querySelector('.upgrade-task-bar-close').click();
    expect(taskBar()).toBeNull();
    ctl.appendLog('later');
    ctl.setProgress(90);
    ctl.setDone();
    expect(ctl.getLogText()).toBe('later');
    expect(overlays()).toHaveLength(0);
    expect(taskBar()).toBeNull();
  });

  it('an error while minimised shows in the task bar; done while minimised removes it', () => {
    const ctl = showUpgradeModal();
    button('close').click();
    ctl.setError('下载失败');
    expect(taskBar().classList.contains('error')).toBe(true);
    expect(taskBar().querySelector('.upgrade-task-bar-text').textContent).toBe('下载失败');

    const other = showUpgradeModal();
    button('close', overlays().at(-1)).click();
    expect(document.querySelectorAll('.upgrade-task-bar')).toHaveLength(2);
    other.setDone();
    expect(document.querySelectorAll('.upgrade-task-bar')).toHaveLength(1);
    expect(overlays()).toHaveLength(0);
  });

  it('closing a finished job removes the dialog at once and runs the close callback once', () => {
    const ctl = showUpgradeModal();
    const onClose = vi.fn();
    ctl.onClose(onClose);
    ctl.setDone();
    button('close').click();
    expect(overlays()).toHaveLength(0);
    expect(taskBar()).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
    ctl.destroy();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('destroy removes dialog and task bar and runs the close callback', () => {
    const ctl = showUpgradeModal();
    const onClose = vi.fn();
    ctl.onClose(onClose);
    button('close').click();
    ctl.destroy();
    expect(overlays()).toHaveLength(0);
    expect(taskBar()).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
