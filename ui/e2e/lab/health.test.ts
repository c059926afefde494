// Losing the server: the tunnel server goes down under a connected host. The host's delay
// poller tests the tunnel through the core; after three failed tests in a row it reports the
// tunnel unhealthy (and the front end reconnects). Once the server is back, a fresh connect
// carries traffic again. A TCP server that refuses and a UDP server that stays silent fail
// the delay test differently, so both are here.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Profile } from '$lib/state/profile';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, NAMES, type TunnelServer } from '../../../tools/lab/lab.mjs';
import { configFor, probeUntil, profile, resetStores, sleep, source } from './support';

const unavailable = labUnavailable();

interface Stats {
  pingMs: number;
  tunnelHealthy: boolean;
}

/** The host's pauses divided by four: the delay poller tests every 2.5 s instead of every 10 s. */
const SPEEDUP = 4;
const DELAY_PAUSE_MS = 10_000 / SPEEDUP;
/** Failed delay tests in a row that make the tunnel unhealthy. */
const FAILURES = 3;
/** A failed test lasts at most the core's URL-test limit (3 s) or the host's own (5 s). */
const LONGEST_TEST_MS = 5_000;

interface Kind {
  name: string;
  profile: (links: ReturnType<Lab['profiles']>) => Profile;
  server: TunnelServer;
  address: string;
}

const kinds: Kind[] = [
  { name: 'VLESS+Reality (TCP: the stopped server refuses)', profile: (l) => profile('vless', l.reality), server: 'vless', address: ADDR.vless },
  { name: 'AmneziaWG (UDP: the stopped server is silent)', profile: (l) => profile('amneziawg', l.amneziawg), server: 'awg', address: ADDR.awg },
];

afterEach(resetStores);

describe.skipIf(unavailable)('the lab: losing the tunnel server', () => {
  let lab: Lab;
  beforeAll(async () => {
    lab = await new Lab().start();
  });
  afterAll(async () => {
    await lab?.stop();
  });

  describe.each(kinds)('$name', (kind) => {
    let host: LabHost;
    const config = () => configFor(kind.profile(lab.profiles()), 'cloudflare', true);
    const stats = async () => (await host.call('get_stats')).ok as Stats;

    /** Connects and waits until the tunnel carries a request and the delay poller has a figure. */
    async function connected(): Promise<void> {
      // The delay test fails until the core has come up, which takes seconds on a busy machine;
      // with the pauses shortened, three of those failures can fall inside the start and mark
      // the tunnel unhealthy before it ever carried anything (at the real pauses that takes a
      // start of over 20 s). Such a start is tried again rather than taken as the case.
      for (let attempt = 1; ; attempt++) {
        const r = await host.call('connect', { configJson: config() });
        if (r.err !== undefined) throw new Error(`connect refused: ${r.err}\n${host.stderr}`);
        const p = await probeUntil(lab, `http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, (x) => x.body?.from === kind.address, 30_000);
        if (p.body?.from !== kind.address) {
          const said = [await host.call('get_status'), await host.call('get_last_error'), await host.call('get_recent_errors')].map((a) => JSON.stringify(a.ok ?? a.err));
          throw new Error(`the tunnel never carried a request: ${source(p)}; the host says ${said.join(', ')}\n${host.stderr}`);
        }
        for (let i = 0; i < 100 && (await stats()).pingMs === 0; i++) await sleep(100);
        const s = await stats();
        if (s.tunnelHealthy || attempt === 3) return;
        console.warn(`start ${attempt} was marked unhealthy while the core came up (${JSON.stringify(s)}); connecting again`);
        await host.call('disconnect');
      }
    }

    beforeAll(async () => {
      host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath, VEYRA_TEST_POLL_SPEEDUP: String(SPEEDUP) });
      await connected();
    });
    afterAll(async () => {
      await host?.close();
      await lab.startServer(kind.server).catch(() => {});
    });

    it('with the server up the tunnel is healthy and has a delay', async () => {
      expect(await stats()).toMatchObject({ tunnelHealthy: true, pingMs: expect.any(Number) });
      expect((await stats()).pingMs).toBeGreaterThan(0);
    });

    it(`with the server down the host reports the tunnel unhealthy after ${FAILURES} failed delay tests, not at the first`, async () => {
      await lab.stopServer(kind.server);
      const stopped = Date.now();
      const deadline = stopped + FAILURES * (LONGEST_TEST_MS + DELAY_PAUSE_MS) + 5_000;
      let s = await stats();
      while (s.tunnelHealthy && Date.now() < deadline) {
        await sleep(100);
        s = await stats();
      }
      const took = Date.now() - stopped;
      expect(s).toEqual(expect.objectContaining({ tunnelHealthy: false, pingMs: 0 }));
      // Three tests in a row have a pause between each two of them.
      expect(took).toBeGreaterThanOrEqual((FAILURES - 1) * DELAY_PAUSE_MS);
      // The core runs on: the tunnel is unhealthy, not down.
      expect((await host.call('get_status')).ok).toBe('connected');
    });

    it('once the server is back, a fresh connect carries traffic again and is healthy', async () => {
      await lab.startServer(kind.server);
      expect((await host.call('disconnect')).err).toBeUndefined();
      await connected();
      expect(await stats()).toMatchObject({ tunnelHealthy: true });
      expect((await stats()).pingMs).toBeGreaterThan(0);
    });
  });
});
