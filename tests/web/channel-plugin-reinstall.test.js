// The reinstall of channel plugins after an OpenClaw change: only installed Feishu and DingTalk
// plugins, one after the other, with the console lines the support staff look for.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { reinstallChannelPlugins } from '../../web/shell/channel-plugins.js';

function fakeApi(statuses, failInstall = new Set()) {
  const calls = [];
  return {
    calls,
    async getChannelPluginStatus(id) {
      calls.push(['status', id]);
      const s = statuses[id];
      if (s instanceof Error) throw s;
      return s;
    },
    async installChannelPlugin(pkg, id) {
      calls.push(['install', pkg, id]);
      if (failInstall.has(id)) throw '插件安装失败：' + pkg;
      return '安装成功';
    },
  };
}

describe('reinstallChannelPlugins', () => {
  afterEach(() => vi.restoreAllMocks());

  it('reinstalls installed plugins in order with the console lines around each', async () => {
    const lines = [];
    vi.spyOn(console, 'log').mockImplementation((...a) => lines.push(['log', ...a]));
    vi.spyOn(console, 'warn').mockImplementation((...a) => lines.push(['warn', ...a]));
    const api = fakeApi({ 'openclaw-lark': { installed: true }, 'dingtalk-connector': { installed: true } });
    await reinstallChannelPlugins(api);
    expect(api.calls).toEqual([
      ['status', 'openclaw-lark'],
      ['install', '@larksuite/openclaw-lark@latest', 'openclaw-lark'],
      ['status', 'dingtalk-connector'],
      ['install', '@dingtalk-real-ai/dingtalk-connector', 'dingtalk-connector'],
    ]);
    expect(lines).toEqual([
      ['log', '[main] OpenClaw 版本变更，重装渠道插件 飞书 (openclaw-lark)...'],
      ['log', '[main] 渠道插件 飞书 重装完成'],
      ['log', '[main] OpenClaw 版本变更，重装渠道插件 钉钉 (dingtalk-connector)...'],
      ['log', '[main] 渠道插件 钉钉 重装完成'],
    ]);
  });

  it('skips plugins not installed (built-in ones read so) and goes on after failures', async () => {
    const lines = [];
    vi.spyOn(console, 'log').mockImplementation((...a) => lines.push(['log', ...a]));
    vi.spyOn(console, 'warn').mockImplementation((...a) => lines.push(['warn', ...a]));
    const cases = [
      [{ 'openclaw-lark': { installed: false }, 'dingtalk-connector': { installed: 'yes' } }, new Set(), [], []],
      [
        { 'openclaw-lark': new Error('boom'), 'dingtalk-connector': { installed: true } },
        new Set(['dingtalk-connector']),
        [['install', '@dingtalk-real-ai/dingtalk-connector', 'dingtalk-connector']],
        [
          ['warn', '[main] 渠道插件 飞书 重装失败:', new Error('boom')],
          ['log', '[main] OpenClaw 版本变更，重装渠道插件 钉钉 (dingtalk-connector)...'],
          ['warn', '[main] 渠道插件 钉钉 重装失败:', '插件安装失败：@dingtalk-real-ai/dingtalk-connector'],
        ],
      ],
    ];
    for (const [statuses, fail, installs, expectedLines] of cases) {
      lines.length = 0;
      const api = fakeApi(statuses, fail);
      await expect(reinstallChannelPlugins(api)).resolves.toBeUndefined();
      expect(api.calls.filter((c) => c[0] === 'install')).toEqual(installs);
      expect(lines).toEqual(expectedLines);
    }
  });
});
