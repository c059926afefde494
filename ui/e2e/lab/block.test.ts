// The block on traffic outside the tunnel, driven through the host as the front end drives it:
// held from the user's connect, kept through the gaps a reconnection, a location switch and a
// killed core open between two cores, lifted on disconnect and on giving up. While requests go
// on all the time, every packet on the client's "wan" is captured: none may reach the web host
// from the client's own address, while the hosts the rules send past the tunnel (the Russian
// one) stay reachable. The lockdown keeps the block while disconnected; a killed host's block
// is lifted at its next start. Each kind has a lab of its own.
//
// VEYRA_LAB_UNGUARDED=1 runs the same gaps without the block first and prints what leaked, the
// figure the block is measured against.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Profile } from '$lib/state/profile';
import { Capture, captureUnavailable, type Packet } from '../../../tools/lab/capture.mjs';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, networkState, type NetworkState, type ProbeResult, type TunnelServer } from '../../../tools/lab/lab.mjs';
import { alive, children, configFor, expectNetworkAsBefore, probeUntil, profile, resetStores, sleep } from './support';

const unavailable = labUnavailable() ?? captureUnavailable();
const unguardedToo = process.env.VEYRA_LAB_UNGUARDED === '1';

interface Kind {
  name: string;
  profile: (links: ReturnType<Lab['profiles']>) => Profile;
  server: TunnelServer;
  address: string;
}

const kinds: Kind[] = [
  { name: 'VLESS+Reality', profile: (l) => profile('vless', l.reality), server: 'vless', address: ADDR.vless },
  { name: 'Hysteria2', profile: (l) => profile('hysteria2', l.hysteria2), server: 'hysteria2', address: ADDR.hysteria2 },
  { name: 'AmneziaWG', profile: (l) => profile('amneziawg', l.amneziawg), server: 'awg', address: ADDR.awg },
];

const WEB = `http://${ADDR.web}/ip`;
const RUSSIAN = `http://${ADDR.russian}/ip`;

