// @vitest-environment jsdom
// The diagnosis page: nothing before the button is pressed, a run drawn from the backend's result
// (escaped, unknown steps under their own names), and a failed run after a good one.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBackend } from './support/fake-backend.js';
import { freshI18n, useChineseLocale } from './support/page-env.js';

const STEP_NAMES = ['config', 'device_key', 'allowed_origins', 'tcp_port', 'http_health', 'err_log'];

function result({ failed = [], env = {}, steps } = {}) {
  const list =
    steps ??
    STEP_NAMES.map((name, i) => ({
      name,
      ok: !failed.includes(name),
      message: failed.includes(name) ? `${name} 失败` : `${name} 通过`,
      durationMs: i,
    }));
  return {
    steps: list,
    env: {
      openclawDir: '/home/u/.openclaw',
      configExists: true,
      port: 18789,
      authMode: 'token',
      deviceKeyExists: true,
      gatewayOwner: '{"pid":1}',
      errLogExcerpt: '',
      ...env,
    },
    overallOk: failed.length === 0,
    summary: failed.length === 0 ? '所有检查项通过' : `以下检查未通过: ${failed.join(', ')}`,
  };
}

let backend;
let page;

async function open(answer) {
  backend = installFakeBackend({ diagnose_gateway_connection: answer });
  await freshI18n();
  const mod = await import('../../web/pages/diagnose.js');
  page = mod.render();
  document.body.appendChild(page);
}

const $ = (selector) => page.querySelector(selector);

// Presses the button and waits until the run has been drawn (the button is enabled again).
async function run() {
  $('#btn-diagnose').click();
  await expect.poll(() => $('#btn-diagnose').disabled).toBe(false);
}

beforeEach(useChineseLocale);

afterEach(() => {
  document.body.innerHTML = '';
  delete window.__TAVLIN__;
});

describe('the diagnosis page', () => {
  it('asks nothing before the button is pressed and shows only the empty card', async () => {
    await open(result());
    expect(backend.calls).toEqual([]);
    expect($('#diagnose-steps').textContent).toBe('点击「运行诊断」开始检测');
    expect($('#diagnose-steps').children).toHaveLength(1);
    expect($('#diagnose-summary').innerHTML).toBe('');
    expect($('#diagnose-env').hidden).toBe(true);
  });

  it('disables the button and shows six placeholders while the diagnosis runs', async () => {
    let finish;
    await open(() => new Promise((resolve) => (finish = resolve)));
    $('#btn-diagnose').click();
    expect($('#btn-diagnose').disabled).toBe(true);
    expect($('#btn-diagnose').textContent).toBe('诊断中...');
    expect($('#diagnose-steps').querySelectorAll('.loading-placeholder')).toHaveLength(6);
    await expect.poll(() => typeof finish).toBe('function');
    finish(result());
    await expect.poll(() => $('#btn-diagnose').disabled).toBe(false);
    expect($('#btn-diagnose').textContent).toBe('运行诊断');
    expect(backend.count('diagnose_gateway_connection')).toBe(1);
  });

  it('shows every step with its label, verdict, duration and message, and the environment', async () => {
    await open(result({ failed: ['tcp_port', 'http_health'] }));
    await run();
    const cards = [...page.querySelectorAll('.diagnose-step')].map((card) => ({
      label: card.querySelector('.diagnose-step-label').textContent,
      failed: card.classList.contains('is-failed'),
      duration: card.querySelector('.diagnose-step-duration').textContent,
    }));
    expect(cards).toEqual([
      { label: '配置文件', failed: false, duration: '0ms' },
      { label: '设备密钥', failed: false, duration: '1ms' },
      { label: 'Origins 白名单', failed: false, duration: '2ms' },
      { label: 'TCP 端口', failed: true, duration: '3ms' },
      { label: 'HTTP 健康检查', failed: true, duration: '4ms' },
      { label: '错误日志', failed: false, duration: '5ms' },
    ]);
    const summary = $('#diagnose-summary .diagnose-summary-card');
    expect(summary.classList.contains('is-failed')).toBe(true);
    expect(summary.textContent).toBe('以下检查未通过: tcp_port, http_health');
    const rows = [...page.querySelectorAll('#env-content tr')].map((tr) => tr.querySelector('th').textContent);
    expect(rows).toEqual(['OpenClaw 目录', '端口', '认证模式', '设备密钥']);
    expect($('#env-content').textContent).toContain('/home/u/.openclaw');
    expect($('#env-content').textContent).not.toContain('"pid"');
    expect($('#diagnose-env').hidden).toBe(false);
  });

  it('says all passed when every step passed', async () => {
    await open(result());
    await run();
    const summary = $('#diagnose-summary .diagnose-summary-card');
    expect(summary.classList.contains('is-ok')).toBe(true);
    expect(summary.textContent).toBe('✅ 全部通过');
  });

  it('shows texts from the backend as text, and a step it does not know under its own name', async () => {
    const steps = [
      { name: 'config', ok: false, message: 'JSON 解析失败: <img src=x onerror=alert(1)>', durationMs: 2 },
      { name: 'brand_new_step', ok: true, message: 'fine & dandy', durationMs: 1 },
    ];
    await open(result({ steps, env: { errLogExcerpt: '<script>FATAL</script>\n\u001b[31mEADDRINUSE\u001b[39m', authMode: '<b>x</b>' } }));
    await run();
    expect(page.querySelector('img, script, b')).toBeNull();
    const messages = [...page.querySelectorAll('.diagnose-step-message')].map((el) => el.textContent);
    expect(messages).toEqual(['JSON 解析失败: <img src=x onerror=alert(1)>', 'fine & dandy']);
    expect(page.querySelector('[data-step="brand_new_step"] .diagnose-step-label').textContent).toBe('brand_new_step');
    const excerpt = page.querySelector('details.diagnose-err-log');
    expect(excerpt.open).toBe(false);
    expect(excerpt.querySelector('summary').textContent).toBe('错误日志摘录');
    expect(excerpt.querySelector('pre').textContent).toBe('<script>FATAL</script>\nEADDRINUSE');
    expect($('#env-content').textContent).toContain('<b>x</b>');
  });

  it('shows no excerpt when the error log gave none', async () => {
    await open(result());
    await run();
    expect(page.querySelector('details')).toBeNull();
  });

  it('after a failed run that followed a good one: empty summary, the failure, the earlier environment', async () => {
    let fail = false;
    await open(() => {
      if (fail) throw '诊断命令出错 <x>';
      return result({ env: { openclawDir: '/earlier/run' } });
    });
    await run();
    fail = true;
    await run();
    expect($('#diagnose-summary').innerHTML).toBe('');
    const failure = $('#diagnose-steps .diagnose-empty');
    expect(failure.classList.contains('is-error')).toBe(true);
    expect(failure.textContent).toBe('诊断失败: 诊断命令出错 <x>');
    expect(page.querySelector('.diagnose-step')).toBeNull();
    expect($('#diagnose-env').hidden).toBe(false);
    expect($('#env-content').textContent).toContain('/earlier/run');
    const toast = document.querySelector('.toast.error .toast-message');
    expect(toast.textContent).toBe('诊断失败: 诊断命令出错 <x>');
  });
});
