// Losing the server, at the host's own pace: the delay poller tests the tunnel through the core
// right after the start until a test passes, then every 2.5 s and at once again after a
// failure. Two failures in a row, with nothing arriving through the tunnel, make the tunnel
// unhealthy, and the host says what the tests saw; once a test passes again the same core is
// healthy again, with no new connect. A core whose server never answers is never verified, and
// the journal says why. A TCP server that refuses and UDP servers that stay silent fail the
// delay test differently, so all three kinds are here.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Profile } from '$lib/state/profile';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, NAMES, type TunnelServer } from '../../../tools/lab/lab.mjs';
import { configFor, probeUntil, profile, resetStores, sleep, source } from './support';

const unavailable = labUnavailable();

interface Stats {
  pingMs: number;
  tunnelHealthy: boolean;
  tunnelVerified: boolean;
  checkFailure: string;
}

/** From the server's loss to the host's verdict, at most. */
const LOST_WITHIN_MS = 10_000;
/** How long the front end waits for a new core to carry a request before it gives up. */
const VERIFY_LIMIT_MS = 10_000;

interface Kind {
  name: string;
  profile: (links: ReturnType<Lab['profiles']>) => Profile;
  server: TunnelServer;
  address: string;
  /** What the failed delay tests are said to have seen with the server stopped. */
  seen: RegExp;
}

const kinds: Kind[] = [
  {
    name: 'VLESS+Reality (TCP: the stopped server refuses)',
    profile: (l) => profile('vless', l.reality),
    server: 'vless',
    address: ADDR.vless,
    seen: /^сервер отклоняет соединения$/,
  },
  {
    name: 'AmneziaWG (UDP: the stopped server is silent)',
    profile: (l) => profile('amneziawg', l.amneziawg),
    server: 'awg',
    address: ADDR.awg,
    seen: /^сервер не отвечает$/,
  },
  {
    name: 'Hysteria2 (QUIC: the stopped server is silent or refuses)',
    profile: (l) => profile('hysteria2', l.hysteria2),
    server: 'hysteria2',
    address: ADDR.hysteria2,
    seen: /^сервер (не отвечает|отклоняет соединения)$/,
  },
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
    const journal = async () => (await host.call('get_recent_errors')).ok as string[];
    const carried = () => probeUntil(lab, `http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, (x) => x.body?.from === kind.address, 30_000);

    /** Polls the host's figures until `done`, or `ms` ran out; answers the last and when it came. */
    async function statsUntil(done: (s: Stats) => boolean, ms: number): Promise<{ s: Stats; after: number }> {
      const from = Date.now();
      let s = await stats();
      while (!done(s) && Date.now() - from < ms) {
        await sleep(100);
        s = await stats();
      }
      return { s, after: Date.now() - from };
    }

    async function connect(): Promise<void> {
      const r = await host.call('connect', { configJson: config() });
      if (r.err !== undefined) throw new Error(`connect refused: ${r.err}\n${host.stderr}`);
    }

    beforeAll(async () => {
      host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
    });
    afterAll(async () => {
      await host?.close();
      await lab.startServer(kind.server).catch(() => {});
    });

    it('a new core is verified by a request through it, with a delay, within seconds of connect', async () => {
      await connect();
      const { s, after } = await statsUntil((x) => x.tunnelVerified, VERIFY_LIMIT_MS);
      console.info(`${kind.server}: verified ${after} ms after connect answered; ${JSON.stringify(s)}`);
      expect(s).toMatchObject({ tunnelVerified: true, tunnelHealthy: true, checkFailure: '' });
      expect(s.pingMs).toBeGreaterThan(0);
      const p = await carried();
      expect(p.body?.from, source(p)).toBe(kind.address);
    });

    it.runIf(kind.server === 'vless')('one slow delay test does not make the tunnel unhealthy', async () => {
      const arrived = () => lab.servers.web.lines.filter((l) => l.path === '/generate_204').length;
      const before = arrived();
      // Slower than the test's limit: the next test fails, and the one after it (0.5 s later) is
      // answered at once again.
      lab.setCheckDelay(4_000);
      try {
        for (const end = Date.now() + 10_000; arrived() === before && Date.now() < end; ) await sleep(20);
      } finally {
        lab.setCheckDelay(0);
      }
      expect(arrived()).toBeGreaterThan(before);
      const seen: Stats[] = [];
      for (const end = Date.now() + 6_000; Date.now() < end; await sleep(100)) seen.push(await stats());
      expect(seen.filter((s) => !s.tunnelHealthy)).toEqual([]);
    });

    it(`with the server down the host reports the tunnel unhealthy within ${LOST_WITHIN_MS / 1000} s and says what it saw`, async () => {
      await lab.stopServer(kind.server);
      const { s, after } = await statsUntil((x) => !x.tunnelHealthy, LOST_WITHIN_MS + 5_000);
      console.info(`${kind.server}: server lost → tunnel unhealthy in ${after} ms (${JSON.stringify(s)})`);
      expect(s).toMatchObject({ tunnelHealthy: false, pingMs: 0, tunnelVerified: true });
      expect(s.checkFailure).toMatch(kind.seen);
      expect(after).toBeLessThanOrEqual(LOST_WITHIN_MS);
      expect(await journal()).toContain(`[veyra] туннель перестал пропускать трафик: ${s.checkFailure}`);
      // The core runs on: the tunnel is unhealthy, not down.
      expect((await host.call('get_status')).ok).toBe('connected');
    });

    it('once the server is back, the same core is healthy again with no new connect', async () => {
      await lab.startServer(kind.server);
      const { s, after } = await statsUntil((x) => x.tunnelHealthy, 20_000);
      console.info(`${kind.server}: server back → tunnel healthy again in ${after} ms`);
      expect(s).toMatchObject({ tunnelHealthy: true, checkFailure: '' });
      expect(s.pingMs).toBeGreaterThan(0);
      const p = await carried();
      expect(p.body?.from, source(p)).toBe(kind.address);
    });

    it('a core whose server never answers is never verified, and the journal says why', async () => {
      expect((await host.call('disconnect')).err).toBeUndefined();
      await lab.stopServer(kind.server);
      await connect();
      const { s } = await statsUntil(() => false, VERIFY_LIMIT_MS + 1_000);
      expect(s).toMatchObject({ tunnelVerified: false, pingMs: 0 });
      expect(s.checkFailure).toMatch(kind.seen);
      expect(await journal()).toContain(`[veyra] трафик не прошёл через туннель за 10 с: ${s.checkFailure}`);
      // The host goes on testing: a server that comes back verifies the same core.
      await lab.startServer(kind.server);
      const back = await statsUntil((x) => x.tunnelVerified, 20_000);
      expect(back.s).toMatchObject({ tunnelVerified: true, tunnelHealthy: true, checkFailure: '' });
      expect((await host.call('disconnect')).err).toBeUndefined();
    });
  });
});
