// Made-up data the development backend hands out: reserved example host names, keys derived
// from fixed labels (so answers are stable from run to run), nothing that reaches a real server.
import { createHash } from 'node:crypto';

/** 32 bytes of made-up key material for a label, in the encoding the configs use. */
export function fakeKey(label, encoding = 'base64') {
  const bytes = createHash('sha256').update(`veyra-dev-backend:${label}`).digest();
  return encoding === 'base64url' ? bytes.toString('base64url') : bytes.toString('base64');
}

function fakeUuid(label) {
  const h = createHash('sha256').update(`veyra-dev-uuid:${label}`).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

export const LOCATIONS = [
  { id: 'nl-ams', country: 'NL', city: 'Амстердам' },
  { id: 'de-fra', country: 'DE', city: 'Франкфурт' },
  { id: 'fi-hel', country: 'FI', city: 'Хельсинки' },
  { id: 'tr-ist', country: 'TR', city: 'Стамбул' },
  { id: 'us-nyc', country: 'US', city: 'Нью-Йорк' },
];

export function vlessRealityLink(location, code, n = 1) {
  const host = `${location.id}-${n}.vpn.example.net`;
  const params = new URLSearchParams({
    type: 'tcp',
    security: 'reality',
    encryption: 'none',
    flow: 'xtls-rprx-vision',
    sni: 'www.example.com',
    fp: 'chrome',
    pbk: fakeKey(`reality-pbk:${location.id}`, 'base64url').slice(0, 43),
    sid: createHash('sha256').update(`sid:${location.id}`).digest('hex').slice(0, 8),
  });
  return `vless://${fakeUuid(`${code}:${location.id}:${n}`)}@${host}:443?${params}#${location.country}-${n}`;
}

export function amneziaWgConfig(location, code) {
  return [
    '[Interface]',
    `PrivateKey = ${fakeKey(`awg-private:${code}:${location.id}`)}`,
    'Address = 10.66.0.2/32',
    'DNS = 1.1.1.1, 1.0.0.1',
    'MTU = 1280',
    'Jc = 4',
    'Jmin = 40',
    'Jmax = 70',
    'S1 = 52',
    'S2 = 118',
    'S3 = 24',
    'S4 = 16',
    'H1 = 1183274412',
    'H2 = 2039288106',
    'H3 = 3119461712',
    'H4 = 4023517729',
    '',
    '[Peer]',
    `PublicKey = ${fakeKey(`awg-peer:${location.id}`)}`,
    `PresharedKey = ${fakeKey(`awg-psk:${code}:${location.id}`)}`,
    'AllowedIPs = 0.0.0.0/0, ::/0',
    `Endpoint = ${location.id}-awg.vpn.example.net:51820`,
    'PersistentKeepalive = 25',
    '',
  ].join('\n');
}

/** The profiles a standard account receives: a VLESS profile per location, AmneziaWG for two. */
export function standardProfiles(code) {
  const profiles = LOCATIONS.map((location) => ({
    name: `${location.city} · VLESS`,
    kind: 'vless',
    location_id: location.id,
    country: location.country,
    city: location.city,
    raw_config: vlessRealityLink(location, code),
  }));
  for (const location of LOCATIONS.slice(0, 2)) {
    profiles.push({
      name: `${location.city} · AmneziaWG`,
      kind: 'amneziawg',
      location_id: location.id,
      country: location.country,
      city: location.city,
      raw_config: amneziaWgConfig(location, code),
    });
  }
  return profiles;
}

export function initialLocationStatuses(now = new Date()) {
  const checkedAt = now.toISOString();
  return LOCATIONS.map((location, i) => ({
    id: location.id,
    status: i === 3 ? 'down' : 'up',
    vantage: i % 2 === 0 ? 'ru-edge' : 'control-plane',
    checked_at: checkedAt,
  }));
}
