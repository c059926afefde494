import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as host from './index';
import { createLocalStore } from './preview-store';

type Call = { name: string; args: Record<string, unknown> | null | undefined };

let calls: Call[] = [];
let answer: (name: string, args: Record<string, unknown> | null | undefined) => unknown = () => null;

function installBridge(): void {
  (window as { __veyra?: unknown }).__veyra = {
    invoke: async (name: string, args?: Record<string, unknown> | null) => {
      calls.push({ name, args });
      return answer(name, args);
    },
  };
}

function removeBridge(): void {
  delete (window as { __veyra?: unknown }).__veyra;
}

beforeEach(() => {
  calls = [];
  answer = () => null;
});
afterEach(removeBridge);

describe('isInsideShell', () => {
  it.each([
    ['no bridge', undefined, false],
    ['null', null, false],
    ['an object without invoke', {}, false],
    ['invoke that is not a function', { invoke: 1 }, false],
    ['the shim', { invoke: () => Promise.resolve(null) }, true],
  ])('%s', (_label, value, expected) => {
    if (value !== undefined) (window as { __veyra?: unknown }).__veyra = value;
    expect(host.isInsideShell()).toBe(expected);
  });
});

describe('command wrappers inside the shell', () => {
  beforeEach(installBridge);

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown> | null]>([
    ['connect without resetDiagnostics', () => host.connect('{"a":1}'), 'connect', { configJson: '{"a":1}', resetDiagnostics: true }],
    ['connect with false', () => host.connect('{}', false), 'connect', { configJson: '{}', resetDiagnostics: false }],
    ['connect with true', () => host.connect('{}', true), 'connect', { configJson: '{}', resetDiagnostics: true }],
    ['disconnect', () => host.disconnect(), 'disconnect', null],
    ['getStatus', () => host.getStatus(), 'get_status', null],
    ['coreAlive', () => host.coreAlive(), 'core_alive', null],
    ['forceStopCore', () => host.forceStopCore(), 'force_stop_core', null],
    ['setBlock', () => host.setBlock(true, false), 'set_block', { hold: true, lockdown: false }],
    ['testOutbound', () => host.testOutbound('return-check'), 'test_outbound', { tag: 'return-check' }],
    ['getStats', () => host.getStats(), 'get_stats', null],
    ['getRecentErrors', () => host.getRecentErrors(), 'get_recent_errors', null],
    ['getLastError', () => host.getLastError(), 'get_last_error', null],
    ['probeHttp', () => host.probeHttp('https://a.example/'), 'probe_http', { url: 'https://a.example/' }],
    ['probeTcp', () => host.probeTcp('198.18.0.1', 443), 'probe_tcp', { host: '198.18.0.1', port: 443 }],
    ['resolveHost', () => host.resolveHost('example.org'), 'resolve_host', { host: 'example.org' }],
    ['proxyEnvVars', () => host.proxyEnvVars(), 'proxy_env_vars', null],
    ['isElevated', () => host.isElevated(), 'is_elevated', null],
    ['geoipAvailable', () => host.geoipAvailable(), 'geoip_available', null],
    ['getCoreVersion', () => host.getCoreVersion(), 'get_core_version', null],
  ])('%s', async (_label, call, name, args) => {
    await call();
    expect(calls).toEqual([{ name, args }]);
  });

  it('the commands object holds the same seventeen wrappers', () => {
    expect(Object.keys(host.commands)).toHaveLength(17);
    expect(host.commands.connect).toBe(host.connect);
  });

  it('answers pass through unchanged', async () => {
    const stats = { uploadBps: 1, downloadBps: 2, sessionSeconds: 3, pingMs: 4, tunnelHealthy: false, tunnelVerified: true, checkFailure: 'сервер не отвечает' };
    answer = (name) => (name === 'get_stats' ? stats : 'connected');
    expect(await host.getStats()).toEqual(stats);
    expect(await host.getStatus()).toBe('connected');
  });

  it.each([
    ['an Error', new Error('sing-box is already running — disconnect first')],
    ['a bare text', 'sing-box is already running — disconnect first'],
  ])('a failure rejecting with %s reaches the caller as an Error with the host text', async (_l, failure) => {
    answer = () => {
      throw failure;
    };
    const err = await host.connect('{}').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe('sing-box is already running — disconnect first');
  });
});

