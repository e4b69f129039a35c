// @vitest-environment jsdom
// The diagnosis of a failed install: which rule a text meets (first match wins), the texts, the
// command offered and the context tag, on a POSIX machine and on Windows.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

let diagnoseInstallError;
let zh;

const MIRROR = 'https://registry.npmmirror.com';
const NPM_DIR = '/usr/local/lib/node_modules/@ostrevane';
const N = `npm install -g @ostrevane/marbrelin --registry ${MIRROR}`;
const FORMS = [
  'ssh://git@github.com/',
  'ssh://git@github.com',
  'ssh://git@://github.com/',
  'git@github.com:',
  'git://github.com/',
  'git+ssh://git@github.com/',
];
const G = FORMS.map(
  (form, i) => `git config --global ${i === 0 ? '--replace-all' : '--add'} url."https://github.com/".insteadOf ${form}`,
).join(' && ');
const G_ROOT = G.split(' && ')
  .map((command) => `sudo ${command}`)
  .join(' && ');

function pretendUserAgent(agent) {
  vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue(agent);
}
const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const MAC_AGENT = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15';

beforeAll(async () => {
  window.localStorage.setItem('tavlin-community-locale', 'zh-CN');
  const i18n = await import('../../web/shell/i18n.js');
  await i18n.initI18n();
  zh = (await import('../../web/locales/zh-CN.js')).default.diag;
  ({ diagnoseInstallError } = await import('../../web/shared/error-diagnosis.js'));
});

afterEach(() => {
  vi.restoreAllMocks();
});

// [case, text, key stem, hint key (when not <stem>_hint), command (null: none), context]
const RULES = [
  ['1 publickey', 'git@github.com: Permission denied (publickey).\nfatal: Could not read', 'git_ssh_denied', null, G, 'git-ssh-auth'],
  ['1 host key', 'Host key verification failed.', 'git_ssh_denied', null, G, 'git-ssh-auth'],
  ['2 code 128 with denial', 'npm error code 128\nnpm error git@github.com: Permission denied.', 'git_ssh_denied', null, G, 'git-ssh-auth'],
  ['3 code 128', "npm error code 128\nfatal: unable to access 'https://github.com/a/b.git/'", 'git_fetch_error', null, G, 'git-fetch-error'],
  ['3 exit 128', 'git ls-remote failed: exit 128', 'git_fetch_error', null, G, 'git-fetch-error'],
  [
    '4 native binding',
    'Error: Cannot find native binding. npm has a bug related to optional dependencies',
    'native_binding',
    null,
    `npm i -g @ostrevane/marbrelin@latest --registry ${MIRROR}`,
    'native-binding',
  ],
  ['5 EPERM', 'npm error code EPERM\nnpm error syscall rename', 'eperm', null, N, 'file-permission'],
  [
    '6 EEXIST',
    'npm error code EEXIST\nnpm error File exists: /usr/local/bin/openclaw',
    'eexist',
    null,
    `npm install -g @ostrevane/marbrelin --force --registry ${MIRROR}`,
    'file-conflict',
  ],
  [
    '7 ENOENT in the npm prefix',
    `npm error enoent ENOENT: no such file or directory, lstat '${NPM_DIR}'`,
    'enoent_npm_dir',
    null,
    `npm config set prefix ~/.npm-global && ${N}`,
    'npm-dir-missing',
  ],
  [
    '8 ENOENT elsewhere',
    "npm error enoent ENOENT: no such file or directory, open '/home/u/work/package.json'",
    'enoent',
    null,
    N,
    'file-not-found',
  ],
  ['8 code -4058', 'npm ERR! code -4058', 'enoent', null, N, 'file-not-found'],
  [
    '9 EACCES',
    "npm error code EACCES\nnpm error Error: EACCES: permission denied, mkdir '/usr/local/lib/x'",
    'eacces',
    'eacces_hint_mac',
    `sudo ${N}`,
    'permission-denied',
  ],
  ['10 missing module', "Error: Cannot find module 'openclaw/dist/entry.js'", 'module_not_found', null, `npm cache clean --force && ${N}`, 'incomplete-install'],
  [
    '11 network behind a proxy',
    'npm error code ECONNRESET\nnpm error network If you are behind a proxy, please make sure that the proxy config is set',
    'network',
    'network_hint_proxy',
    `npm config set cafile <path-to-ca.pem> && ${N}`,
    'network-proxy',
  ],
  [
    '11 unknown issuer',
    'npm error request to https://registry.npmmirror.com failed, reason: unable to get local issuer certificate',
    'network',
    'network_hint_proxy',
    `npm config set cafile <path-to-ca.pem> && ${N}`,
    'network-proxy',
  ],
  ['12 network', 'npm error code ETIMEDOUT\nnpm error network request failed', 'network', 'network_hint', N, 'network-error'],
  ['13 integrity', 'npm error code EINTEGRITY\nnpm error sha512-abc integrity checksum failed', 'cache', null, `npm cache clean --force && ${N}`, 'npm-cache'],
  ['14 engine', 'npm error notsup Unsupported engine for openclaw@2026.4.12: wanted: {"node":">=22.14"}', 'node_version', null, 'https://nodejs.org/en/download', 'node-version'],
  ['15 cb never called', 'npm ERR! cb() never called!', 'npm_broken', null, `npm install -g npm@latest && ${N}`, 'npm-broken'],
  ['15 code 1', 'npm error code 1\nnpm error command failed', 'npm_broken', null, `npm install -g npm@latest && ${N}`, 'npm-broken'],
  ['16 disk', 'npm error code ENOSPC\nnpm error nospc no space left on device', 'disk_full', null, null, 'disk-full'],
  ['17 manifest request', 'standalone 清单获取失败: Could not resolve host', 'standalone_manifest', null, null, 'standalone-manifest'],
  ['17 manifest status', 'standalone 不可用（standalone 清单不可用 (HTTP 404 Not Found)）', 'standalone_manifest', null, null, 'standalone-manifest'],
  ['18 download', 'standalone 下载失败 (HTTP 500 Internal Server Error): https://cdn.example/x.tar.gz', 'standalone_download', null, null, 'standalone-download'],
  ['19 anything else', 'something odd happened', 'fallback', null, N, 'install-failed'],
  ['19 empty text', '', 'fallback', null, N, 'install-failed'],
];

