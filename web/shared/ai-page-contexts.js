// What the floating assistant button hands over from the pages that have something to say: a
// short Markdown snapshot of the page's state, gathered when the button is clicked. Each builder
// takes its sources (the API object and the shell's state readers) so the shell decides where
// they come from.
import { t } from '../shell/i18n.js';

const DEFAULT_GATEWAY_PORT = 18789;
const DEFAULT_GATEWAY_MODE = 'local';

const tx = (key, params) => t(`comp_ai_drawer.${key}`, params);
const present = (value) => value !== undefined && value !== null && value !== '';
const orQuestion = (value) => (present(value) ? String(value) : '?');

// "- <name>: <value>": the names (programs, protocols, fields) read the same in every language.
const line = (name, value) => `- ${name}: ${value}`;

function gatewayLine(running) {
  return line('Gateway', tx(running ? 'ctx_running' : 'ctx_stopped'));
}

// `/chat-debug`: OpenClaw, gateway and client state, Node.js and the version standing; a failing
// command leaves its line out.
export async function chatDebugContext({ api, isOpenclawReady, isGatewayRunning, isWsConnected }) {
  const lines = [
    tx('ctx_diag_title'),
    line('OpenClaw', tx(isOpenclawReady() ? 'ctx_ready' : 'ctx_not_ready')),
    gatewayLine(isGatewayRunning()),
    line('WebSocket', tx(isWsConnected() ? 'ctx_connected' : 'ctx_disconnected')),
  ];
  const [node, version] = await Promise.allSettled([api.checkNode(), api.getVersionInfo()]);
  if (node.status === 'fulfilled') {
    lines.push(line('Node.js', present(node.value?.version) ? String(node.value.version) : tx('ctx_unknown')));
  }
  if (version.status === 'fulfilled') {
    const info = version.value ?? {};
    let text = tx('ctx_version', {
      current: orQuestion(info.current),
      recommended: orQuestion(info.recommended),
      latest: orQuestion(info.latest),
    });
    if (info.ahead_of_recommended === true) text += tx('ctx_version_ahead');
    lines.push(text);
  }
  return { detail: lines.join('\n') };
}

// `/services`: the gateway state and, from the first service row, the CLI and the process id.
export async function servicesContext({ api, isGatewayRunning }) {
  const lines = [tx('ctx_services_title'), gatewayLine(isGatewayRunning())];
  try {
    const rows = await api.getServicesStatus();
    const row = Array.isArray(rows) ? rows[0] : null;
    if (row) {
      lines.push(line('CLI', tx(row.cli_installed === false ? 'ctx_not_installed' : 'ctx_installed')));
      lines.push(line('PID', present(row.pid) ? String(row.pid) : tx('ctx_none')));
    }
  } catch {
    // the lines of the service row are left out
  }
  return { detail: lines.join('\n') };
}

// `/gateway`: the gateway section of the OpenClaw configuration; nothing when it cannot be read.
export async function gatewayConfigContext({ api }) {
  let config;
  try {
    config = await api.readOpenclawConfig();
  } catch {
    return null;
  }
  const gateway = config?.gateway && typeof config.gateway === 'object' ? config.gateway : {};
  const lines = [
    tx('ctx_gateway_title'),
    tx('ctx_port', { port: String(gateway.port ?? DEFAULT_GATEWAY_PORT) }),
    tx('ctx_mode', { mode: String(gateway.mode || DEFAULT_GATEWAY_MODE) }),
    line('Token', tx(present(gateway.auth?.token) ? 'ctx_set' : 'ctx_not_set')),
  ];
  const origins = gateway.controlUi?.allowedOrigins;
  if (origins !== undefined && origins !== null) lines.push(line('Origins', JSON.stringify(origins)));
  return { detail: lines.join('\n') };
}

// `/setup`: a fixed note.
export async function setupContext() {
  return { detail: tx('ctx_setup') };
}
