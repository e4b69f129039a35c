// @vitest-environment jsdom
// The sensitive-data check of outgoing chat texts: patterns and their checks, the overlap rule,
// masking, stripping, previews, settings, and the dialog's four choices.
import { beforeEach, describe, expect, it } from 'vitest';
import { freshI18n, reduceMotion, useChineseLocale } from './support/page-env.js';

let s;

beforeEach(async () => {
  useChineseLocale();
  reduceMotion();
  document.body.innerHTML = '';
  await freshI18n();
  s = await import('../../web/shared/sensitive-detect.js');
});

const ANTHROPIC = `sk-ant-api03-${'a'.repeat(30)}`;
const OPENAI = `sk-${'b'.repeat(24)}`;
const GOOGLE = `AIza${'c'.repeat(35)}`;
const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U';
const PEM = '-----BEGIN RSA PRIVATE KEY-----';
const ID = '11010519491231002X'; // a valid GB 11643 check character
const MOBILE = '13812345678';
const CARD = '4111111111111111'; // passes Luhn

describe('detection', () => {
  it.each([
    ['api_key_anthropic', `key ${ANTHROPIC} end`, ANTHROPIC],
    ['api_key_openai', `key=${OPENAI}`, OPENAI],
    ['api_key_google', `g ${GOOGLE}.`, GOOGLE],
    ['jwt', `Bearer ${JWT}`, JWT],
    ['pem_private', `${PEM}\nMIIEow\n-----END RSA PRIVATE KEY-----`, PEM],
    ['pem_private', '-----BEGIN PRIVATE KEY-----', '-----BEGIN PRIVATE KEY-----'],
    ['cn_id_card', `身份证 ${ID}`, ID],
    ['cn_id_card', `id ${ID.toLowerCase()}`, ID.toLowerCase()],
    ['cn_mobile', `电话${MOBILE}。`, MOBILE],
    ['credit_card', `card ${CARD}`, CARD],
  ])('finds %s', (type, text, match) => {
    expect(s.detectSensitive(text)).toEqual([{ type, match, index: text.indexOf(match), length: match.length }]);
  });

  it.each([
    ['a mobile number inside a longer digit run', '813812345678'],
    ['an identity number with a wrong check character', '110105194912310021'],
    ['a 16-digit run that fails Luhn', '4111111111111112'],
    ['a Google prefix with 34 characters', `AIza${'c'.repeat(34)} `],
    ['a short sk- text', 'sk-short'],
    ['empty text', ''],
  ])('ignores %s', (_, text) => {
    expect(s.detectSensitive(text)).toEqual([]);
  });

  it('ignores what is not a text', () => {
    expect(s.detectSensitive(null)).toEqual([]);
    expect(s.detectSensitive(42)).toEqual([]);
  });

  it('reports an Anthropic key once and an identity number that passes Luhn as an identity number', () => {
    expect(s.detectSensitive(ANTHROPIC).map((f) => f.type)).toEqual(['api_key_anthropic']);
    // passes both the GB 11643 check and Luhn
    const luhnId = '110105194912310150';
    expect(s.detectSensitive(luhnId, ['credit_card']).map((f) => f.type)).toEqual(['credit_card']);
    expect(s.detectSensitive(luhnId).map((f) => f.type)).toEqual(['cn_id_card']);
  });

  it('with one kind enabled reports only that kind', () => {
    expect(s.detectSensitive(`${OPENAI} ${MOBILE}`, ['cn_mobile']).map((f) => f.type)).toEqual(['cn_mobile']);
  });

  it('orders findings by position', () => {
    const text = `${MOBILE} then ${OPENAI} then ${CARD}`;
    expect(s.detectSensitive(text).map((f) => f.type)).toEqual(['cn_mobile', 'api_key_openai', 'credit_card']);
  });
});

describe('mask, strip and previews', () => {
  it('masks two findings on one line and keeps the rest of it; stripping drops the whole line', () => {
    const text = `first line\ncall ${MOBILE} or use ${OPENAI} now\nlast`;
    const found = s.detectSensitive(text);
    expect(s.maskSensitive(text, found)).toBe('first line\ncall [REDACTED_CN_MOBILE] or use [REDACTED_API_KEY_OPENAI] now\nlast');
    expect(s.stripSensitiveLines(text, found)).toBe('first line\nlast');
  });

  it('touches only the begin marker of a pasted PEM key', () => {
    const text = `${PEM}\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----`;
    const found = s.detectSensitive(text);
    expect(s.maskSensitive(text, found)).toBe('[REDACTED_PEM_PRIVATE]\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----');
    expect(s.stripSensitiveLines(text, found)).toBe('MIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----');
  });

  it.each([
    ['12345678', '12***'],
    ['123456789', '1234***6789'],
    ['ab', 'ab***'],
  ])('preview of %s is %s', (match, want) => {
    expect(s.previewMatch(match)).toBe(want);
  });

  it('groups findings by kind in order of first occurrence, three previews each', () => {
    const text = [MOBILE, OPENAI, '13900000001', '13900000002', '13900000003'].join(' ');
    expect(s.summarizeFindings(s.detectSensitive(text))).toEqual([
      { type: 'cn_mobile', count: 4, previews: ['1381***5678', '1390***0001', '1390***0002'], rest: 1 },
      { type: 'api_key_openai', count: 1, previews: ['sk-b***bbbb'], rest: 0 },
    ]);
  });
});

