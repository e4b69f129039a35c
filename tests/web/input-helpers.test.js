// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  bindCompositionTracking,
  bindMessageCopyButtons,
  createCompositionTracker,
  isComposingEvent,
  isSubmitEnter,
} from '../../web/shared/input-helpers.js';

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('isSubmitEnter', () => {
  it.each([
    ['Enter', { key: 'Enter' }, {}, true],
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, {}, true],
    ['Shift+Enter', { key: 'Enter', shiftKey: true }, {}, false],
    ['another key', { key: 'a' }, {}, false],
    ['Enter while the event composes', { key: 'Enter', isComposing: true }, {}, false],
    ['Enter whose native event composes', { key: 'Enter', nativeEvent: { isComposing: true } }, {}, false],
    ['Enter with key code 229', { key: 'Enter', keyCode: 229 }, {}, false],
    ['Enter with which 229', { key: 'Enter', which: 229 }, {}, false],
    ['Enter while the page flag is set', { key: 'Enter' }, { localIsComposing: true }, false],
  ])('%s → %s', (name, event, options, expected) => {
    expect(isSubmitEnter(event, options)).toBe(expected);
  });

  it('is false for a missing event', () => {
    expect(isSubmitEnter(undefined)).toBe(false);
    expect(isSubmitEnter(null, { localIsComposing: false })).toBe(false);
  });

  it('isComposingEvent honours the local flag even without an event', () => {
    expect(isComposingEvent(null, true)).toBe(true);
    expect(isComposingEvent(null, false)).toBe(false);
  });
});

describe('composition tracking on a message field', () => {
  // A field wired as the chat pages do it: Enter sends unless an input method is composing.
  function chatField() {
    const field = document.createElement('textarea');
    document.body.appendChild(field);
    const tracker = createCompositionTracker();
    const unbind = bindCompositionTracking(field, tracker);
    const sent = [];
    field.addEventListener('keydown', (event) => {
      if (isSubmitEnter(event, { localIsComposing: tracker.isActive() })) {
        event.preventDefault();
        sent.push(field.value);
      }
    });
    const press = (init = {}) => {
      const event = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...init });
      field.dispatchEvent(event);
      return event;
    };
    const compose = (type) => field.dispatchEvent(new CompositionEvent(type));
    return { field, tracker, unbind, sent, press, compose };
  }

  it('does not send while composing nor with the Enter that ends the composition', async () => {
    vi.useFakeTimers();
    const { field, sent, press, compose } = chatField();
    field.value = '你好';
    compose('compositionstart');
    press({ isComposing: true });
    press();
    compose('compositionend');
    press(); // the confirming Enter, delivered after compositionend in the same turn
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    const event = press();
    expect(sent).toEqual(['你好']);
    expect(event.defaultPrevented).toBe(true);
  });

  it('never sends on Shift+Enter', () => {
    const { sent, press } = chatField();
    const event = press({ shiftKey: true });
    expect(sent).toEqual([]);
    expect(event.defaultPrevented).toBe(false);
  });

  it('a new composition cancels the pending end', async () => {
    vi.useFakeTimers();
    const { tracker, compose } = chatField();
    compose('compositionstart');
    compose('compositionend');
    compose('compositionstart');
    await vi.advanceTimersByTimeAsync(10);
    expect(tracker.isActive()).toBe(true);
  });

  it('the clean-up removes the listeners and resets the tracker', () => {
    const { tracker, unbind, compose } = chatField();
    compose('compositionstart');
    expect(tracker.isActive()).toBe(true);
    unbind();
    expect(tracker.isActive()).toBe(false);
    compose('compositionstart');
    expect(tracker.isActive()).toBe(false);
  });

  it('binding without element or tracker gives a clean-up that does nothing', () => {
    expect(() => bindCompositionTracking(null, createCompositionTracker())()).not.toThrow();
    expect(() => bindCompositionTracking(document.body, null)()).not.toThrow();
  });
});

describe('bindMessageCopyButtons', () => {
  let writeText;
  const iconFn = (name, size) => `<i data-icon="${name}" data-size="${size}"></i>`;

  beforeEach(() => {
    writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    document.body.innerHTML = `
      <div id="list">
        <div class="ast-msg" id="m1">
          <div class="ast-msg-bubble">  first <b>reply</b>  </div>
          <div class="ast-msg-bubble">second</div>
          <button class="msg-copy-btn"><i data-icon="copy"></i></button>
        </div>
        <div class="ast-msg" id="m2"><button class="msg-copy-btn">c</button></div>
        <button class="other">x</button>
      </div>`;
  });
  afterEach(() => {
    delete navigator.clipboard;
  });

  it('copies the first bubble of the message, marks the button for 1500 ms and stops the click', async () => {
    vi.useFakeTimers();
    const list = document.getElementById('list');
    bindMessageCopyButtons(list, { wrapperSel: '.ast-msg', bubbleSel: '.ast-msg-bubble', iconFn });
    const outer = vi.fn();
    document.body.addEventListener('click', outer);
    const button = document.querySelector('#m1 .msg-copy-btn');

    button.querySelector('i').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('first reply');
    expect(outer).not.toHaveBeenCalled();
    expect(button.classList.contains('copied')).toBe(true);
    expect(button.innerHTML).toBe(iconFn('check', 12));

    await vi.advanceTimersByTimeAsync(1500);
    expect(button.classList.contains('copied')).toBe(false);
    expect(button.innerHTML).toBe(iconFn('copy', 12));
  });

  it('ignores other clicks, messages without a bubble and a refused copy', async () => {
    const list = document.getElementById('list');
    bindMessageCopyButtons(list, { wrapperSel: '.ast-msg', bubbleSel: '.ast-msg-bubble', iconFn });
    const outer = vi.fn();
    document.body.addEventListener('click', outer);

    document.querySelector('.other').click();
    expect(outer).toHaveBeenCalledTimes(1);
    document.querySelector('#m2 .msg-copy-btn').click();
    expect(writeText).not.toHaveBeenCalled();

    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    const button = document.querySelector('#m1 .msg-copy-btn');
    button.click();
    await Promise.resolve();
    await Promise.resolve();
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(button.classList.contains('copied')).toBe(false);
    expect(button.innerHTML).toBe('<i data-icon="copy"></i>');
  });
});
