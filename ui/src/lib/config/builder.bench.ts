import { bench, describe } from 'vitest';
import { parseAmneziaWg, parseHysteria2, parseVless } from '$lib/links';
import type { Profile } from '$lib/state/profile';
import { generateSingboxConfig } from './index';

const U = '6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01';
const REALITY = `vless://${U}@edge.example.net:443?type=tcp&security=reality&sni=www.example.com&pbk=PUBKEY&fp=chrome&sid=ab12&flow=xtls-rprx-vision#nl`;
const HY2 = 'hy2://p%40ss@hy.example.net:443?sni=h.example&alpn=h3&obfs=salamander&obfs-password=ob#de';
const AWG = `[Interface]\nPrivateKey = priv=\nAddress = 10.8.1.5/24\nMTU = 1280\nJc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 100\nS3 = 15\nS4 = 8\nH1 = 1234567\nH2 = 100-200\nH3 = 0x10\nH4 = 4\n[Peer]\nPublicKey = pub=\nPresharedKey = psk=\nEndpoint = awg.example.net:51820\nAllowedIPs = 0.0.0.0/0\n`;
const VPN = `vpn://${btoa(JSON.stringify({ containers: [{ container: 'amnezia-awg', 'amnezia-awg': { last_config: JSON.stringify({ config: AWG }) } }] })).replace(/=+$/, '')}`;

const profile = (kind: Profile['kind'], rawConfig: string, relayConfigs?: string[]): Profile => ({
  id: 'p', name: 'n', country: 'NL', city: 'c', address: '', transport: 't', rawConfig, kind, ...(relayConfigs ? { relayConfigs } : {}),
});
const options = { excludeDomains: ['bank.example', 'gov.example'], resolvedHosts: { 'edge.example.net': '203.0.113.7' } };

describe('parsers', () => {
  bench('parseVless Reality', () => void parseVless(REALITY));
  bench('parseHysteria2', () => void parseHysteria2(HY2));
  bench('parseAmneziaWg text', () => void parseAmneziaWg(AWG));
  bench('parseAmneziaWg vpn://', () => void parseAmneziaWg(VPN));
});

describe('whole configuration text', () => {
  bench('VLESS Reality', () => void JSON.stringify(generateSingboxConfig(profile('vless', REALITY), options)));
  bench('VLESS with 8 relays', () => void JSON.stringify(generateSingboxConfig(profile('vless', REALITY, Array(8).fill(REALITY)), options)));
  bench('AmneziaWG', () => void JSON.stringify(generateSingboxConfig(profile('amneziawg', AWG), options)));
});
