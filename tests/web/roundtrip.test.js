// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runRoundTrip } from '../../web/shell/roundtrip.js';

beforeEach(() => {
  document.body.innerHTML = '<span id="roundtrip-state"></span><code id="roundtrip-result"></code>';
  delete document.body.dataset.roundtrip;
});

afterEach(() => {
  delete window.__TAVLIN__;
});

const resultText = () => document.getElementById('roundtrip-result').textContent;

describe('runRoundTrip', () => {
  it('shows the user style sheet path and marks the page ok', async () => {
    const bridgeInvoke = vi.fn().mockResolvedValue('/home/u/.tavlin/user.css');
    window.__TAVLIN__ = { invoke: bridgeInvoke };

    await runRoundTrip();

    expect(bridgeInvoke).toHaveBeenCalledWith('get_user_css_path', {});
    expect(resultText()).toBe('/home/u/.tavlin/user.css');
    expect(document.body.dataset.roundtrip).toBe('ok');
  });

  it('shows the failure text and records it', async () => {
    window.__TAVLIN__ = { invoke: vi.fn().mockRejectedValue('无法定位 home 目录') };

    await runRoundTrip();

    expect(resultText()).toBe('无法定位 home 目录');
    expect(document.body.dataset.roundtrip).toBe('error: 无法定位 home 目录');
  });

  it('says so when the page runs without the desktop bridge', async () => {
    await runRoundTrip();

    expect(resultText()).toBe('未检测到桌面桥接');
    expect(document.body.dataset.roundtrip).toBe('no-bridge');
  });
});
