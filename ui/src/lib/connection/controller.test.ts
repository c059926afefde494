import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPreviewHost } from '$lib/host';
import { type ControllerDeps, type ControllerHost, type ProfileLike, createConnectionController } from './controller';
import { RECONNECT_FAILED_MESSAGE } from './decisions';
import { ScriptedHost, makeStores } from './testing';

const named: ProfileLike = { id: 'p1', kind: 'vless', host: 'nl.example.net' };
const literal: ProfileLike = { id: 'p2', kind: 'vless', host: '203.0.113.9' };
const broken: ProfileLike = { id: 'p3', kind: 'vless', host: null };

function setup(opts: { active?: ProfileLike | null; host?: ControllerHost; render?: ControllerDeps['renderConfigJson'] } = {}) {
  const host = new ScriptedHost();
  const stores = makeStores(opts.active === undefined ? named : opts.active);
  const persisted: string[] = [];
  const rendered: Record<string, string>[] = [];
  const ctl = createConnectionController({
    host: opts.host ?? host,
    stores,
    renderConfigJson:
      opts.render ??
      ((resolved) => {
        rendered.push(resolved);
        if (stores.profiles.active?.host === null) throw new Error('Профиль некорректен: нет адреса сервера');
        return JSON.stringify({ profile: stores.profiles.active?.id, resolved });
      }),
    serverEndpointOf: (p) => (typeof p.host === 'string' ? { host: p.host, port: 443 } : null),
    persistStores: async () => {
      persisted.push(String(stores.profiles.active?.id));
      host.calls.push({ cmd: 'persist', args: [] });
    },
  });
  return { host, stores, ctl, persisted, rendered };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('connect and disconnect', () => {
  it('a user connect goes connecting → connected and asks for a diagnostics reset', async () => {
    const { host, stores, ctl } = setup();
    host.resolveAnswer = '198.18.0.10';
    const run = ctl.doConnect();
    expect(stores.connection.state).toBe('connecting');
    await run;
    expect(stores.connection.state).toBe('connected');
    expect(host.names(true)).toEqual(['resolve_host', 'connect']);
    const [config, reset] = host.calls[1].args;
    expect(reset).toBe(true);
    expect(JSON.parse(config as string).resolved).toEqual({ 'nl.example.net': '198.18.0.10' });
  });

  it.each([
    ['host error text', 'could not write config: disk full', 'could not write config: disk full'],
    ['rejected core start', 'ядро остановилось: bind: address in use', 'ядро остановилось: bind: address in use'],
  ])('a failed connect (%s) ends in error with the host text', async (_l, answer, shown) => {
    const { host, stores, ctl } = setup();
    host.connectAnswers = [answer];
    await ctl.doConnect();
    expect(stores.connection.state).toBe('error');
    expect(stores.connection.errorMessage).toBe(shown);
  });

  it('a profile that does not parse is not looked up and fails with the kind prefix', async () => {
    const { host, stores, ctl } = setup({ active: broken });
    await ctl.doConnect();
    expect(host.names()).toEqual([]);
    expect(stores.connection.state).toBe('error');
    expect(stores.connection.errorMessage).toBe('Error: Профиль некорректен: нет адреса сервера');
  });

  it.each([
    ['dotted IPv4 is never looked up', literal, '198.18.0.1', [], {}],
    ['a failed lookup still connects with the name', named, new Error('dns'), ['resolve_host'], {}],
    ['an empty answer gives no entry', named, '', ['resolve_host'], {}],
  ] as const)('%s', async (_l, profile, answer, lookups, resolved) => {
    const { host, stores, ctl, rendered } = setup({ active: profile });
    host.resolveAnswer = answer as string | Error;
    await ctl.doConnect();
    expect(host.names(true).filter((n) => n === 'resolve_host')).toEqual(lookups);
    expect(rendered).toEqual([resolved]);
    expect(stores.connection.state).toBe('connected');
  });

  it('without an active profile nothing changes', async () => {
    const { host, stores, ctl } = setup({ active: null });
    stores.connection.state = 'error';
    stores.connection.errorMessage = 'old';
    await ctl.doConnect();
    expect(stores.connection).toMatchObject({ state: 'error', errorMessage: 'old' });
    expect(host.calls).toEqual([]);
  });

  it('disconnect passes through disconnecting, and a failure ends in error', async () => {
    const { host, stores, ctl } = setup();
    stores.connection.state = 'connected';
    const run = ctl.doDisconnect();
    expect(stores.connection.state).toBe('disconnecting');
    await run;
    expect(stores.connection.state).toBe('disconnected');

    host.disconnectAnswers = ['no core handle'];
    await ctl.doDisconnect();
    expect(stores.connection).toMatchObject({ state: 'error', errorMessage: 'no core handle' });
    expect(ctl.flags().userStopped).toBe(true);
  });
});

describe('main button', () => {
  it('with no active profile opens the locations page and leaves the state', async () => {
    const { stores, ctl, host } = setup({ active: null });
    for (const state of ['disconnected', 'error'] as const) {
      stores.connection.state = state;
      stores.navigation.currentPage = 'home';
      await ctl.toggleConnection();
      expect(stores.navigation.currentPage).toBe('servers');
      expect(stores.connection.state).toBe(state);
    }
    expect(host.calls).toEqual([]);
  });

  it('connects from error, disconnects from reconnecting, and is inert while busy', async () => {
    const { stores, ctl, host } = setup();
    stores.connection.state = 'error';
    await ctl.toggleConnection();
    expect(stores.connection.state).toBe('connected');
    stores.connection.state = 'reconnecting';
    await ctl.toggleConnection();
    expect(stores.connection.state).toBe('disconnected');
    host.calls = [];
    for (const state of ['connecting', 'disconnecting'] as const) {
      stores.connection.state = state;
      await ctl.toggleConnection();
      expect(stores.connection.state).toBe(state);
    }
    expect(host.calls).toEqual([]);
  });
});

describe('automatic reconnection', () => {
  async function dropTunnel(s: ReturnType<typeof setup>) {
    s.stores.connection.state = 'connected';
    s.host.status = 'disconnected';
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    return stop;
  }

  it('four failed attempts 2, 4, 8, 15 s apart, each after a disconnect, end in the fixed error', async () => {
    const s = setup();
    s.host.connectAnswers = ['e1', 'e2', 'e3', 'e4'];
    const stop = await dropTunnel(s);
    expect(s.stores.connection.state).toBe('reconnecting');
    const at: number[] = [];
    const origConnect = s.host.connect.bind(s.host);
    s.host.connect = (c, r) => {
      at.push(Date.now());
      return origConnect(c, r);
    };
    const t0 = Date.now();
    await vi.advanceTimersByTimeAsync(29_000);
    stop();
    expect(at.map((t) => t - t0)).toEqual([2000, 6000, 14000, 29000]);
    const seq = s.host.names();
    expect(seq).toEqual(['disconnect', 'connect', 'disconnect', 'connect', 'disconnect', 'connect', 'disconnect', 'connect']);
    expect(s.host.calls.filter((c) => c.cmd === 'connect').map((c) => c.args[1])).toEqual([false, false, false, false]);
    expect(s.stores.connection).toMatchObject({ state: 'error', errorMessage: RECONNECT_FAILED_MESSAGE });
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('a second attempt that succeeds returns to connected, and the poll starts no second loop', async () => {
    const s = setup();
    s.host.connectAnswers = ['first fails'];
    const stop = await dropTunnel(s);
    await vi.advanceTimersByTimeAsync(5_500);
    expect(s.stores.connection.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(500);
    stop();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.host.names().filter((n) => n === 'connect')).toHaveLength(2);
  });

  it('unhealthy stored statistics with the host still connected start the same loop', async () => {
    const s = setup();
    s.stores.connection.state = 'connected';
    s.stores.connection.stats = { ...s.stores.connection.stats, tunnelHealthy: false };
    s.host.status = 'connected';
    s.host.stats = () => new Promise(() => undefined); // keep the unhealthy figures in place
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    expect(s.stores.connection.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(2000);
    stop();
    expect(s.stores.connection.state).toBe('connected');
  });

  it.each([
    ['during the first wait', 1000],
    ['during a later wait', 2000 + 4000 + 100],
  ])('a user disconnect %s sends no further connect', async (_l, after) => {
    const s = setup();
    s.host.connectAnswers = ['fail', 'fail', 'fail', 'fail'];
    const stop = await dropTunnel(s);
    await vi.advanceTimersByTimeAsync(after);
    const connectsBefore = s.host.names().filter((n) => n === 'connect').length;
    await s.ctl.doDisconnect();
    expect(s.stores.connection.state).toBe('disconnected');
    await vi.advanceTimersByTimeAsync(40_000);
    stop();
    expect(s.host.names().filter((n) => n === 'connect')).toHaveLength(connectsBefore);
    expect(s.stores.connection.state).toBe('disconnected');
  });

  it('a disconnect then a fresh connect during the wait still ends the sleeping loop', async () => {
    const s = setup();
    s.stores.connection.state = 'connected';
    const loop = s.ctl.maybeAutoReconnect();
    await vi.advanceTimersByTimeAsync(1000);
    await s.ctl.doDisconnect();
    await s.ctl.doConnect(); // clears userStopped again
    expect(s.stores.connection.state).toBe('connected');
    s.host.calls = [];
    await vi.advanceTimersByTimeAsync(40_000);
    await loop;
    expect(s.host.names()).toEqual([]);
    expect(s.stores.connection.state).toBe('connected');
  });

  it('a stop while an attempt is starting the core leaves no core running and the state alone', async () => {
    const s = setup();
    let release: () => void = () => undefined;
    s.host.connectAnswers = [() => new Promise<null>((r) => (release = () => r(null)))];
    s.stores.connection.state = 'connected';
    const loop = s.ctl.maybeAutoReconnect();
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.host.names()).toEqual(['disconnect', 'connect']);
    await s.ctl.doDisconnect();
    release();
    await loop;
    expect(s.stores.connection.state).toBe('disconnected');
    expect(s.host.names()).toEqual(['disconnect', 'connect', 'disconnect', 'disconnect']);
  });

  it.each([
    ['after a user stop', 'stopped'],
    ['without an active profile', 'noprofile'],
  ])('does not start %s', async (_l, why) => {
    const s = setup({ active: why === 'noprofile' ? null : named });
    if (why === 'stopped') await s.ctl.doDisconnect();
    s.stores.connection.state = 'connected';
    await s.ctl.maybeAutoReconnect();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('each attempt builds the configuration from the profile active at that moment', async () => {
    const s = setup();
    s.host.connectAnswers = ['fail'];
    s.stores.connection.state = 'connected';
    void s.ctl.maybeAutoReconnect();
    await vi.advanceTimersByTimeAsync(2000);
    s.stores.profiles.active = literal;
    await vi.advanceTimersByTimeAsync(4000);
    const profilesUsed = s.host.calls.filter((c) => c.cmd === 'connect').map((c) => JSON.parse(c.args[0] as string).profile);
    expect(profilesUsed).toEqual(['p1', 'p2']);
  });
});

describe('status poll', () => {
  it('a reloaded front end finds a running core and shows connected within one tick, without connecting', async () => {
    const s = setup();
    s.host.status = 'connected';
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    stop();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.host.names()).toEqual([]);
  });

  it('error survives the poll while the statistics keep updating', async () => {
    const s = setup();
    s.stores.connection.state = 'error';
    s.stores.connection.errorMessage = 'boom';
    let n = 0;
    s.host.status = 'connected';
    s.host.stats = async () => ({ uploadBps: ++n, downloadBps: 0, sessionSeconds: n, pingMs: 0, tunnelHealthy: true });
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(1500);
    stop();
    expect(s.stores.connection).toMatchObject({ state: 'error', errorMessage: 'boom' });
    expect(s.stores.connection.stats.uploadBps).toBe(3);
  });

  it('ticks do not wait for outstanding answers, and failed requests are ignored', async () => {
    const s = setup();
    s.host.status = () => new Promise(() => undefined);
    s.host.stats = new Error('bridge gone');
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(2000);
    stop();
    expect(s.host.calls.filter((c) => c.cmd === 'get_status')).toHaveLength(4);
    expect(s.host.calls.filter((c) => c.cmd === 'get_stats')).toHaveLength(4);
    expect(s.stores.connection.state).toBe('disconnected');
  });

  it('a late status answer cannot overwrite a connect in progress', async () => {
    const s = setup();
    let answerLate: (v: 'connected' | 'disconnected') => void = () => undefined;
    s.host.status = () => new Promise((r) => (answerLate = r));
    let finishConnect: () => void = () => undefined;
    s.host.connectAnswers = [() => new Promise<null>((r) => (finishConnect = () => r(null)))];
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    const c = s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(0);
    answerLate('disconnected');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.stores.connection.state).toBe('connecting');
    finishConnect();
    await c;
    stop();
    expect(s.stores.connection.state).toBe('connected');
  });

  it('stops asking once stopped', async () => {
    const s = setup();
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    stop();
    const n = s.host.calls.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.host.calls.length).toBe(n);
  });
});

describe('force stop and retry', () => {
  it('stops every core, then connects again', async () => {
    const s = setup();
    s.stores.connection.state = 'error';
    s.stores.connection.errorMessage = 'stuck';
    await s.ctl.forceStopAndRetry();
    expect(s.host.names(true)).toEqual(['force_stop_core', 'resolve_host', 'connect']);
    expect(s.host.calls.find((c) => c.cmd === 'connect')?.args[1]).toBe(true);
    expect(s.stores.connection).toMatchObject({ state: 'connected', errorMessage: null });
  });

  it('without an active profile ends in disconnected', async () => {
    const s = setup({ active: null });
    s.stores.connection.state = 'error';
    await s.ctl.forceStopAndRetry();
    expect(s.stores.connection).toMatchObject({ state: 'disconnected', errorMessage: null });
  });

  it('a failed force stop leaves the state as it was', async () => {
    const s = setup();
    s.stores.connection.state = 'error';
    s.stores.connection.errorMessage = 'stuck';
    s.host.forceStopAnswers = ['kill failed'];
    await s.ctl.forceStopAndRetry();
    expect(s.stores.connection).toMatchObject({ state: 'error', errorMessage: 'stuck' });
    expect(s.ctl.flags().forceStopRunning).toBe(false);
  });

  it('a second press while one runs does nothing', async () => {
    const s = setup();
    let release: () => void = () => undefined;
    s.host.forceStopAnswers = [() => new Promise<number>((r) => (release = () => r(1)))];
    const first = s.ctl.forceStopAndRetry();
    await s.ctl.forceStopAndRetry();
    expect(s.host.names()).toEqual(['force_stop_core']);
    expect(s.ctl.flags().forceStopRunning).toBe(true);
    release();
    await first;
    expect(s.ctl.flags().forceStopRunning).toBe(false);
  });
});

describe('switching location', () => {
  it('while connected: disconnect, save, then connect with the new profile', async () => {
    const s = setup();
    await s.ctl.doConnect();
    s.host.calls = [];
    await s.ctl.switchLocation(literal);
    expect(s.host.names()).toEqual(['disconnect', 'persist', 'connect']);
    expect(JSON.parse(s.host.calls[2].args[0] as string).profile).toBe('p2');
    expect(s.stores.connection.state).toBe('connected');
    expect(s.persisted).toEqual(['p2']);
  });

  it('the poll seeing the host stopped while the switch disconnects starts no reconnection of its own', async () => {
    // Ending a core takes seconds; a second start meanwhile would race the switch's own connect
    // for the tunnel interface and leave one core running that the host no longer tracks.
    const s = setup();
    await s.ctl.doConnect();
    s.host.calls = [];
    let stopped = () => {};
    s.host.disconnectAnswers = [() => new Promise<null>((r) => (stopped = () => r(null)))];
    s.host.status = 'disconnected';
    const stop = s.ctl.startStatusPoll();
    const switching = s.ctl.switchLocation(literal);
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.ctl.flags().reconnectRunning).toBe(false);
    expect(s.stores.connection.state).toBe('connected');
    s.host.status = 'connected';
    stopped();
    await switching;
    await vi.advanceTimersByTimeAsync(20_000);
    stop();
    expect(s.host.names()).toEqual(['disconnect', 'persist', 'connect']);
    expect(JSON.parse(s.host.calls.find((c) => c.cmd === 'connect')!.args[0] as string).profile).toBe('p2');
  });

  it.each(['disconnected', 'error', 'reconnecting'] as const)('while %s only the choice changes and is saved', async (state) => {
    const s = setup();
    s.stores.connection.state = state;
    await s.ctl.switchLocation(literal);
    expect(s.host.names()).toEqual(['persist']);
    expect(s.stores.connection.state).toBe(state);
    expect(s.stores.profiles.active?.id).toBe('p2');
  });

  it('choosing the active profile again does nothing', async () => {
    const s = setup();
    s.stores.connection.state = 'connected';
    await s.ctl.switchLocation({ ...named });
    expect(s.host.calls).toEqual([]);
  });

  it('a failed save still switches and reconnects', async () => {
    const s = setup();
    s.stores.connection.state = 'connected';
    const ctl = createConnectionController({
      host: s.host,
      stores: s.stores,
      renderConfigJson: () => '{}',
      serverEndpointOf: () => null,
      persistStores: () => Promise.reject(new Error('disk full')),
    });
    await ctl.switchLocation(literal);
    expect(s.stores.profiles.active?.id).toBe('p2');
    expect(s.stores.connection.state).toBe('connected');
  });
});

describe('in preview mode, over the simulated host', () => {
  // A bridge on the page while the preview host runs: nothing may cross it.
  let bridgeCalls: string[];
  beforeEach(() => {
    bridgeCalls = [];
    (window as { __veyra?: unknown }).__veyra = { invoke: async (name: string) => void bridgeCalls.push(name) };
  });
  afterEach(() => {
    delete (window as { __veyra?: unknown }).__veyra;
  });

  const preview = (active: ProfileLike | null = named) => setup({ active, host: createPreviewHost({ random: () => 0.5 }) });

  it('simulates connecting for 1.5 s, moving figures, then disconnecting for 0.7 s; no command is sent', async () => {
    const s = preview();
    const stop = s.ctl.startStatusPoll();
    void s.ctl.doConnect();
    expect(s.stores.connection.state).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1499);
    expect(s.stores.connection.state).toBe('connecting');
    expect(s.stores.connection.stats.sessionSeconds).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.stores.connection.state).toBe('connected');
    await vi.advanceTimersByTimeAsync(3000);
    const figures = s.stores.connection.stats;
    expect(figures.sessionSeconds).toBe(3);
    expect(figures.uploadBps).toBe(250000 + 0.5 * 600000);
    expect(figures.pingMs).toBe(55);

    void s.ctl.doDisconnect();
    expect(s.stores.connection.state).toBe('disconnecting');
    await vi.advanceTimersByTimeAsync(699);
    expect(s.stores.connection.state).toBe('disconnecting');
    expect(s.stores.connection.stats).toEqual(figures);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.stores.connection.state).toBe('disconnected');
    expect(s.stores.connection.stats).toEqual({ uploadBps: 0, downloadBps: 0, sessionSeconds: 0, pingMs: 0, tunnelHealthy: true });
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.stores.connection.state).toBe('disconnected');
    expect(s.stores.connection.stats.sessionSeconds).toBe(0);
    stop();
    expect(bridgeCalls).toEqual([]);
  });

  it('a disconnect pressed while connecting is not overtaken by the connect timer', async () => {
    const s = preview();
    const stop = s.ctl.startStatusPoll();
    void s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(1000);
    void s.ctl.doDisconnect();
    await vi.advanceTimersByTimeAsync(3000);
    stop();
    expect(s.stores.connection.state).toBe('disconnected');
  });

  it('never starts a reconnection by itself: the simulated tunnel stays healthy', async () => {
    const s = preview();
    const stop = s.ctl.startStatusPoll();
    void s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(60_000);
    stop();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('switching location while connected ends connected with the new profile saved', async () => {
    const s = preview();
    const stop = s.ctl.startStatusPoll();
    void s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(1500);
    void s.ctl.switchLocation(literal);
    await vi.advanceTimersByTimeAsync(2200);
    stop();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.persisted).toEqual(['p2']);
  });
});
