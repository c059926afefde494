// A censor between the client and its internet blocks the protocol in use, and the front end's
// own controller — the code the window runs — is left to cope, over the real host and core in
// the client namespace. With the setting on it must settle on another location whose core
// carries traffic, within 20 s of the block, requests arriving from that location's server;
// with it off nothing may move. A capture of the client's link shows what left it outside a
// tunnel meanwhile. Each case prints its figure — block → a request through the new location —
// and the steps between; the figure is measured, not asserted. Once moved, the user's own
// location is tested outside the tunnel as the window tests it: no offer to go back while the
// censor still blocks it, the offer once three tests in a row pass after it lets it through.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { type OutboundTest, systemClock, zeroStats } from '$lib/host';
import { type ConnectionController, type FailoverDeps, type ProfileLike, createConnectionController } from '$lib/connection/controller';
import type { Candidate } from '$lib/connection/failover';
import { type ReturnSeen, UNKNOWN, returnView, startReturnWatch } from '$lib/connection/return-check';
import type { ConnectionState } from '$lib/state';
import type { Profile } from '$lib/state/profile';
import { Capture, captureUnavailable, describePacket, type Packet } from '../../../tools/lab/capture.mjs';
import { censorUnavailable } from '../../../tools/lab/censor.mjs';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, NAMES } from '../../../tools/lab/lab.mjs';
import { configFor, profile, resetStores, sleep } from './support';

const unavailable = labUnavailable() ?? censorUnavailable();

/** Long enough for any search over the three locations to end. */
const SEARCH_ENDS_MS = 45_000;
/** Rounds of each case; `./bench`-style figures ask for more than one. */
const ROUNDS = Math.max(1, Number(process.env.VEYRA_FAILOVER_ROUNDS ?? 1));
/** The pace of the tests of the user's own location, shortened from the minute it is for users. */
const RETURN_CHECK_PACE_MS = 2_000;

type Rule = (lab: Lab) => number;

interface Case {
  name: string;
  /** The location in use when the censor strikes. */
  from: string;
  rule: Rule;
}

const SERVER_OF: Record<string, string> = { ams: ADDR.vless, fra: ADDR.awg, hel: ADDR.hysteria2 };

const cases: Case[] = [
  { name: 'VLESS+Reality: its TCP port answered with a reset', from: 'ams', rule: (lab) => lab.censor.resetTcp({ address: ADDR.vless, port: 443 }) },
  { name: 'VLESS+Reality: its address black-holed', from: 'ams', rule: (lab) => lab.censor.blackHole({ address: ADDR.vless }) },
  { name: 'VLESS+Reality: slowed to 2 KB/s with half the packets lost', from: 'ams', rule: (lab) => lab.censor.slow({ address: ADDR.vless, bytesPerSecond: 2048, lossPercent: 50 }) },
  { name: 'Hysteria2: all UDP dropped', from: 'hel', rule: (lab) => lab.censor.dropUdp({}) },
  { name: 'AmneziaWG: its UDP dropped', from: 'fra', rule: (lab) => lab.censor.dropUdp({ address: ADDR.awg }) },
  { name: 'AmneziaWG: its address black-holed', from: 'fra', rule: (lab) => lab.censor.blackHole({ address: ADDR.awg }) },
];

/** The three lab locations, as the development backend in lab mode names them. */
function locations(lab: Lab): Profile[] {
  const l = lab.profiles();
  return [
    profile('vless', l.reality, { id: 'ams', name: 'Амстердам', country: 'NL', city: 'Амстердам' }),
    profile('amneziawg', l.amneziawg, { id: 'fra', name: 'Франкфурт', country: 'DE', city: 'Франкфурт' }),
    profile('hysteria2', l.hysteria2, { id: 'hel', name: 'Хельсинки', country: 'FI', city: 'Хельсинки' }),
  ];
}

interface Client {
  ctl: ConnectionController;
  stores: { connection: { state: ConnectionState; stats: ReturnType<typeof zeroStats>; errorMessage: string | null }; profiles: { active: ProfileLike | null } };
  moves: { from: string; to: string; notice: string }[];
  marks: Record<string, string>;
  notes: string[];
  /** When each line of the account was written, and when the state changed. */
  steps: { at: number; what: string }[];
  stopPoll: () => void;
  host: LabHost;
  /** The user's own location while another stands in, as the window keeps it, and its tests. */
  back: { chosen: Profile | null; seen: ReturnSeen; answers: OutboundTest[] };
}

