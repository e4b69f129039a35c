// @vitest-environment jsdom
// The MCP page: how a loaded mcp.json becomes the page's document, the editor's checks in order,
// the document edits, and the cards drawn from a document (escaping, the cut command line, a
// failed switch putting the checkbox back).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

let mcp;

async function loadModules() {
  await freshI18n();
  mcp = await import('../../web/pages/mcp.js');
}

beforeEach(async () => {
  useChineseLocale();
  document.body.innerHTML = '<main id="content"></main>';
  await loadModules();
});

afterEach(() => {
  delete window.__TAVLIN__;
  document.body.innerHTML = '';
});

describe('normalizeMcpDocument', () => {
  it.each([
    ['null', null, { mcpServers: {} }],
    ['a list', [{ command: 'npx' }], { mcpServers: {} }],
    ['a text', 'mcp', { mcpServers: {} }],
    ['a number', 3, { mcpServers: {} }],
    ['an empty object', {}, { mcpServers: {} }],
    ['servers as a list, other members kept', { mcpServers: [1], keep: { a: 1 } }, { mcpServers: {}, keep: { a: 1 } }],
    ['servers null', { mcpServers: null }, { mcpServers: {} }],
    ['a whole document', { mcpServers: { a: { command: 'x' } }, v: 2 }, { mcpServers: { a: { command: 'x' } }, v: 2 }],
  ])('%s', (_, loaded, expected) => {
    expect(mcp.normalizeMcpDocument(loaded)).toEqual(expected);
  });
});

describe('checkServerForm, checks in order', () => {
  const ok = '{"command":"npx","args":["-y"],"extra":{"k":1}}';
  it.each([
    ['empty name', '', ok, 'warning', 'pages.mcp.err_name_required'],
    ['blank name', '   ', '[]', 'warning', 'pages.mcp.err_name_required'],
    ['a blank inside', 'my server', ok, 'warning', 'pages.mcp.err_name_format'],
    ['a dot inside', 'my.server', ok, 'warning', 'pages.mcp.err_name_format'],
    ['a non-ASCII letter', 'serveur-é', ok, 'warning', 'pages.mcp.err_name_format'],
    ['bad name wins over bad JSON', 'a/b', '{', 'warning', 'pages.mcp.err_name_format'],
    ['text that is not JSON', 'fs', '{command:', 'error', 'pages.mcp.err_json_parse'],
    ['a list', 'fs', '[]', 'error', 'pages.mcp.err_json_shape'],
    ['null', 'fs', 'null', 'error', 'pages.mcp.err_json_shape'],
    ['a plain value', 'fs', '"npx"', 'error', 'pages.mcp.err_json_shape'],
    ['no command', 'fs', '{"args": []}', 'error', 'pages.mcp.err_command_required'],
    ['an empty command', 'fs', '{"command": ""}', 'error', 'pages.mcp.err_command_required'],
    ['a command that is not text', 'fs', '{"command": ["npx"]}', 'error', 'pages.mcp.err_command_required'],
  ])('%s', (_, name, json, kind, key) => {
    expect(mcp.checkServerForm(name, json)).toMatchObject({ ok: false, kind, key });
  });

  it('passes the parser message on', () => {
    const result = mcp.checkServerForm('fs', '{"command": }');
    expect(result.params.error).toMatch(/\S/);
  });

  it('trims the name and keeps every member of the definition', () => {
    expect(mcp.checkServerForm('  my-server_2 ', ok)).toEqual({
      ok: true,
      name: 'my-server_2',
      config: { command: 'npx', args: ['-y'], extra: { k: 1 } },
    });
  });
});