describe('diagnoseInstallError on a POSIX machine', () => {
  it.each(RULES)('rule %s', (_, text, stem, hintKey, command, context) => {
    const d = diagnoseInstallError(text);
    expect(d.title).toBe(zh[`${stem}_title`]);
    expect(d.hint).toBe(zh[hintKey ?? `${stem}_hint`].replace('{path}', NPM_DIR));
    expect(d.helpContext).toBe(context);
    if (command === null) expect(d).not.toHaveProperty('command');
    else expect(d.command).toBe(command);
  });

  it('never advises switching TLS verification off', () => {
    for (const [, text] of RULES) expect(diagnoseInstallError(text).command ?? '').not.toMatch(/strict-ssl/);
  });

  it('names the quoted npm path in the directory hint, taken from the unchanged text', () => {
    const d = diagnoseInstallError("ENOENT: no such file or directory, mkdir 'C:\\Users\\Ann\\AppData\\Roaming\\npm'");
    expect(d.helpContext).toBe('npm-dir-missing');
    expect(d.hint).toBe('安装目录不存在或已损坏（C:\\Users\\Ann\\AppData\\Roaming\\npm）。请先修复目录，再重试安装：');
    const byPath = diagnoseInstallError("npm error -4058 path '/opt/x/node_modules/y'");
    expect(byPath.hint).toContain('（/opt/x/node_modules/y）');
  });

  it.each([
    ['EACCES and ENOENT together: ENOENT', "EACCES: permission denied\nENOENT: no such file, open '/tmp/a/b.json'", 'file-not-found'],
    ['code 128 and publickey: SSH', 'npm error code 128\nPermission denied (publickey).', 'git-ssh-auth'],
    ['code 128 and a plain network failure: fetch', 'npm error code 128\nnpm error ETIMEDOUT connecting', 'git-fetch-error'],
    ['npm error code 1 that mentions the cache: cache', 'npm error code 1\nnpm error see the cache folder', 'npm-cache'],
  ])('%s', (_, text, context) => {
    expect(diagnoseInstallError(text).helpContext).toBe(context);
  });

  it('gives the root forms of the hint and of the Git rules in rules 1 to 3 only', () => {
    const ssh = diagnoseInstallError('$ sudo npm install -g x\nPermission denied (publickey).');
    expect([ssh.hint, ssh.command]).toEqual([zh.git_ssh_denied_hint_root, G_ROOT]);
    const fetch = diagnoseInstallError('npm error code 128\nnpm error log in /root/.npm/_logs/x.log');
    expect([fetch.hint, fetch.command]).toEqual([zh.git_fetch_error_hint_root, G_ROOT]);

    const eperm = diagnoseInstallError('sudo npm install\nnpm error code EPERM');
    expect([eperm.hint, eperm.command]).toEqual([zh.eperm_hint, N]);
    const eacces = diagnoseInstallError('/root/.config/x: EACCES');
    expect(eacces.command).toBe(`sudo ${N}`);
  });

  it('sets the first HTTPS rule over every earlier value, so the command can run twice', () => {
    const { command } = diagnoseInstallError('Permission denied (publickey)');
    expect(command.split(' && ')).toHaveLength(6);
    expect(command.split(' && ')[0]).toBe('git config --global --replace-all url."https://github.com/".insteadOf ssh://git@github.com/');
  });

  it('uses the Mac wording of the permission hint on a Mac as well', () => {
    pretendUserAgent(MAC_AGENT);
    const d = diagnoseInstallError('npm error code EACCES');
    expect([d.hint, d.command]).toEqual([zh.eacces_hint_mac, `sudo ${N}`]);
  });
});

describe('diagnoseInstallError on Windows', () => {
  it('asks for an administrator PowerShell instead of sudo', () => {
    pretendUserAgent(WINDOWS_AGENT);
    const d = diagnoseInstallError('npm error code EACCES');
    expect([d.hint, d.command, d.helpContext]).toEqual([zh.eacces_hint_win, N, 'permission-denied']);
  });

  it('sets the npm prefix under the roaming profile', () => {
    pretendUserAgent(WINDOWS_AGENT);
    const d = diagnoseInstallError("ENOENT: no such file or directory, lstat 'C:\\Users\\a\\AppData\\Roaming\\npm'");
    expect(d.command).toBe(`npm config set prefix "%APPDATA%\\npm" && ${N}`);
  });
});