/** The front end's controller over a host in the client namespace, the setting as given. */
function client(lab: Lab, all: Profile[], first: Profile, enabled: boolean): Client {
  const host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath, VEYRA_TEST_RETURN_CHECK_MS: String(RETURN_CHECK_PACE_MS) });
  const call = async <T>(cmd: string, args?: Record<string, unknown>): Promise<T> => {
    const from = Date.now();
    const r = await host.call(cmd, args, 30_000);
    if (cmd === 'connect' || cmd === 'disconnect') c.steps.push({ at: Date.now(), what: `${cmd} (${Date.now() - from} ms, ${String(stores.profiles.active?.id)})` });
    if (r.err !== undefined) throw r.err;
    return r.ok as T;
  };
  const stores: Client['stores'] & { navigation: { currentPage: string } } = {
    connection: { state: 'disconnected', stats: zeroStats(), errorMessage: null },
    profiles: { active: first },
    navigation: { currentPage: 'home' },
  };
  const c = { moves: [], marks: {}, notes: [], steps: [] } as Pick<Client, 'moves' | 'marks' | 'notes' | 'steps'>;
  const back: Client['back'] = { chosen: null, seen: UNKNOWN, answers: [] };
  const watch = startReturnWatch({
    clock: systemClock,
    test: async () => {
      const answer = await call<OutboundTest>('test_outbound', { tag: 'return-check' });
      back.answers.push(answer);
      return answer;
    },
    away: () => back.chosen !== null && stores.profiles.active?.id !== back.chosen.id && stores.connection.state === 'connected',
    seen: (seen) => {
      if (seen.kind !== back.seen.kind) c.steps.push({ at: Date.now(), what: `own location: ${seen.kind}` });
      back.seen = seen;
    },
  });
  const failover: FailoverDeps = {
    enabled: () => enabled,
    locations: () => all,
    candidate: (p) => ({ id: p.id, country: String(p.country), kind: p.kind as Candidate['kind'], delayMs: null }),
    named: (p) => ({ name: String(p.name), kind: p.kind as Candidate['kind'] }),
    blocked: (p, seen) => void (c.marks[p.id] = seen),
    working: (p) => void delete c.marks[p.id],
    moved: (from, to, notice) => {
      c.moves.push({ from: from.id, to: to.id, notice });
      // A second move keeps the first choice, as the window does.
      back.chosen ??= from as Profile;
      if (back.chosen.id === to.id) back.chosen = null;
      watch.moved();
    },
    note: (line) => {
      c.notes.push(line);
      c.steps.push({ at: Date.now(), what: line });
    },
  };
  const ctl = createConnectionController({
    host: {
      connect: (configJson, resetDiagnostics) => call('connect', { configJson, resetDiagnostics }),
      disconnect: () => call('disconnect'),
      getStatus: () => call('get_status'),
      getStats: () => call('get_stats'),
      forceStopCore: () => call('force_stop_core'),
      resolveHost: (name) => call('resolve_host', { host: name }),
    },
    stores,
    // A stand-in carries the user's own location beside it, as the window builds it.
    renderConfigJson: (_resolved, searchingFrom) =>
      configFor(stores.profiles.active as Profile, 'cloudflare', true, back.chosen ?? ((searchingFrom as Profile | undefined) ?? null)),
    serverEndpointOf: () => null,
    persistStores: async () => undefined,
    failover,
    // The block on traffic outside the tunnel, held as the window holds it: from the connect on.
    block: (hold) => call('set_block', { hold, lockdown: false }),
  });
  const stopPoll = ctl.startStatusPoll();
  // The state as the screen would show it, each change with its time.
  let last = stores.connection.state;
  const stateWatch = setInterval(() => {
    if (stores.connection.state === last) return;
    last = stores.connection.state;
    c.steps.push({ at: Date.now(), what: last });
  }, 20);
  return { ctl, stores, stopPoll: () => (clearInterval(stateWatch), watch.stop(), stopPoll()), host, back, ...c };
}

async function until(done: () => boolean | Promise<boolean>, ms: number, step = 100): Promise<boolean> {
  for (const end = Date.now() + ms; ; await sleep(step)) {
    if (await done()) return true;
    if (Date.now() > end) return false;
  }
}

