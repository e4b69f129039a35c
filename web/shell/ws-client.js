// The page's one WebSocket to the OpenClaw gateway. It performs the signed handshake (the backend
// builds and signs the connect request), repairs pairing and allowed origins when the gateway
// refuses the page, refreshes the credentials from openclaw.json, reconnects with back-off,
// watches the connection with pings and a silence check, pairs requests with their responses,
// hands events to listeners and reports its state to status listeners.
//
// Nothing this module logs or reports carries the gateway token: socket addresses are logged with
// `token=***`, and frames (the connect request above all) are never logged whole.
import { api, invalidate } from './api.js';
import { t } from './i18n.js';
import {
  CLOSE_CONFIG_CHANGED,
  CLOSE_POLICY,
  DETAIL_CODES,
  METHODS,
  NOT_PAIRED,
  PING_TEXT,
  challengeNonce,
  classifyCloseReason,
  gatewaySocketUrl,
  isChallenge,
  isConnectResponse,
  isEvent,
  isResponse,
  maskSecrets,
  parseFrame,
  readConnectRefusal,
  readHello,
  requestFrame,
  responseErrorText,
  responseSucceeded,
} from './gateway-protocol.js';

const REQUEST_TIMEOUT_MS = 30_000;
const PING_INTERVAL_MS = 30_000;
const CHALLENGE_WAIT_MS = 15_000;
const MAX_RECONNECTS = 20;
const FIRST_RECONNECT_DELAY_MS = 10_000;
const BACKOFF_BASE_MS = 2_000;
const BACKOFF_CAP_MS = 60_000;
const SILENCE_THRESHOLD_MS = 90_000;
const HEARTBEAT_CHECK_MS = SILENCE_THRESHOLD_MS / 3;
const MESSAGES_PER_SESSION = 100;
const READY_WAIT_MS = 15_000;
const REPAIR_PAUSE_MS = 3_000;
const RATE_LIMIT_PAUSE_MS = 30_000;
const SEEN_IDS_MAX = 1_000;
const SEEN_IDS_KEEP = 500;
const MAX_AUTH_RETRIES = 2;
// How the gateway answers a request for a method it does not have ("unknown method: <name>").
const UNKNOWN_METHOD_RE = /^unknown method\b/i;

const WS_CONNECTING = 0;
const WS_OPEN = 1;

// Keys of the texts this module produces, under comp_gateway_link. Each text is looked up when it
// is produced, so status texts and errors follow the interface language.
const TEXT = Object.freeze({
  handshakeFailed: 'handshake_failed',
  waitTimeout: 'wait_timeout',
  notConnected: 'not_connected',
  requestTimeout: 'request_timeout',
  disconnected: 'disconnected',
  configUpdated: 'config_updated',
  originRepairing: 'origin_repairing',
  originFailed: 'origin_failed',
  pairing: 'pairing',
  pairingFailed: 'pairing_failed',
  deviceRepairing: 'device_repairing',
  deviceFailed: 'device_failed',
  rateLimited: 'rate_limited',
  refused: 'refused',
  gaveUp: 'gave_up',
  pairFailed: 'pair_failed',
  refreshFailed: 'refresh_failed',
  authRetry: 'auth_retry',
  authFailed: 'auth_failed',
  reconnecting: 'reconnecting',
  refusalWithHint: 'refusal_with_hint',
});

// The hint added to a refused handshake's message, by the gateway's recommended next step.
const NEXT_STEP_HINTS = Object.freeze({
  retry_with_device_token: 'hint_retry_with_device_token',
  update_auth_configuration: 'hint_update_auth_configuration',
  update_auth_credentials: 'hint_update_auth_credentials',
  wait_then_retry: 'hint_wait_then_retry',
  review_auth_configuration: 'hint_review_auth_configuration',
});

const REPAIR_CODES = new Set([...DETAIL_CODES.repairable, ...DETAIL_CODES.deviceIdentity]);
const CREDENTIAL_CODES = new Set(DETAIL_CODES.credentials);
const RATE_LIMIT_CODES = new Set(DETAIL_CODES.rateLimited);

const errorText = (err) => (typeof err === 'string' ? err : err?.message || String(err));

