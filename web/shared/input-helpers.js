// Input helpers of the chat-like pages: sending with Enter without breaking input-method
// composition (Chinese, Japanese, Korean), and the copy buttons of message bubbles.
//
// Usage in a page: create one tracker, bind it to the message field, and in the field's keydown
// handler send (and prevent the default new line) when
// `isSubmitEnter(event, { localIsComposing: tracker.isActive() })` says so.

// Writes `text` to the clipboard; rejects when the clipboard is missing or refuses.
export function copyToClipboard(text) {
  const clipboard = globalThis.navigator?.clipboard;
  if (!clipboard || typeof clipboard.writeText !== 'function') {
    return Promise.reject(new Error('clipboard unavailable'));
  }
  try {
    return Promise.resolve(clipboard.writeText(String(text ?? '')));
  } catch (err) {
    return Promise.reject(err);
  }
}

// True while an input method is composing: the page's own flag, the event's (or its wrapped
// native event's) `isComposing`, or the key code 229 that browsers send during composition.
export function isComposingEvent(event, localIsComposing = false) {
  if (localIsComposing) return true;
  if (!event) return false;
  if (event.isComposing) return true;
  const native = event.nativeEvent ?? event.originalEvent;
  if (native && native.isComposing) return true;
  return event.keyCode === 229 || event.which === 229;
}

// True only for Enter without Shift while nothing is composing. Other modifiers do not matter.
export function isSubmitEnter(event, { localIsComposing = false } = {}) {
  if (!event) return false;
  if (event.key !== 'Enter' || event.shiftKey) return false;
  return !isComposingEvent(event, localIsComposing);
}

// The page's own composition flag. The Enter that confirms a composition may arrive after
// `compositionend`, so the flag falls only on the next turn of the event loop.
export function createCompositionTracker() {
  let composing = false;
  let timer = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    isActive: () => composing,
    handleCompositionStart() {
      cancel();
      composing = true;
    },
    handleCompositionEnd() {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        composing = false;
      }, 0);
    },
    reset() {
      cancel();
      composing = false;
    },
  };
}

// Feeds the element's composition events into the tracker. Returns the clean-up, which removes
// both listeners and resets the tracker.
export function bindCompositionTracking(element, tracker) {
  if (!element || !tracker) return () => {};
  const onStart = () => tracker.handleCompositionStart();
  const onEnd = () => tracker.handleCompositionEnd();
  element.addEventListener('compositionstart', onStart);
  element.addEventListener('compositionend', onEnd);
  return () => {
    element.removeEventListener('compositionstart', onStart);
    element.removeEventListener('compositionend', onEnd);
    tracker.reset();
  };
}

const COPIED_MS = 1500;

// One delegated click listener on `container` for its `.msg-copy-btn` buttons: copies the text
// of the first bubble (`bubbleSel`) inside the button's message wrapper (`wrapperSel`). The chat
// page passes ".msg" and ".msg-bubble, .chat-bubble", the doctor assistant ".ast-msg" and
// ".ast-msg-bubble"; `iconFn(name, size)` draws the "check" and "copy" icons. Returns a function
// that removes the listener.
export function bindMessageCopyButtons(container, { wrapperSel, bubbleSel, iconFn } = {}) {
  if (!container || !wrapperSel || !bubbleSel) return () => {};
  const timers = new WeakMap();
  const setIcon = (button, name) => {
    if (typeof iconFn === 'function') button.innerHTML = iconFn(name, 12);
  };

  const onClick = (event) => {
    const button = event.target?.closest?.('.msg-copy-btn');
    if (!button || !container.contains(button)) return;
    event.stopPropagation();
    const bubble = button.closest(wrapperSel)?.querySelector(bubbleSel);
    if (!bubble) return;
    const text = (bubble.innerText || bubble.textContent || '').trim();
    copyToClipboard(text).then(
      () => {
        button.classList.add('copied');
        setIcon(button, 'check');
        clearTimeout(timers.get(button));
        timers.set(button, setTimeout(() => {
          button.classList.remove('copied');
          setIcon(button, 'copy');
        }, COPIED_MS));
      },
      () => {},
    );
  };

  container.addEventListener('click', onClick);
  return () => container.removeEventListener('click', onClick);
}
