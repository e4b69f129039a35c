// @vitest-environment jsdom
// Toasts: icons per kind, plain-text messages, stacking and their life time.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from '../../web/shell/toast.js';

const toasts = () => [...document.querySelectorAll('.toast-container > .toast')];

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('dir');
});

afterEach(() => {
  vi.runOnlyPendingTimers();
  vi.useRealTimers();
});

describe('toast', () => {
  it.each([
    ['success', 'success', '✓'],
    ['error', 'error', '✕'],
    ['warning', 'warning', '!'],
    ['info', 'info', 'i'],
    [undefined, 'info', 'i'],
    ['custom', 'custom', 'i'],
  ])('kind %s gets class %s and icon %s', (kind, cls, icon) => {
    toast('hello', kind);
    const [el] = toasts();
    expect(el.classList.contains('toast')).toBe(true);
    expect(el.classList.contains(cls)).toBe(true);
    expect(el.querySelector('.toast-icon').textContent).toBe(icon);
  });

  it('shows the message as plain text, never as markup', () => {
    toast('<img src="x" onerror="alert(1)"> & <b>bold</b>', 'error');
    const [el] = toasts();
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.querySelector('.toast-message').textContent).toBe('<img src="x" onerror="alert(1)"> & <b>bold</b>');
  });

  it('a warning without options fades after 3 s and is gone at 3.2 s', () => {
    toast('careful', 'warning');
    const [el] = toasts();
    vi.advanceTimersByTime(2999);
    expect(el.style.opacity).toBe('');
    vi.advanceTimersByTime(1);
    expect(el.style.opacity).toBe('0');
    expect(el.style.transform).toBe('translateX(16px) scale(0.96)');
    expect(el.isConnected).toBe(true);
    vi.advanceTimersByTime(199);
    expect(el.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(el.isConnected).toBe(false);
  });

  it('honours a longer duration, and 0 means the default', () => {
    toast('long', 'error', { duration: 8000 });
    toast('default', 'info', { duration: 0 });
    const [long, short] = toasts();
    vi.advanceTimersByTime(3200);
    expect(short.isConnected).toBe(false);
    expect(long.style.opacity).toBe('');
    vi.advanceTimersByTime(4799);
    expect(long.style.opacity).toBe('');
    vi.advanceTimersByTime(1);
    expect(long.style.opacity).toBe('0');
    vi.advanceTimersByTime(200);
    expect(long.isConnected).toBe(false);
  });

  it('stacks toasts in one container, in the order shown, each on its own timer', () => {
    toast('first');
    vi.advanceTimersByTime(1000);
    toast('second', 'success');
    toast('third', 'error', { duration: 10_000 });
    expect(document.querySelectorAll('.toast-container')).toHaveLength(1);
    expect(toasts().map((el) => el.querySelector('.toast-message').textContent)).toEqual(['first', 'second', 'third']);

    vi.advanceTimersByTime(2200);
    expect(toasts().map((el) => el.textContent)).toEqual(['✓second', '✕third']);
    vi.advanceTimersByTime(1000);
    expect(toasts()).toHaveLength(1);
  });

  it('places an action element after the text', () => {
    const action = document.createElement('button');
    action.textContent = 'Undo';
    toast('deleted', 'info', { action });
    const [el] = toasts();
    expect([...el.children].map((c) => c.className || c.tagName)).toEqual(['toast-icon', 'toast-message', 'BUTTON']);
    expect(el.lastElementChild).toBe(action);
  });

  it('creates the container again when the body was replaced', () => {
    toast('one');
    document.body.innerHTML = '';
    toast('two');
    expect(document.querySelectorAll('.toast-container')).toHaveLength(1);
    expect(toasts()).toHaveLength(1);
  });

  it('leaves towards the left in a right-to-left layout', () => {
    document.documentElement.setAttribute('dir', 'rtl');
    toast('مرحبا');
    vi.advanceTimersByTime(3000);
    expect(toasts()[0].style.transform).toBe('translateX(-16px) scale(0.96)');
  });
});