describe('preview mode (no shell)', () => {
  it.each<[string, () => Promise<unknown>, unknown]>([
    ['resolveHost', () => host.resolveHost('example.org'), null],
    ['getStatus', () => host.getStatus(), 'disconnected'],
    ['getStats', () => host.getStats(), host.zeroStats()],
    ['forceStopCore', () => host.forceStopCore(), 0],
    ['getStore', () => host.getStore('korrin.store.json'), null],
    ['getLastError', () => host.getLastError(), null],
    ['getRecentErrors', () => host.getRecentErrors(), []],
    ['updater.check', () => host.updater.check(), null],
    ['getCoreVersion', () => host.getCoreVersion(), 'sing-box version 1.13.19'],
  ])('%s answers without a host', async (_l, call, expected) => {
    expect(await call()).toEqual(expected);
  });

  it('probes reject plainly instead of pretending', async () => {
    await expect(host.probeTcp('a', 1)).rejects.toBeInstanceOf(host.HostUnavailableError);
    await expect(host.probeHttp('https://a.example/')).rejects.toThrow(/preview mode/);
  });

  it('connect and disconnect settle after the simulated start and stop, with nothing sent', async () => {
    vi.useFakeTimers();
    try {
      const connected = host.connect('{}');
      await vi.advanceTimersByTimeAsync(1500);
      expect(await connected).toBeNull();
      const disconnected = host.disconnect();
      await vi.advanceTimersByTimeAsync(700);
      expect(await disconnected).toBeNull();
      expect(calls).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each(['https://veyra.example.com/cabinet', 'mailto:support@veyra.example.com'])(
    'openExternal opens %s in a new window without opener or referrer',
    async (url) => {
      const open = vi.spyOn(window, 'open').mockImplementation(() => null);
      await host.openExternal(url);
      expect(open).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer');
    },
  );

  it('appInfo answers the built-in metadata', async () => {
    expect(await host.appInfo()).toEqual({ name: 'Veyra', version: '1.8.0', identifier: 'com.korrin.vpn.client.desktop' });
  });
});

describe('shell facilities over the bridge', () => {
  beforeEach(installBridge);

  it('openStore loads the file with its options and the store names it on every call', async () => {
    const store = await host.openStore('korrin.store.json', { autoSave: true });
    answer = (name) => (name === 'store.get' ? { found: true, value: { version: 1 } } : null);
    expect(await store.get('state')).toEqual({ version: 1 });
    await store.set('state', { version: 1 });
    await store.save();
    expect(calls).toEqual([
      { name: 'store.load', args: { file: 'korrin.store.json', options: { autoSave: true, defaults: {} } } },
      { name: 'store.get', args: { file: 'korrin.store.json', key: 'state' } },
      { name: 'store.set', args: { file: 'korrin.store.json', key: 'state', value: { version: 1 } } },
      { name: 'store.save', args: { file: 'korrin.store.json' } },
    ]);
  });

  it('get tells an absent key from a stored null', async () => {
    const store = await host.openStore('s.json', { autoSave: false });
    answer = () => ({ found: false, value: null });
    expect(await store.get('k')).toBeUndefined();
    answer = () => ({ found: true, value: null });
    expect(await store.get('k')).toBeNull();
  });

  it('set with undefined stores null rather than dropping the value', async () => {
    const store = await host.openStore('s.json', { autoSave: false });
    await store.set('k', undefined);
    expect(calls.at(-1)).toEqual({ name: 'store.set', args: { file: 's.json', key: 'k', value: null } });
  });

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown> | null]>([
    ['openExternal', () => host.openExternal('mailto:support@veyra.example.com'), 'opener.open', { url: 'mailto:support@veyra.example.com' }],
    ['exitApp', () => host.exitApp(), 'process.exit', { code: 0 }],
    ['restartApp', () => host.restartApp(), 'process.restart', null],
    ['getStore', () => host.getStore('korrin.store.json'), 'store.get_open', { file: 'korrin.store.json' }],
  ])('%s', async (_l, call, name, args) => {
    await call();
    expect(calls).toEqual([{ name, args }]);
  });

  it('getStore answers null for a file not opened', async () => {
    answer = () => false;
    expect(await host.getStore('other.json')).toBeNull();
  });
});

describe('the preview key-value store', () => {
  let storage: Storage;
  beforeEach(() => {
    storage = window.localStorage;
    storage.clear();
  });

  it('autoSave writes every change; without it only save writes', async () => {
    const auto = createLocalStore('a.json', { autoSave: true });
    await auto.set('k', { n: 1 });
    expect(JSON.parse(storage.getItem('veyra-store:a.json')!)).toEqual({ k: { n: 1 } });

    const manual = createLocalStore('b.json', { autoSave: false });
    await manual.set('k', 1);
    expect(storage.getItem('veyra-store:b.json')).toBeNull();
    await manual.save();
    expect(JSON.parse(storage.getItem('veyra-store:b.json')!)).toEqual({ k: 1 });
  });

  it('defaults sit under saved values and come back on reset', async () => {
    storage.setItem('veyra-store:c.json', JSON.stringify({ theme: 'light' }));
    const s = createLocalStore('c.json', { autoSave: true, defaults: { theme: 'dark', lang: 'ru' } });
    expect(await s.entries()).toEqual([
      ['theme', 'light'],
      ['lang', 'ru'],
    ]);
    await s.reset();
    expect(await s.get('theme')).toBe('dark');
  });

  it.each(['{broken', '[1,2]', 'null', '"text"'])('unreadable saved text %s starts from the defaults', async (text) => {
    storage.setItem('veyra-store:d.json', text);
    const s = createLocalStore('d.json', { autoSave: false, defaults: { a: 1 } });
    expect(await s.entries()).toEqual([['a', 1]]);
  });

  it('answers are copies: changing one does not change the store', async () => {
    const s = createLocalStore('e.json', { autoSave: false });
    const v = { list: [1] };
    await s.set('k', v);
    v.list.push(2);
    const got = (await s.get<{ list: number[] }>('k'))!;
    got.list.push(3);
    expect(await s.get('k')).toEqual({ list: [1] });
  });

  it('delete, has, length, keys and clear', async () => {
    const s = createLocalStore('f.json', { autoSave: true });
    await s.set('a', 1);
    await s.set('b', 2);
    expect(await s.keys()).toEqual(['a', 'b']);
    expect(await s.delete('a')).toBe(true);
    expect(await s.delete('a')).toBe(false);
    expect(await s.has('b')).toBe(true);
    expect(await s.length()).toBe(1);
    await s.clear();
    expect(JSON.parse(storage.getItem('veyra-store:f.json')!)).toEqual({});
  });
});
