// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasBridge, invoke, noBridgeText } from '../../web/shell/bridge.js';

afterEach(() => {
  delete window.__TAVLIN__;
});

describe('invoke', () => {
  it('passes command and arguments to the bridge and resolves with its value', async () => {
    const bridgeInvoke = vi.fn().mockResolvedValue({ path: '/home/u/.tavlin/user.css' });
    window.__TAVLIN__ = { invoke: bridgeInvoke };

    await expect(invoke('get_user_css_path', { a: 1 })).resolves.toEqual({ path: '/home/u/.tavlin/user.css' });
    expect(bridgeInvoke).toHaveBeenCalledWith('get_user_css_path', { a: 1 });
  });

  it('sends an empty object when no arguments are given', async () => {
    const bridgeInvoke = vi.fn().mockResolvedValue(null);
    window.__TAVLIN__ = { invoke: bridgeInvoke };

    await invoke('read_user_css');
    expect(bridgeInvoke).toHaveBeenCalledWith('read_user_css', {});
  });

  it.each([
    ['a plain text', '读取 user.css 失败: Is a directory'],
    ['an Error', new Error('读取 user.css 失败: Is a directory')],
  ])('rejects with the failure text when the bridge rejects with %s', async (_, failure) => {
    window.__TAVLIN__ = { invoke: vi.fn().mockRejectedValue(failure) };

    await expect(invoke('read_user_css', {})).rejects.toBe('读取 user.css 失败: Is a directory');
  });

  it('rejects with the no-bridge text when there is no bridge object', async () => {
    expect(hasBridge()).toBe(false);
    await expect(invoke('get_user_css_path', {})).rejects.toBe(noBridgeText());
  });
});

describe('hasBridge', () => {
  it.each([
    [undefined, false],
    [{}, false],
    [{ invoke: 'not a function' }, false],
    [{ invoke: () => Promise.resolve() }, true],
  ])('bridge %o → %s', (bridge, expected) => {
    if (bridge !== undefined) window.__TAVLIN__ = bridge;
    expect(hasBridge()).toBe(expected);
  });
});