describe('document edits', () => {
  const doc = { mcpServers: { a: { command: 'x' }, b: { command: 'y', disabled: true } }, keep: 1 };

  it.each([
    ['a new name adds', ['c', { command: 'z' }, null], { a: { command: 'x' }, b: { command: 'y', disabled: true }, c: { command: 'z' } }],
    ['a taken name replaces', ['a', { command: 'z' }, null], { a: { command: 'z' }, b: { command: 'y', disabled: true } }],
    ['a renamed entry leaves its old name', ['c', { command: 'z' }, 'a'], { b: { command: 'y', disabled: true }, c: { command: 'z' } }],
    ['the same name in edit mode replaces', ['a', { command: 'z' }, 'a'], { a: { command: 'z' }, b: { command: 'y', disabled: true } }],
  ])('withServer: %s, other members kept', (_, [name, config, previous], servers) => {
    const next = mcp.withServer(doc, name, config, previous);
    expect(next).toEqual({ mcpServers: servers, keep: 1 });
    expect(doc.mcpServers.a).toEqual({ command: 'x' });
  });

  it('withoutServer drops only that entry', () => {
    expect(mcp.withoutServer(doc, 'a')).toEqual({ mcpServers: { b: { command: 'y', disabled: true } }, keep: 1 });
    expect(Object.keys(doc.mcpServers)).toEqual(['a', 'b']);
  });

  it.each([
    ['off sets disabled true', { command: 'x', env: {} }, false, { command: 'x', env: {}, disabled: true }],
    ['on removes the member entirely', { command: 'x', disabled: true }, true, { command: 'x' }],
    ['on removes disabled false as well', { command: 'x', disabled: false }, true, { command: 'x' }],
  ])('switchedServer: %s', (_, config, enabled, expected) => {
    const before = structuredClone(config);
    const result = mcp.switchedServer(config, enabled);
    expect(result).toEqual(expected);
    expect(Object.hasOwn(result, 'disabled')).toBe(!enabled);
    expect(config).toEqual(before);
  });
});

describe('the page over a fake backend', () => {
  let backend;
  let stored;

  async function showPage(doc) {
    stored = doc;
    backend = installFakeBackend({
      read_mcp_config: () => structuredClone(stored),
      write_mcp_config: ({ config }) => {
        stored = structuredClone(config);
        return null;
      },
    });
    await loadModules();
    const page = mcp.render();
    document.getElementById('content').appendChild(page);
    await vi.waitFor(() => expect(page.querySelector('.mcp-grid, .mcp-empty-guide, .mcp-empty')).not.toBeNull());
    return page;
  }

  it('escapes names, commands, arguments and variable names, and cuts a long command line at 180', async () => {
    const longArg = 'a'.repeat(200);
    const page = await showPage({
      mcpServers: {
        '<b>x</b>': { command: '<img src=x>', args: ['"q"', '&'], env: { '<TOKEN>': 'secret-value' } },
        long: { command: 'npx', args: [longArg] },
      },
    });
    const [first, second] = page.querySelectorAll('.mcp-server-card');
    expect(first.querySelector('b, img')).toBeNull();
    expect(first.dataset.name).toBe('<b>x</b>');
    expect(first.querySelector('.mcp-server-name').textContent).toBe('<b>x</b>');
    expect(first.querySelector('.mcp-command').textContent).toBe('<img src=x> "q" &');
    expect([...first.querySelectorAll('.mcp-env-chip')].map((c) => c.textContent)).toEqual(['<TOKEN>']);
    expect(first.textContent).not.toContain('secret-value');

    const line = second.querySelector('.mcp-command');
    const full = `npx ${longArg}`;
    expect(line.title).toBe(full);
    expect(line.textContent).toBe(`${full.slice(0, 180)}…`);
    expect(second.querySelector('.mcp-env')).toBeNull();
  });

  it('a failed write while switching shows the error and puts the checkbox back', async () => {
    const page = await showPage({ mcpServers: { fs: { command: 'npx' } } });
    backend.set('write_mcp_config', () => {
      throw '写入失败: 磁盘已满';
    });
    const box = page.querySelector('input[data-action="toggle"]');
    box.checked = false;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(() => expect(document.querySelector('.toast.error')).not.toBeNull());
    expect(document.querySelector('.toast.error').textContent).toContain('保存失败：写入失败: 磁盘已满');
    expect(page.querySelector('input[data-action="toggle"]').checked).toBe(true);
    expect(page.querySelector('.mcp-server-card').classList.contains('is-disabled')).toBe(false);
    expect(stored).toEqual({ mcpServers: { fs: { command: 'npx' } } });
  });

  it('a failed load shows the error in the list and as a toast', async () => {
    backend = installFakeBackend({
      read_mcp_config: () => {
        throw '解析 JSON 失败: expected value at line 1 column 1';
      },
    });
    await loadModules();
    const page = mcp.render();
    document.getElementById('content').appendChild(page);
    await vi.waitFor(() => expect(page.querySelector('.mcp-empty')).not.toBeNull());
    const text = '加载 MCP 配置失败：解析 JSON 失败: expected value at line 1 column 1';
    expect(page.querySelector('.mcp-empty').textContent).toBe(text);
    expect(document.querySelector('.toast.error').textContent).toContain(text);
  });
});
