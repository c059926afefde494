// Every kind of configuration the front end writes, as the host hands it to the core (the
// placeholders filled), must load in the real core. A document the core refuses is a profile
// the user can never connect with.
import { execFile } from 'node:child_process';
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { quickLocationProfiles } from '$lib/links/quick';
import type { Profile } from '$lib/state/profile';
import { profile, renderFor, resetStores, type UserChoices } from '../render-config';

const run = promisify(execFile);
const REAL_DIR = resolve(import.meta.dirname, '../../../build/dev/real');
const CORE = process.env.VEYRA_CORE ?? join(REAL_DIR, 'sing-box');
const RULE_SET = resolve(import.meta.dirname, '../../../resources/geoip-ru.srs');
const work = mkdtempSync(join(tmpdir(), 'veyra-core-check-'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

/** A real X25519 public key, as links and configurations carry it. */
function publicKey(encoding: 'base64' | 'base64url'): string {
  const der = generateKeyPairSync('x25519').publicKey.export({ format: 'der', type: 'spki' });
  const raw = der.subarray(der.length - 32);
  return encoding === 'base64' ? raw.toString('base64') : raw.toString('base64url');
}
const key = () => randomBytes(32).toString('base64');

const U = '6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01';
const PBK = publicKey('base64url');
const vless = (host: string, params: string) => `vless://${U}@${host}:443?${params}#nl`;
const REALITY = vless('edge.example.net', `type=tcp&security=reality&sni=www.example.com&pbk=${PBK}&fp=chrome&sid=ab12&flow=xtls-rprx-vision&encryption=none`);

const AWG_INI = [
  '[Interface]', `PrivateKey = ${key()}`, 'Address = 10.66.0.2/24', 'DNS = 1.1.1.1, 1.0.0.1', 'MTU = 1280',
  'Jc = 4', 'Jmin = 40', 'Jmax = 70', 'S1 = 52', 'S2 = 118', 'S3 = 24', 'S4 = 16',
  'H1 = 1183274412', 'H2 = 2039288106', 'H3 = 0x10', 'H4 = 100-200', '',
  '[Peer]', `PublicKey = ${publicKey('base64')}`, `PresharedKey = ${key()}`, 'AllowedIPs = 0.0.0.0/0, ::/0',
  'Endpoint = 203.0.113.9:51820', 'PersistentKeepalive = 25', '',
].join('\n');
const vpnLink = (config: string) =>
  `vpn://${Buffer.from(JSON.stringify({ containers: [{ container: 'amnezia-awg', 'amnezia-awg': { last_config: JSON.stringify({ config }) } }] })).toString('base64url')}`;

interface Case extends UserChoices {
  name: string;
  profile: Profile;
}

const kinds: Case[] = [
  { name: 'VLESS+Reality, server a name', profile: profile('vless', REALITY) },
  { name: 'VLESS+Reality, name resolved', profile: profile('vless', REALITY), resolved: { 'edge.example.net': '203.0.113.7' } },
  { name: 'VLESS over TCP, no security', profile: profile('vless', vless('203.0.113.8', 'type=tcp&encryption=none&security=none')) },
  { name: 'VLESS over TCP with TLS and ALPN', profile: profile('vless', vless('tls.example.net', 'type=tcp&security=tls&sni=tls.example.net&alpn=h2,http/1.1&fp=firefox')) },
  { name: 'VLESS over WebSocket with path and host', profile: profile('vless', vless('ws.example.net', 'type=ws&path=%2Fws&host=cdn.example.net&security=tls&sni=cdn.example.net')) },
  { name: 'VLESS over WebSocket, name resolved', profile: profile('vless', vless('ws.example.net', 'type=ws&path=%2F&security=none')), resolved: { 'ws.example.net': '203.0.113.10' } },
  { name: 'VLESS over gRPC', profile: profile('vless', vless('grpc.example.net', 'type=grpc&serviceName=tunnel&security=tls&sni=grpc.example.net')) },
  { name: 'VLESS over HTTP', profile: profile('vless', vless('h.example.net', 'type=http&path=%2Fh&host=h.example.net&security=tls&sni=h.example.net')) },
  { name: 'VLESS over XHTTP', profile: profile('vless', vless('x.example.net', 'type=xhttp&path=%2Fx&security=reality&sni=www.example.com&pbk=' + PBK + '&fp=chrome')) },
  { name: 'Hysteria2', profile: profile('hysteria2', 'hy2://secret@hy.example.net:443?sni=hy.example.net#de') },
  { name: 'Hysteria2 with salamander, insecure, ALPN', profile: profile('hysteria2', 'hysteria2://secret@203.0.113.11:8443?obfs=salamander&obfs-password=pepper&insecure=1&alpn=h3#de') },
  { name: 'AmneziaWG from an INI text', profile: profile('amneziawg', AWG_INI) },
  { name: 'AmneziaWG from a vpn:// link', profile: profile('amneziawg', vpnLink(AWG_INI)) },
  { name: 'AmneziaWG whose endpoint is a name', profile: profile('amneziawg', AWG_INI.replace('203.0.113.9', 'awg.example.net')) },
  { name: 'AmneziaWG whose endpoint name was resolved', profile: profile('amneziawg', AWG_INI.replace('203.0.113.9', 'awg.example.net')), resolved: { 'awg.example.net': '203.0.113.12' } },
  {
    name: 'relay group (URL test) over three VLESS links',
    profile: profile('vless', REALITY, { relayConfigs: [vless('203.0.113.13', 'type=tcp&security=none'), '  ', vless('relay.example.net', 'type=ws&path=%2F&security=none')] }),
  },
  { name: 'relay group on one address twice', profile: profile('vless', vless('203.0.113.14', 'type=tcp&security=none'), { relayConfigs: [vless('203.0.113.14', 'type=ws&path=%2F&security=none')] }) },
];

const settingsCases: Case[] = [
  ...(['cloudflare', 'google', 'quad9', 'adguard'] as const).map((preset) => ({ name: `DNS preset ${preset}`, profile: profile('vless', REALITY), preset })),
  { name: 'exclusions', profile: profile('vless', REALITY), domains: ['bank.example', '', '  ', 'gosuslugi.example.ru'] },
  { name: 'LAN access off, server a name', profile: profile('vless', REALITY), allowLan: false },
  { name: 'LAN access off, server resolved', profile: profile('hysteria2', 'hy2://secret@hy.example.net:443'), allowLan: false, resolved: { 'hy.example.net': '203.0.113.15' } },
  { name: 'LAN access off, AmneziaWG', profile: profile('amneziawg', AWG_INI), allowLan: false, domains: ['bank.example'] },
];

const quickCases: Case[] = quickLocationProfiles().map((p) => ({ name: `quick location ${p.id}`, profile: p }));

afterEach(resetStores);

/** The document as the host writes it: the secret and the rule set's path filled in. */
function asWritten(c: Case): string {
  return renderFor(c.profile, c)
    .replaceAll('__CLASH_API_SECRET__', randomBytes(32).toString('hex'))
    .replaceAll('__GEOIP_RU_PATH__', JSON.stringify(RULE_SET).slice(1, -1));
}

async function check(c: Case, index: number): Promise<void> {
  const file = join(work, `config-${index}.json`);
  writeFileSync(file, asWritten(c), { mode: 0o600 });
  try {
    await run(CORE, ['check', '-c', file]);
  } catch (e) {
    const err = e as { stderr?: string; message: string };
    throw new Error(`the core refused "${c.name}": ${err.stderr || err.message}`);
  }
}

describe('the real core loads every configuration the front end writes', () => {
  it('is our build of the core', async () => {
    expect(existsSync(CORE), `no core at ${CORE}: build it (cmake --build --preset dev)`).toBe(true);
    const { stdout } = await run(CORE, ['version']);
    expect(stdout).toMatch(/^sing-box version 1\.13\.\d+ \(Veyra build/);
  });

  describe('each kind of profile', () => {
    it.each(kinds.map((c, i) => [c.name, c, i] as const))('%s', async (_name, c, i) => check(c, i));
  });

  describe('each setting', () => {
    it.each(settingsCases.map((c, i) => [c.name, c, 100 + i] as const))('%s', async (_name, c, i) => check(c, i));
  });

  describe('each quick location', () => {
    it('there are five', () => expect(quickCases).toHaveLength(5));
    it.each(quickCases.map((c, i) => [c.name, c, 200 + i] as const))('%s', async (_name, c, i) => check(c, i));
  });

  // The table proves nothing if the core accepts anything.
  it('refuses a document with a fault in the awg endpoint, naming the member', async () => {
    const file = join(work, 'bad.json');
    writeFileSync(file, asWritten({ name: 'bad', profile: profile('amneziawg', AWG_INI.replace('Jmax = 70', 'Jmax = 20')) }));
    await expect(run(CORE, ['check', '-c', file])).rejects.toMatchObject({ stderr: expect.stringContaining('awg: jmax: 20 is below jmin 40') });
  });
});
