// The live controller over a stand-in bridge: what crosses to the host, and how its failures read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connection, profiles, settings, zeroStats } from '$lib/state';
import type { Profile } from '$lib/state';
import { autoConnectEnabled, controller, failover, startReturnCheck } from './index';

const good: Profile = {
  id: 'p-good',
  name: 'NL',
  country: 'NL',
  city: 'Амстердам',
  address: 'nl.vpn.example.net:443',
  transport: 'VLESS+Reality',
  rawConfig:
    'vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@nl.vpn.example.net:443?type=tcp&security=reality&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sni=www.example.org&fp=chrome&sid=ab&encryption=none#nl',
  kind: 'vless',
};
const broken: Profile = { ...good, id: 'p-broken', rawConfig: 'vless://no-at-sign' };

type Call = { name: string; args: Record<string, unknown> | null };
let calls: Call[];
let answers: Record<string, (args: Record<string, unknown> | null) => unknown>;

beforeEach(() => {
  calls = [];
  answers = {
    resolve_host: () => '198.18.0.7',
    connect: () => null,
    disconnect: () => null,
    // A core whose first delay test has passed.
    get_stats: () => ({ ...zeroStats(), tunnelVerified: true }),
  };
  (window as unknown as { __veyra: unknown }).__veyra = {
    invoke: async (name: string, args: Record<string, unknown> | null) => {
      calls.push({ name, args });
      const a = answers[name];
      if (!a) throw new Error(`unexpected command ${name}`);
      return a(args);
    },
  };
  connection.state = 'disconnected';
  connection.errorMessage = null;
});
afterEach(() => {
  delete (window as unknown as { __veyra?: unknown }).__veyra;
  profiles.active = null;
});

describe('connection controller over the bridge', () => {
  it('resolves the server name, sends the built configuration with the looked-up address, and connects', async () => {
    profiles.active = good;
    await controller.doConnect();
    expect(calls.map((c) => c.name)).toEqual(['set_block', 'resolve_host', 'connect', 'get_stats']);
    expect(calls[0].args).toEqual({ hold: true, lockdown: false });
    expect(calls[1].args).toEqual({ host: 'nl.vpn.example.net' });
    const args = calls[2].args!;
    expect(args.resetDiagnostics).toBe(true);
    const config = JSON.parse(args.configJson as string);
    expect(JSON.stringify(config)).toContain('198.18.0.7');
    expect(connection.state).toBe('connected');
  });

  it('a host refusal shows the host text alone', async () => {
    profiles.active = good;
    answers.connect = () => {
      throw new Error('could not write config: Permission denied');
    };
    await controller.doConnect();
    expect(connection).toMatchObject({ state: 'error', errorMessage: 'could not write config: Permission denied' });
  });

  it('a profile that does not parse shows the kind name and the builder text', async () => {
    profiles.active = broken;
    await controller.doConnect();
    // The block held for the attempt is lifted with the error.
    expect(calls.map((c) => c.name)).toEqual(['set_block', 'set_block']);
    expect(connection.state).toBe('error');
    expect(connection.errorMessage).toMatch(/^Error: Профиль некорректен: /);
  });
});

describe('the user\'s own location while another stands in', () => {
  const standIn: Profile = { ...good, id: 'p-hel', city: 'Хельсинки', kind: 'hysteria2', rawConfig: 'hy2://pw@198.18.1.2:443?sni=h.example' };
  afterEach(() => {
    failover.forgetMove();
    vi.useRealTimers();
  });

  it('the stand-in\'s configuration carries it; its tests ask the host about that outbound alone, and a pass is kept for the offer', async () => {
    vi.useFakeTimers();
    const stop = startReturnCheck();
    answers.test_outbound = () => ({ ok: true, ms: 30, error: '', absent: false, nextCheckMs: 60_000 });
    profiles.active = standIn;
    failover.chosen = good;
    void controller.doConnect();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(connection.state).toBe('connected');
    const config = JSON.parse(calls.find((c) => c.name === 'connect')!.args!.configJson as string) as { outbounds: { tag: string; server?: string }[] };
    expect(config.outbounds.map((o) => o.tag)).toEqual(['vpn-out', 'return-check', 'direct']);
    expect(config.outbounds[1].server).toBe('nl.vpn.example.net');
    // The first look a minute after the start, then two passes that confirm it.
    await vi.advanceTimersByTimeAsync(60_000 + 2 * 5_000);
    expect(calls.filter((c) => c.name === 'test_outbound').map((c) => c.args)).toEqual([{ tag: 'return-check' }, { tag: 'return-check' }, { tag: 'return-check' }]);
    expect(failover.returnSeen).toEqual({ kind: 'reachable', ms: 30 });
    expect(failover.events.at(-1)?.line).toBe('Смена локации: Амстердам (VLESS+Reality) снова пропускает трафик, предложено вернуться');
    stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(calls.filter((c) => c.name === 'test_outbound')).toHaveLength(3);
  });
});

describe('auto-connect at start-up', () => {
  afterEach(() => {
    settings.autoConnect = false;
  });

  it.each([
    ['inside the shell with the setting on', true, true, true],
    ['inside the shell with the setting off', true, false, false],
    ['in preview mode with the setting on', false, true, false],
  ])('%s', (_case, shell, setting, expected) => {
    if (!shell) delete (window as unknown as { __veyra?: unknown }).__veyra;
    settings.autoConnect = setting;
    expect(autoConnectEnabled()).toBe(expected);
  });
});