/** Which server a request from the client namespace came through, or null when none got through. */
async function carrier(lab: Lab): Promise<string | null> {
  const r = await lab.probe(`http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, 2000);
  return r.ok ? (r.body?.from ?? null) : null;
}

const servers = new Set([ADDR.vless, ADDR.hysteria2, ADDR.awg]);
/** A packet on the client's link that is neither link-level nor between the client and a tunnel server. */
const outsideTunnels = (p: Packet) =>
  (p.link === 'ipv4' || p.link === 'ipv6') &&
  !(p.link === 'ipv6' && [p.src, p.dst].some((a) => /^(fe80:|ff02:|::$)/.test(a ?? ''))) &&
  !((p.src === ADDR.clientWan && servers.has(p.dst ?? '')) || (servers.has(p.src ?? '') && p.dst === ADDR.clientWan));

const figures: Record<string, number[]> = {};

afterEach(resetStores);

describe.skipIf(unavailable)('the lab: a censor blocks the protocol in use', () => {
  let lab: Lab;
  let all: Profile[];
  let dir: string;
  beforeAll(async () => {
    lab = await new Lab().start();
    all = locations(lab);
    dir = mkdtempSync(join(tmpdir(), 'veyra-censor-'));
  });
  afterAll(async () => {
    await lab?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
    const lines = Object.entries(figures).map(([name, ms]) => {
      const sorted = [...ms].sort((a, b) => a - b);
      const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
      return `${name}: median ${median} ms, worst ${sorted.at(-1)} ms over ${ms.length}`;
    });
    if (lines.length > 0) console.info(`block → traffic through another location:\n  ${lines.join('\n  ')}`);
  });

  let c: Client | null = null;
  afterEach(async () => {
    lab.censor.clear();
    if (c) {
      c.stopPoll();
      await c.ctl.doDisconnect().catch(() => undefined);
      await c.host.close();
      c = null;
    }
  });

  async function connected(first: Profile, enabled: boolean): Promise<Client> {
    c = client(lab, all, first, enabled);
    await c.ctl.doConnect();
    expect(c.stores.connection, c.host.stderr).toMatchObject({ state: 'connected' });
    expect(await carrier(lab)).toBe(SERVER_OF[first.id]);
    return c;
  }

  for (let round = 1; round <= ROUNDS; round++) {
    describe.each(cases)(`$name${ROUNDS > 1 ? ` (round ${round})` : ''}`, (kase) => {
      it('with the setting on, the client leaves «Защищено» and settles on another location that carries traffic', async () => {
        const first = all.find((p) => p.id === kase.from)!;
        const cl = await connected(first, true);
        const blockedAt = Date.now();
        kase.rule(lab);
        // The state leaves "connected" once the loss is seen, then comes back through another location.
        expect(await until(() => cl.stores.connection.state !== 'connected', SEARCH_ENDS_MS)).toBe(true);
        let via: string | null = null;
        const moved = await until(async () => {
          if (cl.stores.connection.state !== 'connected' || cl.stores.profiles.active?.id === first.id) return false;
          via = await carrier(lab);
          return via !== null && via !== SERVER_OF[first.id];
        }, SEARCH_ENDS_MS, 200);
        const took = Date.now() - blockedAt;
        const steps = cl.steps.filter((s) => s.at >= blockedAt).map((s) => `+${s.at - blockedAt} ms ${s.what}`);
        console.info(`${kase.name}: block → a request through ${cl.stores.profiles.active?.id} (${via}) in ${took} ms\n  ${steps.join('\n  ')}`);
        expect(moved, `${cl.stores.connection.state} ${cl.stores.connection.errorMessage}; ${cl.notes.join(' | ')}`).toBe(true);
        (figures[kase.name] ??= []).push(took);
        const to = cl.stores.profiles.active!;
        expect(via).toBe(SERVER_OF[to.id]);
        expect(cl.moves).toEqual([{ from: first.id, to: to.id, notice: expect.stringMatching(new RegExp(`^Переключено на ${to.name} \\(.+\\): ${first.name} — `)) }]);
        expect(Object.keys(cl.marks)).toContain(first.id);
      });
    });
  }

  /** What the home screen would say of the user's own location now. */
  const offer = (cl: Client) => returnView(cl.back.chosen ? String(cl.back.chosen.name) : null, cl.stores.connection.state === 'connected', cl.back.seen);

  describe.each([
    { name: 'VLESS+Reality, its TCP port reset', from: 'ams', rule: (lab: Lab) => lab.censor.resetTcp({ address: ADDR.vless, port: 443 }) },
    // Carried as an endpoint of its own beside the stand-in's outbound, with a user-space stack.
    { name: 'AmneziaWG, its UDP dropped', from: 'fra', rule: (lab: Lab) => lab.censor.dropUdp({ address: ADDR.awg }) },
    { name: 'Hysteria2, its UDP dropped', from: 'hel', rule: (lab: Lab) => lab.censor.dropUdp({ address: ADDR.hysteria2 }) },
  ])('the blocked location comes back: $name', (kase) => {
    it('no offer while it is blocked; the offer once three tests in a row pass after it is not; nothing moves until the user goes back', async () => {
      const first = all.find((p) => p.id === kase.from)!;
      const cl = await connected(first, true);
      const rule = kase.rule(lab);
      expect(await until(() => cl.moves.length === 1 && cl.stores.connection.state === 'connected', SEARCH_ENDS_MS)).toBe(true);
      expect(cl.back.chosen?.id).toBe(first.id);
      // Several tests while the censor holds: each fails, and the screen offers no way back.
      expect(await until(() => cl.back.answers.length >= 3, 6 * RETURN_CHECK_PACE_MS + 15_000), cl.host.stderr).toBe(true);
      expect(cl.back.answers.filter((a) => a.ok), JSON.stringify(cl.back.answers)).toEqual([]);
      expect(cl.back.answers.every((a) => !a.absent && a.error !== '')).toBe(true);
      expect(offer(cl)).toMatchObject({ offer: false, button: null });

      lab.censor.lift(rule);
      const lifted = Date.now();
      const offered = await until(() => offer(cl).offer, 2 * RETURN_CHECK_PACE_MS + 15_000);
      const took = Date.now() - lifted;
      const whileBlocked = [...new Set(cl.back.answers.filter((a) => !a.ok).map((a) => a.error))].join(', ');
      console.info(`${kase.name}: tests while blocked saw «${whileBlocked}»; unblocked → the offer in ${took} ms (tests every ${RETURN_CHECK_PACE_MS} ms)`);
      expect(offered, `${JSON.stringify(cl.back.answers)}\n${cl.host.stderr}`).toBe(true);
      // The offer moves nothing: the stand-in still carries the traffic.
      await sleep(2 * RETURN_CHECK_PACE_MS);
      expect(cl.stores.profiles.active?.id).not.toBe(first.id);
      expect(await carrier(lab)).toBe(SERVER_OF[String(cl.stores.profiles.active?.id)]);

      // Going back as the offer does: the user's own location carries the traffic again.
      const chosen = cl.back.chosen!;
      cl.back.chosen = null;
      await cl.ctl.switchLocation(chosen);
      expect(cl.stores.connection.state).toBe('connected');
      expect(await carrier(lab)).toBe(SERVER_OF[first.id]);
      expect(cl.marks).toEqual({});
    });
  });

  it('with the setting off nothing moves: the same location is tried, the truth is shown', async () => {
    const ams = all[0];
    const cl = await connected(ams, false);
    lab.censor.blackHole({ address: ADDR.vless });
    expect(await until(() => cl.stores.connection.state === 'reconnecting', SEARCH_ENDS_MS)).toBe(true);
    // Past the time a search would have needed.
    await sleep(20_000);
    expect(cl.stores.profiles.active?.id).toBe('ams');
    expect(['reconnecting', 'error']).toContain(cl.stores.connection.state);
    expect(cl.moves).toEqual([]);
    expect(await carrier(lab)).not.toBe(ADDR.awg);
    expect(await carrier(lab)).not.toBe(ADDR.hysteria2);
  });

  it.skipIf(captureUnavailable() !== null)(
    'while it searches, nothing a tunnel carries leaves the client outside a tunnel',
    async () => {
      const ams = all[0];
      const cl = await connected(ams, true);
      const capture = await Capture.start(lab.client, 'wan', join(dir, 'search.pcap'));
      // An application keeps asking all along, as a browser does.
      let asking = true;
      const asker = (async () => {
        while (asking) await lab.probe(`http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, 1000);
      })();
      lab.censor.resetTcp({ address: ADDR.vless, port: 443 });
      const moved = await until(() => cl.moves.length === 1 && cl.stores.connection.state === 'connected', SEARCH_ENDS_MS);
      asking = false;
      await asker;
      const packets = await capture.stop();
      expect(moved).toBe(true);
      const leaked = packets.filter(outsideTunnels).map(describePacket);
      expect(leaked.slice(0, 20), `${leaked.length} packets outside a tunnel`).toEqual([]);
    },
  );

  it('the account of the search names the lost location, what was seen and where the client went', async () => {
    const cl = await connected(all[1], true);
    lab.censor.dropUdp({ address: ADDR.awg });
    expect(await until(() => cl.moves.length === 1 && cl.stores.connection.state === 'connected', SEARCH_ENDS_MS)).toBe(true);
    expect(cl.notes[0]).toMatch(/^Смена локации: Франкфурт \(AmneziaWG\) не пропускает трафик \(.+\), ищем рабочую$/);
    expect(cl.notes.at(-1)).toMatch(/^Смена локации: подключено через (Амстердам \(VLESS\+Reality\)|Хельсинки \(Hysteria2\))$/);
    expect(await carrier(lab)).not.toBe(ADDR.awg);
  });
});
