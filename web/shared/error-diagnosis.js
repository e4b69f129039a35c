// Turns the text of a failed OpenClaw install, upgrade or repair (the log so far and the error)
// into a short diagnosis the progress dialog shows: a title, a hint, usually a command to run in
// a terminal, and a context tag for the assistant. The first matching rule wins, so the order of
// RULES matters: specific Git and file-system failures before the broad network and npm ones.
import { t } from '../shell/i18n.js';
import { CODE_HOST, NODE_DOWNLOAD_URL, NPM_MIRROR_REGISTRY } from './addresses.js';
import { clientOs } from './client-os.js';

const PACKAGE = '@ostrevane/marbrelin';

const installCommand = () => `npm install -g ${PACKAGE} --registry ${NPM_MIRROR_REGISTRY}`;

// The URL forms of the code host that npm may use for Git dependencies, each rewritten to HTTPS.
const gitUrlForms = (host) => [
  `ssh://git@${host}/`,
  `ssh://git@${host}`,
  `ssh://git@://${host}/`,
  `git@${host}:`,
  `git://${host}/`,
  `git+ssh://git@${host}/`,
];

// Six `git config --global` commands joined by " && ". The first replaces every earlier value of
// the rule (a plain set refuses to overwrite a key that already holds several values, which would
// stop the chain when the user runs the command a second time); the others add theirs.
export function gitHttpsCommand(root = false) {
  const key = `url."https://${CODE_HOST}/".insteadOf`;
  const sudo = root ? 'sudo ' : '';
  return gitUrlForms(CODE_HOST)
    .map((form, i) => `${sudo}git config --global ${i === 0 ? '--replace-all' : '--add'} ${key} ${form}`)
    .join(' && ');
}

const ROOT_MARKERS = ['/root/.npm/', '/root/.config/', 'sudo npm'];
const NETWORK_MARKERS = [
  'etimedout',
  'econnrefused',
  'enotfound',
  'fetch failed',
  'socket hang up',
  'econnreset',
  'unable to get local issuer',
];
const ENOENT_MARKERS = ['enoent', '-4058', 'code -4058'];

const has = (lower, words) => words.some((word) => lower.includes(word));

// The path an ENOENT message names: the first quoted text after "enoent", else after "path".
function enoentPath(text) {
  const quoted = /enoent[^']*'([^']*)'/i.exec(text) ?? /path\s+'([^']*)'/i.exec(text);
  return quoted ? quoted[1] : '';
}

function gitRule(titleKey, hintKey, context) {
  return ({ root }) => ({
    title: t(`diag.${titleKey}`),
    hint: t(`diag.${root ? `${hintKey}_root` : hintKey}`),
    command: gitHttpsCommand(root),
    helpContext: context,
  });
}

const plain = (name, command, context) => () => ({
  title: t(`diag.${name}_title`),
  hint: t(`diag.${name}_hint`),
  ...(command ? { command: command() } : {}),
  helpContext: context,
});

const sshDenied = gitRule('git_ssh_denied_title', 'git_ssh_denied_hint', 'git-ssh-auth');
const code128 = (lower) => lower.includes('code 128') || lower.includes('exit 128');

// [test on the lower-case text (and the unchanged one), diagnosis]
const RULES = [
  [(l) => has(l, ['permission denied (publickey)', 'host key verification failed']), sshDenied],
  [(l) => code128(l) && has(l, ['permission denied', 'publickey', 'host key verification']), sshDenied],
  [code128, gitRule('git_fetch_error_title', 'git_fetch_error_hint', 'git-fetch-error')],
  [
    (l) => has(l, ['cannot find native binding', 'native binding']),
    plain('native_binding', () => `npm i -g ${PACKAGE}@latest --registry ${NPM_MIRROR_REGISTRY}`, 'native-binding'),
  ],
  [(l) => has(l, ['eperm', 'operation not permitted']), plain('eperm', installCommand, 'file-permission')],
  [
    (l) => has(l, ['eexist', 'file already exists', 'file exists']),
    plain('eexist', () => `npm install -g ${PACKAGE} --force --registry ${NPM_MIRROR_REGISTRY}`, 'file-conflict'),
  ],
  [
    (l, text) => has(l, ENOENT_MARKERS) && /node_modules|npm/i.test(enoentPath(text)),
    ({ text, os }) => ({
      title: t('diag.enoent_npm_dir_title'),
      hint: t('diag.enoent_npm_dir_hint', { path: enoentPath(text) }),
      // A user-owned global prefix; on Windows npm's usual place under the roaming profile.
      command:
        (os === 'windows' ? 'npm config set prefix "%APPDATA%\\npm" && ' : 'npm config set prefix ~/.npm-global && ') +
        installCommand(),
      helpContext: 'npm-dir-missing',
    }),
  ],
  [(l) => has(l, ENOENT_MARKERS), plain('enoent', installCommand, 'file-not-found')],
  [
    (l) => has(l, ['eacces', 'permission denied']),
    ({ os }) => ({
      title: t('diag.eacces_title'),
      hint: t(os === 'windows' ? 'diag.eacces_hint_win' : 'diag.eacces_hint_mac'),
      command: os === 'windows' ? installCommand() : `sudo ${installCommand()}`,
      helpContext: 'permission-denied',
    }),
  ],
  [
    (l) => has(l, ['module_not_found', 'cannot find module']),
    plain('module_not_found', () => `npm cache clean --force && ${installCommand()}`, 'incomplete-install'),
  ],
  [
    // Behind an intercepting proxy npm must trust that proxy's CA; verification stays on.
    (l) => has(l, NETWORK_MARKERS) && has(l, ['proxy', 'unable to get local issuer']),
    () => ({
      title: t('diag.network_title'),
      hint: t('diag.network_hint_proxy'),
      command: `npm config set cafile <path-to-ca.pem> && ${installCommand()}`,
      helpContext: 'network-proxy',
    }),
  ],
  [
    (l) => has(l, NETWORK_MARKERS),
    () => ({ title: t('diag.network_title'), hint: t('diag.network_hint'), command: installCommand(), helpContext: 'network-error' }),
  ],
  [
    (l) => has(l, ['integrity', 'sha512', 'cache']),
    plain('cache', () => `npm cache clean --force && ${installCommand()}`, 'npm-cache'),
  ],
  [(l) => has(l, ['engine', 'unsupported', 'required:']), plain('node_version', () => NODE_DOWNLOAD_URL, 'node-version')],
  [
    (l) => l.includes('npm err') && has(l, ['cb() never called', 'code 1']),
    plain('npm_broken', () => `npm install -g npm@latest && ${installCommand()}`, 'npm-broken'),
  ],
  [(l) => has(l, ['enospc', 'no space']), plain('disk_full', null, 'disk-full')],
  [
    (l) => has(l, ['standalone 清单获取失败', 'standalone 清单不可用']),
    plain('standalone_manifest', null, 'standalone-manifest'),
  ],
  [(l) => l.includes('standalone 下载失败'), plain('standalone_download', null, 'standalone-download')],
];

const fallback = plain('fallback', installCommand, 'install-failed');

// {title, hint, command?, helpContext} for an error text (callers pass the dialog's log, a line
// break and the error). Never throws.
export function diagnoseInstallError(errorText) {
  const text = typeof errorText === 'string' ? errorText : String(errorText ?? '');
  const lower = text.toLowerCase();
  const context = { text, root: has(lower, ROOT_MARKERS), os: clientOs() };
  for (const [matches, diagnose] of RULES) {
    if (matches(lower, text)) return diagnose(context);
  }
  return fallback(context);
}