// A random RFC 4122 version-4 UUID.
export function uuid() {
  const cryptoObj = globalThis.crypto;
  if (typeof cryptoObj?.randomUUID === 'function') return cryptoObj.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

export class WsClient {
  // `options` replaces what the client takes from the page, for tests: `WebSocket` (the socket
  // constructor), `setTimeout`, `clearTimeout`, `setInterval`, `clearInterval`, `now` (the clock
  // in milliseconds), `random` (numbers in [0, 1)), `logger` (console-like) and `t` (the text
  // lookup of i18n.js). Without them the page's own are used, looked up at each use.
  constructor(options = {}) {
    this._env = options;

    this._ws = null;
    this._url = '';
    this._token = '';
    this._password = '';
    this._pending = new Map();
    this._eventListeners = new Set();
    this._statusListeners = new Set();
    this._readyCallbacks = new Set();
    this._reconnectAttempts = 0;
    this._reconnectTimer = null;
    this._connected = false;
    this._gatewayReady = false;
    this._handshaking = false;
    this._connecting = false;
    this._intentionalClose = false;
    this._snapshot = null;
    this._hello = null;
    this._sessionKey = null;
    this._preferredSessionKey = null;
    this._pingTimer = null;
    this._challengeTimer = null;
    this._wsId = 0;
    this._autoPairAttempts = 0;
    this._authRetryCount = 0;
    this._serverVersion = null;
    this._lastConnectedAt = 0;
    this._lastMessageAt = 0;
    this._pendingReconnect = false;
    this._missedHeartbeats = 0;
    this._heartbeatTimer = null;
    this._reconnectState = 'idle';
    this._messageCache = new Map();
    this._seenMessageIds = new Set();
    // Requests waiting for readiness, so that disconnect() can end them too.
    this._readyWaiters = new Set();
    // Generation of the socket whose refused handshake is already being handled (repair, refresh
    // or rate-limit wait): the gateway's close that follows such a refusal changes nothing.
    this._refusalHandledFor = 0;
    // Methods the gateway answered "unknown method" (method → its answer), and the gateway they
    // hold for (address and version): such a method is not asked for again while they hold.
    this._missingMethods = new Map();
    this._missingMethodsOf = '';
  }

  // ---- what the page reads

  get connected() {
    return this._connected;
  }
  get connecting() {
    return this._connecting;
  }
  get gatewayReady() {
    return this._gatewayReady;
  }
  get snapshot() {
    return this._snapshot;
  }
  get hello() {
    return this._hello;
  }
  get sessionKey() {
    return this._sessionKey;
  }
  get preferredSessionKey() {
    return this._preferredSessionKey;
  }
  get serverVersion() {
    return this._serverVersion;
  }
  get reconnectState() {
    return this._reconnectState;
  }
  get reconnectAttempts() {
    return this._reconnectAttempts;
  }
  get lastConnectedAt() {
    return this._lastConnectedAt;
  }
  get lastMessageAt() {
    return this._lastMessageAt;
  }

  getConnectionInfo() {
    return {
      connected: this._connected,
      gatewayReady: this._gatewayReady,
      lastConnectedAt: this._lastConnectedAt,
      lastMessageAt: this._lastMessageAt,
      reconnectAttempts: this._reconnectAttempts,
      reconnectState: this._reconnectState,
      serverVersion: this._serverVersion,
      missedHeartbeats: this._missedHeartbeats,
      pendingReconnect: this._pendingReconnect,
    };
  }

  // ---- subscriptions

  onStatusChange(listener) {
    this._statusListeners.add(listener);
    return () => this._statusListeners.delete(listener);
  }

  onReady(callback) {
    this._readyCallbacks.add(callback);
    return () => this._readyCallbacks.delete(callback);
  }

  onEvent(listener) {
    this._eventListeners.add(listener);
    return () => this._eventListeners.delete(listener);
  }

  // ---- connection

  connect(host, token, { password, secure } = {}) {
    this._intentionalClose = false;
    this._autoPairAttempts = 0;
    this._token = token || '';
    this._password = password || '';
    const useTls = secure ?? globalThis.location?.protocol === 'https:';
    const url = gatewaySocketUrl(host, this._token, { secure: useTls });
    if (url !== this._url) this._missingMethods.clear();
    if (url === this._url && (this._connecting || this._handshaking || this._gatewayReady)) return;
    const state = this._ws?.readyState;
    if (this._ws && (state === WS_OPEN || state === WS_CONNECTING)) return;
    this._url = url;
    this._lastConnectedAt = this._now();
    this._open();
  }

  disconnect() {
    this._intentionalClose = true;
    this._stopPing();
    this._stopHeartbeat();
    this._clearReconnectTimer();
    this._clearChallengeTimer();
    this._rejectAllPending(this._text(TEXT.disconnected));
    this._rejectReadyWaiters(this._text(TEXT.disconnected));
    // The socket's own close event would only repeat what happens here.
    this._wsId += 1;
    this._closeSocket();
    this._connected = false;
    this._connecting = false;
    this._setStatus('disconnected');
    this._gatewayReady = false;
    this._handshaking = false;
    this._reconnectState = 'idle';
    this._pendingReconnect = false;
  }

  reconnect() {
    if (!this._url) return;
    this._intentionalClose = false;
    this._reconnectAttempts = 0;
    this._autoPairAttempts = 0;
    this._authRetryCount = 0;
    this._missedHeartbeats = 0;
    this._stopPing();
    this._stopHeartbeat();
    this._clearReconnectTimer();
    this._clearChallengeTimer();
    this._rejectAllPending(this._text(TEXT.disconnected));
    this._closeSocket();
    this._open();
  }

  setPreferredSessionKey(key) {
    this._preferredSessionKey = key || null;
  }

  static generateSessionKey(agentId = 'main', suffix = 'default') {
    const text = `${agentId}:${suffix}:tavlin-community`;
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
    return `agent:${agentId}:${(h >>> 0).toString(16).padStart(8, '0')}`;
  }

  // ---- requests

  request(method, params = {}) {
    if (this._missingMethods.has(method)) return Promise.reject(new Error(this._missingMethods.get(method)));
    if (!this._socketOpen() || !this._gatewayReady) {
      if (this._intentionalClose) return Promise.reject(new Error(this._text(TEXT.notConnected)));
      return this._afterReady().then(() => this.request(method, params));
    }
    return this._send(method, params);
  }

  // `idempotencyKey` (default a new uuid) is also the id of the run the gateway starts for the
  // message; a caller that must tell its run's events from others' chooses it.
  chatSend(sessionKey, message, attachments, { idempotencyKey = uuid() } = {}) {
    const params = { sessionKey, message, deliver: false, idempotencyKey };
    if (Array.isArray(attachments) && attachments.length > 0) params.attachments = attachments;
    return this.request(METHODS.CHAT_SEND, params);
  }

  chatHistory(sessionKey, limit = 200) {
    return this.request(METHODS.CHAT_HISTORY, { sessionKey, limit });
  }

  chatAbort(sessionKey, runId) {
    const params = { sessionKey };
    if (runId) params.runId = runId;
    return this.request(METHODS.CHAT_ABORT, params);
  }

  sessionsList(limit = 50) {
    return this.request(METHODS.SESSIONS_LIST, { limit });
  }

  sessionsDelete(key) {
    return this.request(METHODS.SESSIONS_DELETE, { key });
  }

  sessionsReset(key) {
    return this.request(METHODS.SESSIONS_RESET, { key });
  }

  sessionsCompactionList(key) {
    return this.request(METHODS.SESSIONS_COMPACTION_LIST, { key });
  }

  sessionsCompactionGet(key, checkpointId) {
    return this.request(METHODS.SESSIONS_COMPACTION_GET, { key, checkpointId });
  }

  sessionsCompactionBranch(key, checkpointId) {
    return this.request(METHODS.SESSIONS_COMPACTION_BRANCH, { key, checkpointId });
  }

  sessionsCompactionRestore(key, checkpointId) {
    return this.request(METHODS.SESSIONS_COMPACTION_RESTORE, { key, checkpointId });
  }

  skillsSearch(query, limit) {
    return this.request(METHODS.SKILLS_SEARCH, { query, limit });
  }

  skillsDetail(slug) {
    return this.request(METHODS.SKILLS_DETAIL, { slug });
  }

  execApprovalList() {
    return this.request(METHODS.EXEC_APPROVAL_LIST, {});
  }

  execApprovalGet(id) {
    return this.request(METHODS.EXEC_APPROVAL_GET, { id });
  }

  pluginApprovalList() {
    return this.request(METHODS.PLUGIN_APPROVAL_LIST, {});
  }

  // ---- message cache

  getCacheInfo() {
    const info = {};
    for (const [key, list] of this._messageCache) {
      info[key] = { count: list.length, oldest: list[0]?._cachedAt, newest: list[list.length - 1]?._cachedAt };
    }
    return info;
  }

  async fetchHistoryOnReconnect(sessionKey, limit = 200) {
    if (!sessionKey || !this._gatewayReady) return { error: 'not ready' };
    try {
      const reply = await this.chatHistory(sessionKey, limit);
      for (const message of Array.isArray(reply?.messages) ? reply.messages : []) this._cacheMessage(sessionKey, message);
      return { history: reply };
    } catch (err) {
      return { error: errorText(err) };
    }
  }

  // ---- opening and closing

  _open() {
    this._connecting = true;
    this._clearReconnectTimer();
    this._pendingReconnect = false;
    this._closeSocket();
    this._connected = false;
    this._gatewayReady = false;
    this._handshaking = false;
    this._reconnectState = 'attempting';
    this._setStatus('connecting');
    const id = ++this._wsId;
    let ws;
    try {
      const Socket = this._env.WebSocket ?? globalThis.WebSocket;
      ws = new Socket(this._url);
    } catch (err) {
      this._log('warn', 'create_failed', { url: this._url, error: errorText(err) });
      this._ws = null;
      this._connecting = false;
      this._scheduleReconnect();
      return;
    }
    this._ws = ws;
    this._log('log', 'connecting', { url: this._url });
    ws.onopen = () => id === this._wsId && this._handleOpen();
    ws.onmessage = (event) => id === this._wsId && this._handleMessage(event?.data);
    ws.onclose = (event) => id === this._wsId && this._handleClose(event ?? {});
    ws.onerror = () => id === this._wsId && this._log('warn', 'socket_error');
  }

  _handleOpen() {
    this._connecting = false;
    this._connected = true;
    this._reconnectAttempts = 0;
    this._missedHeartbeats = 0;
    this._lastConnectedAt = this._now();
    this._lastMessageAt = this._lastConnectedAt;
    this._startHeartbeat();
    this._setStatus('connected');
    this._startPing();
    this._clearChallengeTimer();
    this._challengeTimer = this._setTimeout(() => {
      this._challengeTimer = null;
      if (!this._handshaking && !this._gatewayReady) {
        this._log('warn', 'no_challenge');
        this._sendConnect('');
      }
    }, CHALLENGE_WAIT_MS);
  }

  _handleClose(event) {
    const code = event.code;
    const reason = typeof event.reason === 'string' ? event.reason : '';
    const generation = this._wsId;
    this._log('log', 'closed', { code: String(code), reason });
    this._ws = null;
    this._connected = false;
    this._connecting = false;
    this._clearChallengeTimer();
    this._stopPing();
    this._stopHeartbeat();
    this._gatewayReady = false;
    this._handshaking = false;
    // A response can no longer arrive on this socket.
    this._rejectAllPending(this._text(TEXT.disconnected));
    // The gateway closes the socket after refusing the handshake; when that refusal is already
    // being acted on (repair, credential refresh, rate-limit wait), the close changes nothing.
    if (this._refusalHandledFor === generation) return;

    if (code === CLOSE_CONFIG_CHANGED) {
      this._setStatus('reconnecting', this._text(TEXT.configUpdated));
      this._reopenAfter(REPAIR_PAUSE_MS, { resetAttempts: true });
      return;
    }
    if (code === CLOSE_POLICY && !this._intentionalClose) {
      this._handlePolicyClose(reason);
      return;
    }
    this._setStatus('disconnected');
    if (!this._intentionalClose) this._scheduleReconnect();
  }

  _handlePolicyClose(reason) {
    switch (classifyCloseReason(reason)) {
      case 'origin':
        if (this._autoPairAttempts === 0) this._autoPairAndReconnect(TEXT.originRepairing);
        else this._setStatus('error', this._text(TEXT.originFailed));
        return;
      case 'unauthorized':
        if (this._authRetryCount < MAX_AUTH_RETRIES) {
          this._authRetryCount += 1;
          const retry = { n: this._authRetryCount, max: MAX_AUTH_RETRIES };
          this._setStatus('reconnecting', this._text(TEXT.authRetry, retry));
          this._refreshCredentialsAndReconnect();
        } else {
          this._setStatus('auth_failed', this._text(TEXT.authFailed, { reason: reason || 'token mismatch' }));
          this._intentionalClose = true;
          this._rejectAllPending(this._text(TEXT.disconnected));
          this._rejectReadyWaiters(this._text(TEXT.disconnected));
        }
        return;
      case 'pairing':
        if (this._autoPairAttempts === 0) this._autoPairAndReconnect(TEXT.pairing);
        else this._setStatus('error', this._text(TEXT.pairingFailed));
        return;
      case 'device':
        if (this._autoPairAttempts === 0) this._autoPairAndReconnect(TEXT.deviceRepairing);
        else this._setStatus('error', this._text(TEXT.deviceFailed, { reason }));
        return;
      case 'rateLimited':
        this._setStatus('reconnecting', this._text(TEXT.rateLimited, { seconds: RATE_LIMIT_PAUSE_MS / 1000 }));
        this._reopenAfter(RATE_LIMIT_PAUSE_MS);
        return;
      default:
        this._setStatus('error', reason || this._text(TEXT.refused));
    }
  }

  _scheduleReconnect() {
    if (this._reconnectAttempts >= MAX_RECONNECTS) {
      this._reconnectState = 'idle';
      this._pendingReconnect = false;
      this._setStatus('error', this._text(TEXT.gaveUp));
      return;
    }
    const n = this._reconnectAttempts;
    const delay =
      n === 0
        ? FIRST_RECONNECT_DELAY_MS
        : Math.round(Math.min(BACKOFF_BASE_MS * 2 ** n, BACKOFF_CAP_MS) * (0.5 + this._random()));
    this._reconnectAttempts += 1;
    this._reconnectState = 'scheduled';
    this._pendingReconnect = true;
    const attempt = { n: this._reconnectAttempts, max: MAX_RECONNECTS, seconds: Math.round(delay / 1000) };
    this._setStatus('reconnecting', this._text(TEXT.reconnecting, attempt));
    this._clearReconnectTimer();
    this._reconnectTimer = this._setTimeout(() => {
      this._reconnectTimer = null;
      this._pendingReconnect = false;
      if (!this._intentionalClose) this._open();
    }, delay);
  }

  // Opens again after `ms`, unless the client was closed on purpose meanwhile.
  _reopenAfter(ms, { resetAttempts = false } = {}) {
    this._clearReconnectTimer();
    this._reconnectTimer = this._setTimeout(() => {
      this._reconnectTimer = null;
      if (this._intentionalClose) return;
      if (resetAttempts) this._reconnectAttempts = 0;
      this._open();
    }, ms);
  }

  // ---- handshake

  async _sendConnect(nonce) {
    const ws = this._ws;
    this._handshaking = true;
    let frame;
    try {
      frame = await api.createConnectFrame(nonce, this._token, this._password);
    } catch (err) {
      this._handshaking = false;
      this._log('warn', 'frame_failed', { error: errorText(err) });
      return;
    }
    if (ws && ws === this._ws && ws.readyState === WS_OPEN) {
      this._log('log', 'sending_connect', { id: String(frame?.id ?? '') });
      ws.send(JSON.stringify(frame));
    }
  }

  _handleConnectResponse(frame) {
    this._clearChallengeTimer();
    this._handshaking = false;
    if (responseSucceeded(frame)) {
      this._onConnectSuccess(frame.payload);
      return;
    }
    const { message, code, detailCode, nextStep, retryAfterMs } = readConnectRefusal(frame);
    this._log('warn', 'refused', { message, code: String(code ?? '-'), detail: String(detailCode ?? '-') });
    const generation = this._wsId;
    const handled = () => {
      this._refusalHandledFor = generation;
    };
    const canRepair = this._autoPairAttempts === 0;
    const canRefresh = this._authRetryCount < MAX_AUTH_RETRIES;

    if (REPAIR_CODES.has(detailCode)) {
      if (canRepair) {
        handled();
        this._autoPairAndReconnect();
        return;
      }
    } else if (CREDENTIAL_CODES.has(detailCode)) {
      if (canRefresh) {
        handled();
        this._authRetryCount += 1;
        this._refreshCredentialsAndReconnect();
        return;
      }
    } else if (RATE_LIMIT_CODES.has(detailCode)) {
      handled();
      const wait = retryAfterMs ?? RATE_LIMIT_PAUSE_MS;
      this._setStatus('reconnecting', this._text(TEXT.rateLimited, { seconds: Math.round(wait / 1000) }));
      this._reopenAfter(wait);
      return;
    } else if (canRepair && (code === NOT_PAIRED || /origin not allowed/i.test(message))) {
      handled();
      this._autoPairAndReconnect();
      return;
    } else if (canRefresh && /unauthorized/i.test(message)) {
      handled();
      this._authRetryCount += 1;
      this._refreshCredentialsAndReconnect();
      return;
    }

    const hintKey = Object.hasOwn(NEXT_STEP_HINTS, nextStep) ? NEXT_STEP_HINTS[nextStep] : null;
    const text = hintKey ? this._text(TEXT.refusalWithHint, { message, hint: this._text(hintKey) }) : message;
    this._setStatus('error', text);
    this._notifyReady(null, null, { error: true, message: text, detailCode, nextStep });
  }

  async _onConnectSuccess(payload) {
    this._autoPairAttempts = 0;
    this._authRetryCount = 0;
    const { hello, snapshot, serverVersion, sessionKey } = readHello(payload);
    this._hello = hello;
    this._snapshot = snapshot;
    this._serverVersion = serverVersion;
    this._sessionKey = sessionKey;
    const generation = this._wsId;
    const gateway = `${this._url}\u0000${this._serverVersion ?? ''}`;
    if (gateway !== this._missingMethodsOf) {
      this._missingMethods.clear();
      this._missingMethodsOf = gateway;
    }
    const preferred = this._preferredSessionKey;
    // A gateway that lacks sessions.resume keeps the session it assigned, as after a failed resume.
    if (preferred && preferred !== sessionKey && !this._missingMethods.has(METHODS.SESSIONS_RESUME)) {
      try {
        await this._send(METHODS.SESSIONS_RESUME, { key: preferred });
        this._sessionKey = preferred;
      } catch (err) {
        this._log('warn', 'resume_failed', { key: String(sessionKey), error: errorText(err) });
      }
      // The socket went away while the session was being resumed: its close has been handled.
      if (generation !== this._wsId || !this._socketOpen()) return;
    }
    this._gatewayReady = true;
    this._reconnectState = 'idle';
    this._pendingReconnect = false;
    this._log('log', 'ready', { version: String(this._serverVersion ?? '?'), key: String(this._sessionKey) });
    this._setStatus('ready');
    this._notifyReady(this._hello, this._sessionKey);
  }

  // Pairs the device and lists the page's origins, has the gateway reload, then opens again.
  // `statusKey` names the text reported meanwhile.
  async _autoPairAndReconnect(statusKey) {
    this._autoPairAttempts += 1;
    if (statusKey) this._setStatus('reconnecting', this._text(statusKey));
    try {
      const answer = await api.autoPairDevice();
      this._log('log', 'auto_pair', { answer: String(answer) });
    } catch (err) {
      this._setStatus('error', this._text(TEXT.pairFailed, { error: errorText(err) }));
      return;
    }
    try {
      await api.reloadGateway();
    } catch (err) {
      this._log('warn', 'reload_failed', { error: errorText(err) });
    }
    this._reopenAfter(REPAIR_PAUSE_MS, { resetAttempts: true });
  }

  // Takes the token and password from openclaw.json again (the file may have changed since the
  // page read it), then opens again.
  async _refreshCredentialsAndReconnect() {
    let config;
    try {
      invalidate('read_openclaw_config');
      config = await api.readOpenclawConfig();
    } catch (err) {
      this._setStatus('error', this._text(TEXT.refreshFailed, { error: errorText(err) }));
      return;
    }
    const auth = config?.gateway?.auth;
    const token = typeof auth?.token === 'string' ? auth.token : '';
    const password = typeof auth?.password === 'string' ? auth.password : '';
    if ((token && token !== this._token) || (password && password !== this._password)) {
      this._token = token;
      this._password = password;
      this._url = `${this._url.split('?')[0]}?token=${encodeURIComponent(token)}`;
      this._log('log', 'credentials_updated', { url: this._url });
    }
    try {
      await api.autoPairDevice();
    } catch (err) {
      this._log('warn', 'auto_pair_failed', { error: errorText(err) });
    }
    this._reopenAfter(REPAIR_PAUSE_MS);
  }

  // ---- incoming frames

  _handleMessage(data) {
    const frame = parseFrame(data);
    if (!frame) return;
    this._lastMessageAt = this._now();
    this._missedHeartbeats = 0;

    if (isChallenge(frame)) {
      this._clearChallengeTimer();
      this._sendConnect(challengeNonce(frame));
    } else if (isConnectResponse(frame)) {
      this._handleConnectResponse(frame);
    } else if (isResponse(frame)) {
      const pending = this._pending.get(frame.id);
      if (!pending) return;
      this._pending.delete(frame.id);
      this._clearTimeout(pending.timer);
      if (frame.ok) {
        pending.resolve(frame.payload);
        return;
      }
      const text = responseErrorText(frame);
      if (UNKNOWN_METHOD_RE.test(text)) this._missingMethods.set(pending.method, text);
      pending.reject(new Error(text));
    } else if (isEvent(frame)) {
      this._handleEvent(frame);
    }
  }

  _handleEvent(frame) {
    if (frame.id !== undefined && frame.id !== null) {
      if (this._seenMessageIds.has(frame.id)) return;
      this._seenMessageIds.add(frame.id);
      if (this._seenMessageIds.size > SEEN_IDS_MAX) {
        this._seenMessageIds = new Set([...this._seenMessageIds].slice(-SEEN_IDS_KEEP));
      }
    }
    if (frame.event === 'chat.message' && frame.payload?.sessionKey) {
      this._cacheMessage(frame.payload.sessionKey, frame.payload);
    }
    for (const listener of [...this._eventListeners]) {
      try {
        listener(frame);
      } catch (err) {
        this._log('error', 'event_listener_failed', { error: errorText(err) });
      }
    }
  }

  _cacheMessage(sessionKey, message) {
    if (!message || typeof message !== 'object') return;
    let list = this._messageCache.get(sessionKey);
    if (!list) {
      list = [];
      this._messageCache.set(sessionKey, list);
    }
    const id = message.id ?? message.messageId;
    if (id !== undefined && id !== null && list.some((m) => (m.id ?? m.messageId) === id)) return;
    list.push({ ...message, _cachedAt: this._now() });
    while (list.length > MESSAGES_PER_SESSION) list.shift();
  }

  // ---- sending

  _send(method, params) {
    return new Promise((resolve, reject) => {
      const ws = this._ws;
      if (!ws || ws.readyState !== WS_OPEN) {
        reject(new Error(this._text(TEXT.notConnected)));
        return;
      }
      const id = uuid();
      const timer = this._setTimeout(() => {
        if (this._pending.delete(id)) reject(new Error(this._text(TEXT.requestTimeout)));
      }, REQUEST_TIMEOUT_MS);
      this._pending.set(id, { resolve, reject, timer, method });
      try {
        ws.send(JSON.stringify(requestFrame(id, method, params ?? {})));
      } catch (err) {
        this._pending.delete(id);
        this._clearTimeout(timer);
        this._log('warn', 'send_failed', { method: String(method), error: errorText(err) });
        reject(new Error(this._text(TEXT.disconnected)));
      }
    });
  }

  // Resolves at the next successful handshake; rejects when it fails, on disconnect() or after
  // the readiness wait.
  _afterReady() {
    return new Promise((resolve, reject) => {
      const waiter = { reject: null };
      const finish = (fn, value) => {
        this._clearTimeout(timer);
        unsubscribe();
        this._readyWaiters.delete(waiter);
        fn(value);
      };
      const timer = this._setTimeout(() => finish(reject, new Error(this._text(TEXT.waitTimeout))), READY_WAIT_MS);
      const unsubscribe = this.onReady((hello, key, failure) => {
        if (failure?.error) finish(reject, new Error(failure.message || this._text(TEXT.handshakeFailed)));
        else finish(resolve);
      });
      waiter.reject = (text) => finish(reject, new Error(text));
      this._readyWaiters.add(waiter);
    });
  }

  _rejectReadyWaiters(text) {
    for (const waiter of [...this._readyWaiters]) waiter.reject(text);
  }

  _rejectAllPending(text) {
    const pending = [...this._pending.values()];
    this._pending.clear();
    for (const { reject, timer } of pending) {
      this._clearTimeout(timer);
      reject(new Error(text));
    }
  }

  // ---- keep-alive and silence check

  _startPing() {
    this._stopPing();
    // Only after the handshake: the gateway closes a socket whose first frame is not the connect
    // request, and a slow connect frame must not lose the race to a ping.
    this._pingTimer = this._setInterval(() => {
      if (this._gatewayReady && this._socketOpen()) this._ws.send(PING_TEXT);
    }, PING_INTERVAL_MS);
  }

  _stopPing() {
    if (this._pingTimer !== null) this._clearInterval(this._pingTimer);
    this._pingTimer = null;
  }

  _startHeartbeat() {
    this._stopHeartbeat();
    this._heartbeatTimer = this._setInterval(() => {
      if (!this._connected || !this._gatewayReady) return;
      if (this._now() - this._lastMessageAt <= SILENCE_THRESHOLD_MS) return;
      this._missedHeartbeats += 1;
      this._log('warn', 'silent', { n: this._missedHeartbeats });
      if (this._missedHeartbeats === 2 && this._socketOpen()) this._ws.send(PING_TEXT);
      if (this._missedHeartbeats >= 3) {
        this._stopHeartbeat();
        this.reconnect();
      }
    }, HEARTBEAT_CHECK_MS);
  }

  _stopHeartbeat() {
    if (this._heartbeatTimer !== null) this._clearInterval(this._heartbeatTimer);
    this._heartbeatTimer = null;
  }

  // ---- small helpers

  _notifyReady(hello, sessionKey, failure) {
    for (const callback of [...this._readyCallbacks]) {
      try {
        if (failure) callback(null, null, failure);
        else callback(hello, sessionKey);
      } catch (err) {
        this._log('error', 'ready_callback_failed', { error: errorText(err) });
      }
    }
  }

  _setStatus(status, message) {
    const text = message === undefined ? undefined : this._masked(message);
    if (text) this._log('log', 'status_text', { status, text });
    else this._log('log', 'status', { status });
    for (const listener of [...this._statusListeners]) {
      try {
        if (text === undefined) listener(status);
        else listener(status, text);
      } catch (err) {
        this._log('error', 'status_listener_failed', { error: errorText(err) });
      }
    }
  }

  _socketOpen() {
    return !!this._ws && this._ws.readyState === WS_OPEN;
  }

  _closeSocket() {
    const ws = this._ws;
    this._ws = null;
    if (!ws) return;
    try {
      ws.close();
    } catch {
      // already closed
    }
  }

  _clearChallengeTimer() {
    if (this._challengeTimer !== null) this._clearTimeout(this._challengeTimer);
    this._challengeTimer = null;
  }

  _clearReconnectTimer() {
    if (this._reconnectTimer !== null) this._clearTimeout(this._reconnectTimer);
    this._reconnectTimer = null;
  }

  _masked(text) {
    return maskSecrets(text, [this._token, this._password]);
  }

  // The text of `key` under comp_gateway_link in the current language.
  _text(key, params) {
    return (this._env.t ?? t)(`comp_gateway_link.${key}`, params);
  }

  // Logs the text of `key` (under comp_gateway_link.log) with secrets masked.
  _log(level, key, params) {
    const logger = this._env.logger ?? globalThis.console;
    logger?.[level]?.(`[ws] ${this._masked(this._text(`log.${key}`, params))}`);
  }

  _now() {
    return (this._env.now ?? Date.now)();
  }

  _random() {
    return (this._env.random ?? Math.random)();
  }

  _setTimeout(fn, ms) {
    return (this._env.setTimeout ?? globalThis.setTimeout)(fn, ms);
  }

  _clearTimeout(id) {
    (this._env.clearTimeout ?? globalThis.clearTimeout)(id);
  }

  _setInterval(fn, ms) {
    return (this._env.setInterval ?? globalThis.setInterval)(fn, ms);
  }

  _clearInterval(id) {
    (this._env.clearInterval ?? globalThis.clearInterval)(id);
  }
}

// One client per page: a module evaluated again (tests, a reloaded chunk) reuses the window's
// instance, so a page never holds two sockets.
export const wsClient = (() => {
  const win = globalThis.window;
  if (win?.__brisvontaWsClient) return win.__brisvontaWsClient;
  const client = new WsClient();
  if (win) win.__brisvontaWsClient = client;
  return client;
})();