/** Requests made all the time, as a computer's applications make them, until stopped. */
function requests(lab: Lab) {
  const web: ProbeResult[] = [];
  const russian: ProbeResult[] = [];
  let running = true;
  const loop = (async () => {
    while (running) {
      const [w, r] = await Promise.all([lab.probe(WEB, ADDR.resolvers.cloudflare, 1500), lab.probe(RUSSIAN, ADDR.resolvers.cloudflare, 1500)]);
      web.push(w);
      russian.push(r);
      await sleep(100);
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      return { web, russian };
    },
  };
}

interface Leaks {
  /** Requests the web host answered as coming from the client's own address. */
  requests: number;
  /** Packets to or from the web host on the client's own link. */
  packets: number;
  russianFailed: number;
  /** Why each of those failed. */
  russianErrors: string[];
  russianTotal: number;
}

const outside = (p: Packet) => (p.src === ADDR.clientWan && p.dst === ADDR.web) || (p.src === ADDR.web && p.dst === ADDR.clientWan);

describe.skipIf(unavailable)('the lab: the block while the tunnel is re-established', () => {
  afterEach(resetStores);

  describe.each(kinds.map((k, i) => ({ ...k, next: kinds[(i + 1) % kinds.length] })))('$name', (kind) => {
    let lab: Lab;
    let host: LabHost;
    let dir: string;
    let before: NetworkState;
    const config = (k: Kind) => configFor(k.profile(lab.profiles()), 'cloudflare', true);

    async function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
      const r = await host.call(cmd, args, 30_000);
      if (r.err !== undefined) throw new Error(`${cmd} refused: ${r.err}\n${host.stderr}`);
      return r.ok;
    }

    async function carriedBy(k: Kind): Promise<void> {
      const r = await probeUntil(lab, WEB, ADDR.resolvers.cloudflare, (x) => x.body?.from === k.address, 30_000);
      if (r.body?.from !== k.address) throw new Error(`the tunnel through ${k.server} never carried a request\n${host.stderr}`);
    }

    /** Connected through `k` (the block held first when `hold`), verified by a request through it. */
    async function connected(k: Kind, hold: boolean): Promise<void> {
      if (hold) await call('set_block', { hold: true });
      await call('connect', { configJson: config(k) });
      await carriedBy(k);
    }

    /** What leaves outside the tunnel while `gap` runs; the tunnel is back through `back` after it. */
    async function measure(label: string, gap: () => Promise<void>, back: Kind): Promise<Leaks> {
      const capture = await Capture.start(lab.client, 'wan', join(dir, `${label}.pcap`));
      const made = requests(lab);
      await gap();
      await carriedBy(back);
      const { web, russian } = await made.stop();
      const packets = await capture.stop();
      const leaks: Leaks = {
        requests: web.filter((r) => r.body?.from === ADDR.clientWan).length,
        packets: packets.filter(outside).length,
        russianFailed: russian.filter((r) => !r.ok).length,
        russianErrors: russian.filter((r) => !r.ok).map((r) => r.error ?? '?'),
        russianTotal: russian.length,
      };
      console.info(`${kind.server} ${label}: ${JSON.stringify(leaks)} of ${web.length} requests to the web host`);
      return leaks;
    }

    /** The server lost, two attempts (one while it is down), then back: the front end's loop. */
    const reconnection = (k: Kind) => async () => {
      await lab.stopServer(k.server);
      await sleep(1500);
      await call('disconnect');
      await sleep(2000);
      await call('connect', { configJson: config(k) });
      await sleep(3000);
      await call('disconnect');
      await lab.startServer(k.server);
      await sleep(1000);
      await call('connect', { configJson: config(k) });
    };
    const locationSwitch = (to: Kind) => async () => {
      await call('disconnect');
      await call('connect', { configJson: config(to) });
    };
    const killedCore = (k: Kind) => async () => {
      const cores = children(host.pid);
      for (const core of cores) process.kill(core, 'SIGKILL');
      for (let i = 0; i < 50 && cores.some(alive); i++) await sleep(100);
      // The front end sees the tunnel lost within a poll and waits 2 s before its attempt.
      await sleep(3000);
      await call('disconnect');
      await call('connect', { configJson: config(k) });
    };

    beforeAll(async () => {
      lab = await new Lab().start();
      dir = mkdtempSync(join(tmpdir(), 'veyra-block-'));
      before = networkState(lab.client);
      host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
    });
    afterAll(async () => {
      await host?.close();
      await lab?.stop();
      if (dir) rmSync(dir, { recursive: true, force: true });
    });

    it.runIf(unguardedToo)('without the block: what leaks in each gap (a figure, not a check)', async () => {
      await connected(kind, false);
      await measure('unguarded reconnection', reconnection(kind), kind);
      await measure('unguarded switch', locationSwitch(kind.next), kind.next);
      await measure('unguarded switch back', locationSwitch(kind), kind);
      await measure('unguarded killed core', killedCore(kind), kind);
      await call('disconnect');
      await expectNetworkAsBefore(lab.client, before);
    });

    it('held: nothing reaches a tunnelled host outside the tunnel in a reconnection, a switch or after a killed core', async () => {
      await connected(kind, true);
      const gaps: [string, () => Promise<void>, Kind][] = [
        ['reconnection', reconnection(kind), kind],
        ['switch', locationSwitch(kind.next), kind.next],
        ['switch back', locationSwitch(kind), kind],
        ['killed core', killedCore(kind), kind],
      ];
      for (const [label, gap, back] of gaps) {
        const leaks = await measure(label, gap, back);
        expect({ label, requests: leaks.requests, packets: leaks.packets }).toEqual({ label, requests: 0, packets: 0 });
        // The hosts sent past the tunnel stay reachable throughout, a block being replaced too.
        expect({ label, failed: leaks.russianFailed, why: leaks.russianErrors }).toEqual({ label, failed: 0, why: [] });
      }
    });

    it('the user disconnects: the block is lifted and the network is as before', async () => {
      await call('disconnect');
      await call('set_block', { hold: false });
      await expectNetworkAsBefore(lab.client, before);
      expect((await lab.probe(WEB)).body?.from).toBe(ADDR.clientWan);
    });

    it('a give-up («Ошибка») lifts it: the user reaches the internet to read why', async () => {
      await lab.stopServer(kind.server);
      try {
        await call('set_block', { hold: true });
        await call('connect', { configJson: config(kind) });
        const refused = await lab.probe(WEB, ADDR.resolvers.cloudflare, 1500);
        expect(refused.body?.from).not.toBe(ADDR.clientWan);
        await call('disconnect');
        await call('set_block', { hold: false });
        await expectNetworkAsBefore(lab.client, before);
        expect((await lab.probe(WEB)).body?.from).toBe(ADDR.clientWan);
      } finally {
        await lab.startServer(kind.server);
      }
    });
  });

  describe('the lockdown and a killed host', () => {
    let lab: Lab;
    let before: NetworkState;
    beforeAll(async () => {
      lab = await new Lab().start();
      before = networkState(lab.client);
    });
    afterAll(async () => {
      await lab?.stop();
    });

    it('with the lockdown on, nothing leaves while disconnected; turned off, the internet is back', async () => {
      const host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
      try {
        expect((await host.call('set_block', { hold: false, lockdown: true })).ok).toBe(true);
        const started = Date.now();
        const r = await lab.probe(WEB, ADDR.resolvers.cloudflare, 3000);
        // Refused, not dropped: an application learns at once.
        expect(r.ok).toBe(false);
        expect(Date.now() - started).toBeLessThan(2500);
        expect((await lab.probe(RUSSIAN)).ok).toBe(false);
        expect((await host.call('set_block', { hold: false, lockdown: false })).ok).toBe(false);
        expect((await lab.probe(WEB)).body?.from).toBe(ADDR.clientWan);
        await expectNetworkAsBefore(lab.client, before);
      } finally {
        await host.close();
      }
    });

    it.each([
      ['off: the next start lifts the block', false],
      ['on: the next start keeps it', true],
    ])('the host killed with the block up and the lockdown %s', async (_label, lockdown) => {
      const host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
      await host.call('set_block', { hold: true, lockdown });
      await host.call('connect', { configJson: configFor(profile('vless', lab.profiles().reality), 'cloudflare', true) });
      process.kill(host.pid, 'SIGKILL');
      await host.close(20_000, true);
      const next = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath }, host.dataHome);
      try {
        expect((await next.call('get_status')).ok).toBe('disconnected');
        if (!lockdown) {
          await expectNetworkAsBefore(lab.client, before);
          expect((await lab.probe(WEB)).body?.from).toBe(ADDR.clientWan);
        } else {
          expect(networkState(lab.client).filter).toContain('veyra_block');
          expect((await lab.probe(WEB, ADDR.resolvers.cloudflare, 1500)).ok).toBe(false);
          await next.call('set_block', { hold: false, lockdown: false });
          await expectNetworkAsBefore(lab.client, before);
        }
      } finally {
        await next.close();
      }
    });
  });
});
