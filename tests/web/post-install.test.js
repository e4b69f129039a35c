// @vitest-environment jsdom
// The post-install step: the gateway service line, and what it changes in openclaw.json.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';

let backend;
let postInstall;

async function load(answers) {
  backend = installFakeBackend({ install_gateway: 'Gateway 服务已安装', write_openclaw_config: null, ...answers });
  vi.resetModules();
  postInstall = await import('../../web/shared/post-install.js');
}

function fakeModal() {
  const lines = [];
  return {
    lines,
    appendLog: (text) => lines.push(['text', text]),
    appendHtmlLog: (html) => lines.push(['html', html]),
  };
}

const TEXTS = { gatewayMsg: '正在安装 Gateway 服务...', gatewayOk: '<b>ok</b>', gatewayFail: '<i>失败: {error}</i>' };
const written = () => backend.calls.filter((c) => c.cmd === 'write_openclaw_config').map((c) => c.args.config);

afterEach(() => {
  delete window.__TAVLIN__;
});

describe('runPostInstall: openclaw.json', () => {
  it.each([
    [
      'full tools, no gateway mode: only the mode is written',
      { gateway: { port: 18789 }, tools: { profile: 'full' } },
      { gateway: { port: 18789, mode: 'local' }, tools: { profile: 'full' } },
    ],
    [
      'a coding profile with an allow list: full profile, sessions for all, the list kept',
      { gateway: { mode: 'local' }, tools: { profile: 'coding', allow: ['read', 'exec'] } },
      { gateway: { mode: 'local' }, tools: { profile: 'full', sessions: { visibility: 'all' }, allow: ['read', 'exec'] } },
    ],
    [
      'no gateway and no tools',
      { agents: {} },
      { agents: {}, gateway: { mode: 'local' }, tools: { profile: 'full', sessions: { visibility: 'all' } } },
    ],
    [
      'own session settings kept beside the visibility',
      { gateway: { mode: 'remote' }, tools: { sessions: { visibility: 'self', limit: 3 } } },
      { gateway: { mode: 'remote' }, tools: { profile: 'full', sessions: { visibility: 'all', limit: 3 } } },
    ],
    [
      'a gateway that is not an object and tools that are not an object',
      { gateway: 'x', tools: 'y' },
      { gateway: { mode: 'local' }, tools: { profile: 'full', sessions: { visibility: 'all' } } },
    ],
  ])('%s', async (_, before, after) => {
    await load({ read_openclaw_config: before });
    await postInstall.runPostInstall(fakeModal(), TEXTS);
    expect(written()).toEqual([after]);
  });

  it.each([
    ['nothing to change', { gateway: { mode: 'remote' }, tools: { profile: 'full' } }],
    ['no configuration read', null],
  ])('writes nothing with %s', async (_, config) => {
    await load({ read_openclaw_config: config });
    await postInstall.runPostInstall(fakeModal(), TEXTS);
    expect(written()).toEqual([]);
  });

  it('never fails, whatever the configuration commands do', async () => {
    await load({ read_openclaw_config: () => Promise.reject('读取失败') });
    await expect(postInstall.runPostInstall(fakeModal(), TEXTS)).resolves.toBeUndefined();
    await load({ read_openclaw_config: {}, write_openclaw_config: () => Promise.reject('写入失败') });
    await expect(postInstall.runPostInstall(fakeModal(), TEXTS)).resolves.toBeUndefined();
  });
});

describe('runPostInstall: the gateway service', () => {
  it('logs the message, then the success markup', async () => {
    await load({ read_openclaw_config: null });
    const modal = fakeModal();
    await postInstall.runPostInstall(modal, TEXTS);
    expect(modal.lines).toEqual([
      ['text', '正在安装 Gateway 服务...'],
      ['html', '<b>ok</b>'],
    ]);
    expect(backend.count('install_gateway')).toBe(1);
  });

  it('puts the escaped failure text into the failure markup and goes on with the configuration', async () => {
    await load({ install_gateway: () => Promise.reject('安装失败: <b>$& bad</b>'), read_openclaw_config: {} });
    const modal = fakeModal();
    await postInstall.runPostInstall(modal, TEXTS);
    expect(modal.lines[1]).toEqual(['html', '<i>失败: 安装失败: &lt;b&gt;$&amp; bad&lt;/b&gt;</i>']);
    expect(written()).toHaveLength(1);
  });
});
