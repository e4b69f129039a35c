// The skill hub client against a loopback hub, with the real `openclaw` of the interop cache: an
// install lands where the engine looks for managed skills, and the index is fetched once per
// process.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startServeDoor } from '../support/serve-door.js';
import { cliOnlyHome, openclawPath } from './harness.js';

// A zip of stored entries, written by hand.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function zip(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const nameBuf = Buffer.from(name);
    const data = Buffer.from(text);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBuf.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBuf, data);
    centrals.push(central, nameBuf);
    offset += 30 + nameBuf.length + data.length;
  }
  const dir = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(Object.keys(files).length, 8);
  end.writeUInt16LE(Object.keys(files).length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
}

const SLUG = 'hub-demo';
let machine;
let hub;
let base;
let door;
const seen = [];

beforeAll(async () => {
  machine = await cliOnlyHome('skill-hub');
  const archive = zip({
    [`${SLUG}/SKILL.md`]: `---\nname: ${SLUG}\ndescription: A skill from the loopback hub\n---\n\n# Demo\n`,
    [`${SLUG}/notes.txt`]: 'notes\n',
  });
  hub = createServer((req, res) => {
    seen.push(req.url);
    if (req.url === '/skills.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ skills: [{ slug: SLUG, displayName: 'Hub demo', downloads: 3 }] }));
    } else if (req.url === `/skills/${SLUG}.zip`) {
      res.writeHead(200, { 'Content-Type': 'application/zip' });
      res.end(archive);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((done) => hub.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${hub.address().port}`;
  door = await startServeDoor({
    env: { ...machine.env, TAVLIN_VOVOROZO_ARCHIVE_BASE: base, TAVLIN_VOVOROZO_API_BASE: `${base}/api/v1` },
  });
}, 120_000);

afterAll(async () => {
  await door?.stop();
  await new Promise((done) => (hub ? hub.close(done) : done()));
  await machine?.cleanup();
});

describe('skill hub', () => {
  it('fetches the index once for two calls in one process', async () => {
    const first = await door.call('vovorozo_index');
    expect(first.ok, JSON.stringify(first.error)).toBe(true);
    expect(first.value).toEqual([expect.objectContaining({ slug: SLUG, display_name: 'Hub demo', downloads: 3 })]);
    const second = await door.call('vovorozo_index');
    expect(second.value).toEqual(first.value);
    expect(seen.filter((u) => u === '/skills.json')).toHaveLength(1);
  });

  it('installs into the directory where openclaw finds managed skills', async () => {
    const reply = await door.call('vovorozo_install', { slug: SLUG });
    expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
    const target = join(machine.home, '.openclaw/skills', SLUG);
    expect(reply.value).toEqual({ success: true, slug: SLUG, path: target });
    expect(existsSync(join(target, 'SKILL.md'))).toBe(true);
    expect(existsSync(join(target, SLUG))).toBe(false);

    const out = execFileSync(openclawPath, ['skills', 'list', '--json'], {
      env: machine.env,
      encoding: 'utf8',
      timeout: 90_000,
    });
    const listed = JSON.parse(out.slice(out.indexOf('{')));
    const skill = (listed.skills ?? []).find((s) => s.name === SLUG);
    expect(skill, out.slice(0, 2000)).toBeTruthy();
    expect(JSON.stringify(skill)).toMatch(/managed/);
  }, 120_000);
});
