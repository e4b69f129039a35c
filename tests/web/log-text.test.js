import { describe, expect, it } from 'vitest';
import { stripTerminalCodes } from '../../web/shared/log-text.js';
import { highlightLine } from '../../web/pages/logs.js';
import { logMarkup } from '../../web/pages/dashboard.js';
import { filterEntries } from '../../web/pages/hermes/logs.js';

describe('terminal codes in log text', () => {
  it.each([
    ['gateway colours', '\x1b[90m2026-04-12\x1b[39m \x1b[36m[gateway]\x1b[39m ready', '2026-04-12 [gateway] ready'],
    ['bold and reset with several parameters', '\x1b[1;31mERROR\x1b[0m boom', 'ERROR boom'],
    ['256-colour and true-colour forms', '\x1b[38;5;208mA\x1b[38;2;1;2;3mB\x1b[m', 'AB'],
    ['cursor and erase sequences', 'x\x1b[2K\x1b[1Gy\x1b[?25l', 'xy'],
    ['a window title (OSC ending in BEL and in ESC \\)', '\x1b]0;title\x07a\x1b]2;t\x1b\\b', 'ab'],
    ['8-bit CSI', '\x9b31mred\x9b0m', 'red'],
    ['text that only looks like a code', '[36m is no code; array[0m]', '[36m is no code; array[0m]'],
    ['absent value', undefined, ''],
  ])('%s', (_, input, expected) => {
    expect(stripTerminalCodes(input)).toBe(expected);
  });

  it('the logs page highlights the query in the plain text, even across a colour boundary', () => {
    const line = '\x1b[36m[gate\x1b[39mway] <ok>';
    expect(highlightLine(line, 'gateway')).toBe('[<mark>gateway</mark>] &lt;ok&gt;');
    expect(highlightLine(line, '')).toBe('[gateway] &lt;ok&gt;');
  });

  it('the dashboard reads the level of a coloured line', () => {
    const markup = logMarkup('\x1b[90m2026-04-12 10:00:01\x1b[39m \x1b[31mERROR\x1b[39m broke');
    expect(markup).not.toContain('\x1b');
    expect(markup).toContain('tone-red');
  });

  it('the Hermes logs search matches the plain text of a coloured line', () => {
    const entries = [{ raw: '\x1b[36m[gate\x1b[39mway] up' }, { raw: 'other' }];
    expect(filterEntries(entries, 'gateway')).toEqual([entries[0]]);
  });
});