describe('settings', () => {
  it('absent or unreadable settings mean on with every kind; unknown kinds are dropped', () => {
    expect(s.loadSensitiveSettings()).toEqual({ enabled: true, types: s.listSensitiveTypes() });
    localStorage.setItem('tavlin-community-sensitive-detect', '{not json');
    expect(s.loadSensitiveSettings().enabled).toBe(true);
    localStorage.setItem('tavlin-community-sensitive-detect', JSON.stringify({ enabled: false, types: ['jwt', 'nope'] }));
    expect(s.loadSensitiveSettings()).toEqual({ enabled: false, types: ['jwt'] });
    s.saveSensitiveSettings({ enabled: 1, types: 'x' });
    expect(JSON.parse(localStorage.getItem('tavlin-community-sensitive-detect'))).toEqual({ enabled: true, types: s.listSensitiveTypes() });
  });
});

describe('the check before sending', () => {
  const text = `call ${MOBILE}\nok`;
  const dialog = () => document.querySelector('.sensitive-modal');
  const press = (action) => dialog().querySelector(`[data-action="${action}"]`).click();

  it('sends unchanged and opens nothing when switched off or nothing is found', async () => {
    s.saveSensitiveSettings({ enabled: false });
    expect(await s.checkOutgoingText(text)).toEqual({ action: 'send', text });
    s.saveSensitiveSettings({ enabled: true });
    expect(await s.checkOutgoingText('nothing here')).toEqual({ action: 'send', text: 'nothing here' });
    expect(dialog()).toBeNull();
  });

  it('shows the findings as text, mask focused', async () => {
    const pending = s.checkOutgoingText(`${text} ${OPENAI}`);
    await Promise.resolve();
    const modal = dialog();
    expect(modal.querySelector('.modal-title').textContent).toBe('⚠ 检测到 2 项敏感信息');
    expect(modal.textContent).toContain('中国大陆手机号 × 1');
    expect(modal.textContent).toContain('1381***5678');
    expect(modal.textContent).toContain('发送前你可以掩码、移除敏感项,或确认原文发送。');
    expect([...modal.querySelectorAll('[data-action]')].map((b) => b.textContent)).toEqual(['取消', '移除包含行', '掩码后发送', '原文发送']);
    expect(document.activeElement.dataset.action).toBe('mask');
    press('cancel');
    expect(await pending).toEqual({ action: 'cancel', text: null });
  });

  it.each([
    ['strip', { action: 'strip', text: 'ok' }],
    ['mask', { action: 'mask', text: 'call [REDACTED_CN_MOBILE]\nok' }],
  ])('%s', async (action, want) => {
    const pending = s.checkOutgoingText(text);
    await Promise.resolve();
    press(action);
    expect(await pending).toEqual(want);
  });

  it('sends as is only after the second confirmation; Escape and a click beside cancel', async () => {
    let pending = s.checkOutgoingText(text);
    await Promise.resolve();
    press('send');
    await Promise.resolve();
    let confirm = [...document.querySelectorAll('.modal')].find((el) => !el.classList.contains('sensitive-modal'));
    expect(confirm.textContent).toContain('⚠ 确认原文发送?当前消息包含 1 个敏感项。');
    confirm.querySelector('[data-action="cancel"]').click();
    await new Promise((r) => setTimeout(r, 10));
    expect(dialog()).not.toBeNull();
    press('send');
    await Promise.resolve();
    confirm = [...document.querySelectorAll('.modal')].find((el) => !el.classList.contains('sensitive-modal'));
    confirm.querySelector('[data-action="confirm"]').click();
    expect(await pending).toEqual({ action: 'send', text });

    pending = s.checkOutgoingText(text);
    await Promise.resolve();
    dialog().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect((await pending).action).toBe('cancel');

    pending = s.checkOutgoingText(text);
    await Promise.resolve();
    document.querySelector('.sensitive-overlay').click();
    expect((await pending).action).toBe('cancel');
  });
});

describe('question card', () => {
  it('answers a multiple choice with the extra text, and shows the answer as text', async () => {
    const tools = await import('../../web/shared/assistant-tools.js');
    const box = document.createElement('div');
    const answer = tools.renderQuestionCard(box, { question: '<b>pick</b>', type: 'multiple', options: ['A', '<i>B</i>'] });
    expect(box.querySelector('.ast-question-title').textContent).toBe('<b>pick</b>');
    expect(box.querySelector('b')).toBeNull();
    const [a, b] = box.querySelectorAll('input[type="checkbox"]');
    a.checked = true;
    b.checked = true;
    box.querySelector('.ast-question-extra').value = 'C';
    expect(box.querySelector('.ast-question-extra').placeholder).toBe('或输入自定义内容...');
    box.querySelector('[data-action="confirm"]').click();
    expect(await answer).toBe('A、<i>B</i>、C');
    expect(box.querySelector('.ast-question-answer').textContent).toBe('✓ A、<i>B</i>、C');
    expect(box.querySelector('i')).toBeNull();

    const skipped = tools.renderQuestionCard(box, { question: 'q', type: 'text' });
    expect(box.querySelector('textarea').placeholder).toBe('请输入...');
    box.querySelectorAll('[data-action="skip"]')[0].click();
    expect(await skipped).toBeNull();
    expect(box.lastChild.textContent).toContain('— 已跳过');
  });
});
