import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type ConnectionStats, createPreviewHost, zeroStats } from '$lib/host';
import { type ControllerDeps, type ControllerHost, type ProfileLike, createConnectionController } from './controller';
import { RECONNECT_FAILED_MESSAGE } from './decisions';
import { VERIFY_LIMIT_MS } from './trust';
import { ScriptedHost, makeStores } from './testing';

const named: ProfileLike = { id: 'p1', kind: 'vless', host: 'nl.example.net' };
const literal: ProfileLike = { id: 'p2', kind: 'vless', host: '203.0.113.9' };
const broken: ProfileLike = { id: 'p3', kind: 'vless', host: null };

function setup(
  opts: { active?: ProfileLike | null; host?: ControllerHost; render?: ControllerDeps['renderConfigJson']; block?: ControllerDeps['block'] } = {},
) {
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
    block: opts.block,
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

describe('traffic through the new core', () => {
  it('shows connecting until the host has seen a request pass, then connected with that answer', async () => {
    const s = setup();
    s.host.checksPassAfterMs = [1200];
    void s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.stores.connection.state).toBe('connecting');
    expect(s.host.statsAsked()).toBe(5); // every 0.25 s from the moment connect answered
    await vi.advanceTimersByTimeAsync(250);
    expect(s.stores.connection.state).toBe('connected');
    expect(s.host.statsAsked()).toBe(6);
    expect(s.stores.connection.stats).toMatchObject({ tunnelVerified: true, sessionSeconds: 1 });
    expect(s.host.names()).toEqual(['connect']);
  });

  it.each<[string, (h: ReturnType<typeof setup>['host']) => void, string]>([
    ['checks that report nothing', () => undefined, 'Трафик не проходит через туннель: сервер не отвечает'],
    [
      'checks that report what they saw',
      (h) => (h.checkFailure = 'сервер отклоняет соединения'),
      'Трафик не проходит через туннель: сервер отклоняет соединения',
    ],
    ['a failing get_stats', (h) => (h.stats = new Error('bridge gone')), 'Трафик не проходит через туннель: сервер не отвечает'],
    ['a get_stats that never answers', (h) => (h.stats = () => new Promise(() => undefined)), 'Трафик не проходит через туннель: сервер не отвечает'],
  ])('never verified (%s): 10 s later the core is stopped and the state is error', async (_l, script, message) => {
    const s = setup();
    s.host.checksPassAfterMs = [null];
    script(s.host);
    const run = s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(VERIFY_LIMIT_MS - 1);
    expect(s.stores.connection.state).toBe('connecting');
    expect(s.host.names()).toEqual(['connect']);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(s.host.names()).toEqual(['connect', 'disconnect']);
    expect(s.stores.connection).toMatchObject({ state: 'error', errorMessage: message, stats: zeroStats() });
  });

  it.each([
    ['while connect is still running', 0],
    ['while the start is being verified', 3000],
  ])('the button pressed %s stops it at once, and nothing starts afterwards', async (_l, after) => {
    const s = setup();
    let release: () => void = () => undefined;
    s.host.connectAnswers = [() => new Promise<null>((r) => (release = () => r(null)))];
    s.host.checksPassAfterMs = [null];
    let settled = false;
    const run = s.ctl.doConnect().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    if (after > 0) {
      release();
      await vi.advanceTimersByTimeAsync(after);
      expect(s.stores.connection.state).toBe('connecting');
    }
    await s.ctl.toggleConnection();
    expect(s.stores.connection.state).toBe('disconnected');
    if (after === 0) {
      // The core that comes up after the press is stopped as soon as connect answers.
      expect(settled).toBe(false);
      release();
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(true);
    await run;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.host.names()).toEqual(['connect', 'disconnect', ...(after === 0 ? ['disconnect'] : [])]);
    expect(s.stores.connection).toMatchObject({ state: 'disconnected', errorMessage: null });
    expect(s.ctl.flags()).toMatchObject({ userStopped: true, reconnectRunning: false });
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

  it('connects from error, disconnects from reconnecting and connecting, and is inert while disconnecting', async () => {
    const { stores, ctl, host } = setup();
    stores.connection.state = 'error';
    await ctl.toggleConnection();
    expect(stores.connection.state).toBe('connected');
    for (const state of ['reconnecting', 'connecting'] as const) {
      stores.connection.state = state;
      await ctl.toggleConnection();
      expect(stores.connection.state).toBe('disconnected');
    }
    host.calls = [];
    stores.connection.state = 'disconnecting';
    await ctl.toggleConnection();
    expect(stores.connection.state).toBe('disconnecting');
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
    // What the last attempt saw follows the fixed sentences.
    expect(s.stores.connection).toMatchObject({ state: 'error', errorMessage: `${RECONNECT_FAILED_MESSAGE} Последняя попытка: e4.` });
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
    s.stores.connection.stats = { ...s.stores.connection.stats, tunnelHealthy: false, tunnelVerified: true };
    s.host.status = 'connected';
    s.host.stats = () => new Promise(() => undefined); // keep the unhealthy figures in place
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    expect(s.stores.connection.state).toBe('reconnecting');
    s.host.stats = null; // from here on the figures of whatever core runs
    await vi.advanceTimersByTimeAsync(2000);
    stop();
    expect(s.stores.connection.state).toBe('connected');
    expect(s.host.names()).toEqual(['disconnect', 'connect']);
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

  it('an attempt whose core carries nothing fails after 10 s, stopped, and the next attempt goes on', async () => {
    const s = setup();
    s.host.checksPassAfterMs = [null, 0];
    const stop = await dropTunnel(s);
    stop(); // the loop runs by itself; the poll would see this script's host as stopped
    await vi.advanceTimersByTimeAsync(2000 + VERIFY_LIMIT_MS - 1);
    expect(s.stores.connection.state).toBe('reconnecting');
    expect(s.host.names()).toEqual(['disconnect', 'connect']);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.host.names()).toEqual(['disconnect', 'connect', 'disconnect']);
    expect(s.stores.connection.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(4000);
    expect(s.stores.connection.state).toBe('connected');
    expect(s.host.names()).toEqual(['disconnect', 'connect', 'disconnect', 'disconnect', 'connect']);
  });

  it('four attempts whose cores carry nothing end in the fixed error with what the last one saw', async () => {
    const s = setup();
    s.host.checksPassAfterMs = [null, null, null, null];
    s.host.checkFailure = 'сервер не отвечает';
    const stop = await dropTunnel(s);
    stop();
    // Four waits of 2, 4, 8 and 15 s, each followed by 10 s of checks.
    await vi.advanceTimersByTimeAsync(29_000 + 4 * VERIFY_LIMIT_MS - 1);
    expect(s.stores.connection.state).toBe('reconnecting');
    await vi.advanceTimersByTimeAsync(1);
    expect(s.stores.connection).toMatchObject({
      state: 'error',
      errorMessage:
        'Не удалось переподключиться автоматически. Нажмите кнопку, чтобы попробовать снова. ' +
        'Последняя попытка: трафик не проходит через туннель: сервер не отвечает.',
      stats: zeroStats(),
    });
    expect(s.host.names().filter((n) => n === 'connect')).toHaveLength(4);
    expect(s.host.names().at(-1)).toBe('disconnect');
  });

  it('a stop while an attempt is verifying its core ends the loop at once; nothing starts afterwards', async () => {
    const s = setup();
    s.host.checksPassAfterMs = [null, 0];
    const stop = await dropTunnel(s);
    await vi.advanceTimersByTimeAsync(2000 + 3000);
    expect(s.stores.connection.state).toBe('reconnecting');
    await s.ctl.toggleConnection();
    expect(s.stores.connection.state).toBe('disconnected');
    await vi.advanceTimersByTimeAsync(60_000);
    stop();
    expect(s.host.names()).toEqual(['disconnect', 'connect', 'disconnect']);
    expect(s.stores.connection).toMatchObject({ state: 'disconnected', errorMessage: null });
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('a tunnel that carries traffic again while the loop waits ends it: connected, the core kept', async () => {
    const s = setup();
    s.host.status = 'connected';
    await s.ctl.doConnect();
    const stop = s.ctl.startStatusPoll();
    s.host.tunnelHealthy = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.stores.connection.state).toBe('reconnecting');
    s.host.tunnelHealthy = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.stores.connection.state).toBe('connected');
    await vi.advanceTimersByTimeAsync(40_000);
    stop();
    expect(s.host.names()).toEqual(['connect']);
    expect(s.stores.connection.state).toBe('connected');
    expect(s.ctl.flags().reconnectRunning).toBe(false);
  });

  it('a late answer asked for before the loop began cannot pass for the tunnel being back', async () => {
    const s = setup();
    s.host.status = 'connected';
    await s.ctl.doConnect();
    const before = s.host.figures();
    let late: (f: ConnectionStats) => void = () => undefined;
    s.host.stats = () => new Promise((r) => (late = r));
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    s.host.stats = null;
    s.host.tunnelHealthy = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.stores.connection.state).toBe('reconnecting');
    late(before);
    for (let tick = 0; tick < 3; tick++) {
      await vi.advanceTimersByTimeAsync(500);
      expect(s.stores.connection.state).toBe('reconnecting');
    }
    stop();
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
    s.host.stats = async () => ({ ...zeroStats(), uploadBps: ++n, sessionSeconds: n, tunnelVerified: true });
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

describe('figures of a core that is gone', () => {
  const busy: ConnectionStats = { ...zeroStats(), uploadBps: 9000, downloadBps: 12000, sessionSeconds: 600, pingMs: 40, tunnelVerified: true };

  /** Makes every later get_stats wait; answers them all at once with `figures`. */
  function holdStats(host: ScriptedHost): (figures: ConnectionStats) => void {
    const waiting: ((f: ConnectionStats) => void)[] = [];
    host.stats = () => new Promise((r) => waiting.push(r));
    return (figures) => {
      for (const answer of waiting.splice(0)) answer(figures);
    };
  }

  it('an answer asked for before a failed connect does not bring the old figures back', async () => {
    const s = setup();
    s.host.status = 'connected';
    const answerAll = holdStats(s.host);
    s.host.checksPassAfterMs = [null];
    const stop = s.ctl.startStatusPoll();
    void s.ctl.doConnect();
    await vi.advanceTimersByTimeAsync(VERIFY_LIMIT_MS);
    expect(s.stores.connection.state).toBe('error');
    answerAll(busy);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.stores.connection.stats).toEqual(zeroStats());
    // Answers asked for after the reset are figures of today's core again.
    s.host.stats = { ...busy, uploadBps: 1 };
    await vi.advanceTimersByTimeAsync(500);
    stop();
    expect(s.stores.connection.stats.uploadBps).toBe(1);
  });

  it.each([
    ['its connect is refused', 'bind: address in use'],
    ['its core carries nothing', null],
  ])('a switch that fails because %s leaves zero figures', async (_l, refusal) => {
    const s = setup();
    s.host.status = 'connected';
    await s.ctl.doConnect();
    const answerAll = holdStats(s.host);
    // One poll asks for the figures of the old core, and its answer comes only after the switch.
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(500);
    stop();
    if (refusal) s.host.connectAnswers = [refusal];
    else s.host.checksPassAfterMs = [null];
    const switching = s.ctl.switchLocation(literal);
    await vi.advanceTimersByTimeAsync(VERIFY_LIMIT_MS);
    await switching;
    answerAll(busy);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.host.names()).toEqual(['connect', 'disconnect', 'persist', 'connect', ...(refusal ? [] : ['disconnect'])]);
    expect(s.stores.connection.state).toBe('error');
    expect(s.stores.connection.stats).toEqual(zeroStats());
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
    expect(s.stores.connection.stats).toEqual({
      uploadBps: 0,
      downloadBps: 0,
      sessionSeconds: 0,
      pingMs: 0,
      tunnelHealthy: true,
      tunnelVerified: false,
      checkFailure: '',
    });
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

describe('the block on traffic outside the tunnel', () => {
  function blocked() {
    const host = new ScriptedHost();
    const s = setup({
      host,
      block: async (hold) => {
        host.calls.push({ cmd: hold ? 'block' : 'unblock', args: [] });
      },
    });
    return { ...s, host, order: () => host.names().filter((n) => ['block', 'unblock', 'connect', 'disconnect'].includes(n)) };
  }

  it.each<[string, (s: ReturnType<typeof blocked>) => Promise<void>, string[], string]>([
    ['held from the start until the user disconnects', async (s) => {
      await s.ctl.doConnect();
      await s.ctl.doDisconnect();
    }, ['block', 'connect', 'disconnect', 'unblock'], 'disconnected'],
    ['lifted when the first connect fails', async (s) => {
      s.host.connectAnswers = ['refused'];
      await s.ctl.doConnect();
    }, ['block', 'connect', 'unblock'], 'error'],
    ['kept across a switch, with no gap between its stop and its start', async (s) => {
      await s.ctl.doConnect();
      await s.ctl.switchLocation(literal);
    }, ['block', 'connect', 'disconnect', 'block', 'connect'], 'connected'],
    ['kept through every attempt of a reconnection, lifted once it gives up', async (s) => {
      await s.ctl.doConnect();
      s.host.connectAnswers = ['e1', 'e2', 'e3', 'e4'];
      s.host.status = 'disconnected';
      const stop = s.ctl.startStatusPoll();
      await vi.advanceTimersByTimeAsync(30_000);
      stop();
    }, ['block', 'connect', ...Array(4).fill(['disconnect', 'connect']).flat(), 'unblock'], 'error'],
    ['kept when a reconnection brings the tunnel back', async (s) => {
      await s.ctl.doConnect();
      s.host.connectAnswers = ['e1'];
      s.host.status = 'disconnected';
      const stop = s.ctl.startStatusPoll();
      await vi.advanceTimersByTimeAsync(6_500);
      stop();
    }, ['block', 'connect', 'disconnect', 'connect', 'disconnect', 'connect'], 'connected'],
  ])('%s', async (_name, run, order, state) => {
    const s = blocked();
    await run(s);
    expect(s.order()).toEqual(order);
    expect(s.stores.connection.state).toBe(state);
  });

  it('a loop that finds a tunnel lost it did not start holds the block before its first attempt', async () => {
    const s = blocked();
    s.stores.connection.state = 'connected';
    s.host.status = 'disconnected';
    const stop = s.ctl.startStatusPoll();
    await vi.advanceTimersByTimeAsync(2_500);
    stop();
    expect(s.order().slice(0, 2)).toEqual(['block', 'disconnect']);
  });

  it('a block the host cannot put up does not keep the tunnel from being tried', async () => {
    const s = setup({ block: () => Promise.reject(new Error('no right')) });
    await s.ctl.doConnect();
    expect(s.stores.connection.state).toBe('connected');
  });
});
