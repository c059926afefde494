// The figures the host reports while connected, held against what really happened in the lab:
// the download and upload speeds against the bytes of transfers of known size, the delay against
// a round trip timed through the tunnel, and the core's list of connections (which the host's
// traffic poller reads) against the connections an application holds open.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, labUnavailable, NAMES } from '../../../tools/lab/lab.mjs';
import { configFor, probeUntil, profile, resetStores, sleep, source } from './support';

const unavailable = labUnavailable();

interface Stats {
  uploadBps: number;
  downloadBps: number;
  sessionSeconds: number;
  pingMs: number;
  tunnelHealthy: boolean;
}

/** The host's pauses divided by four: the traffic poller reads the core every 0.25 s, the delay poller every 2.5 s. */
const SPEEDUP = '4';

/** The delays the connectivity check answers with, one after another; the first is in place before connect. */
const CHECK_DELAYS_MS = [300, 0];

interface ControllerConnection {
  metadata: { network: string; destinationIP: string; destinationPort: string; sourcePort: string };
}

afterEach(resetStores);

describe.skipIf(unavailable)('the lab: the figures the host reports are true', () => {
  let lab: Lab;
  let host: LabHost;

  const stats = async (): Promise<Stats> => {
    const r = await host.call('get_stats');
    if (r.err !== undefined) throw new Error(`get_stats: ${r.err}`);
    return r.ok as Stats;
  };

  /** Reads `figure` until `done` holds; fails naming the last value. */
  async function until<T>(figure: () => Promise<T>, done: (v: T) => boolean, ms: number, what: string): Promise<T> {
    const deadline = Date.now() + ms;
    for (;;) {
      const v = await figure();
      if (done(v)) return v;
      if (Date.now() > deadline) throw new Error(`${what}: still ${JSON.stringify(v)} after ${ms} ms`);
      await sleep(100);
    }
  }

  beforeAll(async () => {
    lab = await new Lab().start();
    lab.setCheckDelay(CHECK_DELAYS_MS[0]);
    host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath, VEYRA_TEST_POLL_SPEEDUP: SPEEDUP });
    const r = await host.call('connect', { configJson: configFor(profile('vless', lab.profiles().reality), 'cloudflare', true) });
    if (r.err !== undefined) throw new Error(`connect refused: ${r.err}\n${host.stderr}`);
    const p = await probeUntil(lab, `http://${ADDR.web}/ip`, ADDR.resolvers.cloudflare, (x) => x.body?.from === ADDR.vless, 30_000);
    if (p.body?.from !== ADDR.vless) throw new Error(`the tunnel never carried a request: ${source(p)}\n${host.stderr}`);
  });
  afterAll(async () => {
    await host?.close();
    await lab?.stop();
  });

  // Each poll stores the bytes since the poll before divided by the time since then, so a value
  // times the time since the value before it is the bytes of that interval: read often, the
  // values added up that way are the bytes of the whole transfer. Paced at 16 MiB/s, a transfer
  // spans several polls rather than falling between two.
  const RATE = 16 * 1024 * 1024;
  const directions: { name: string; field: 'downloadBps' | 'uploadBps'; size: number; transfer: (size: number) => Promise<unknown> }[] = [
    {
      name: 'download',
      field: 'downloadBps',
      size: 64 * 1024 * 1024,
      transfer: async (size) => {
        const got = await lab.probe(`http://${ADDR.web}/file/${size}/${RATE}`, ADDR.resolvers.cloudflare, 60_000);
        expect(got).toMatchObject({ ok: true, status: 200, size });
      },
    },
    {
      name: 'upload',
      field: 'uploadBps',
      size: 32 * 1024 * 1024,
      transfer: async (size) => {
        const sent = await lab.send(`http://${ADDR.web}/sink`, size, RATE);
        expect(sent).toMatchObject({ ok: true, status: 200, received: size });
      },
    },
  ];

  it.each(directions)('the $name speed, added up over a transfer of known size, comes to its size within 5 %', async ({ name, field, size, transfer }) => {
    await until(stats, (s) => s[field] === 0, 10_000, `${name} speed before the transfer`);
    const samples: { at: number; bps: number }[] = [];
    let done = false;
    const sampler = (async () => {
      while (!done) {
        samples.push({ at: performance.now(), bps: (await stats())[field] });
        await sleep(20);
      }
    })();
    try {
      await transfer(size);
      // Two poll intervals after the end, the last of the transfer has been counted.
      await sleep(1500);
      await until(stats, (s) => s[field] === 0, 10_000, `${name} speed after the transfer`);
    } finally {
      done = true;
      await sampler;
    }
    const bytes = bytesOf(samples);
    const figures = `${Math.round(bytes)} bytes counted for ${size} (${((bytes / size - 1) * 100).toFixed(1)} %)`;
    console.info(`${name} speed summed over the transfer: ${figures}`);
    expect(Math.abs(bytes - size) / size, figures).toBeLessThan(0.05);
  });

  /**
   * The bytes a run of speed readings stands for. A poll is seen where the value changes; the
   * first value after the quiet before the transfer follows a poll that stored 0 again, unseen,
   * and is given the usual poll interval.
   */
  function bytesOf(samples: { at: number; bps: number }[]): number {
    const polls = samples.filter((x, i) => i > 0 && x.bps !== samples[i - 1].bps);
    const intervals = polls.slice(1).map((p, i) => p.at - polls[i].at);
    const usual = intervals.sort((a, b) => a - b)[Math.floor(intervals.length / 2)] ?? 0;
    return polls.reduce((sum, p, i) => sum + (p.bps * (i === 0 ? usual : p.at - polls[i - 1].at)) / 1000, 0);
  }

  // Before any request of this file's own reaches the web host's /generate_204: every one there
  // so far is the delay poller's, made by the core through the tunnel.
  it('the delay test asks the connectivity check the host is built with', async () => {
    await until(stats, (s) => s.pingMs > 0, 20_000, 'delay figure');
    const asked = lab.servers.web.lines.filter((l) => l.path === '/generate_204').map((l) => `${String(l.host)} from ${String(l.from)}`);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked).toEqual(asked.map(() => `${NAMES.connectivity} from ${ADDR.vless}`));
  });

  it('the delay figure is the round trip through the tunnel to the connectivity check, and follows it', async () => {
    const arrived = () => lab.servers.web.lines.filter((l) => l.path === '/generate_204').length;
    for (const [i, delay] of CHECK_DELAYS_MS.entries()) {
      if (i > 0) {
        const before = arrived();
        lab.setCheckDelay(delay);
        // The poller tests one at a time and stores each result before the next test starts:
        // once a second test has reached the web host since the change, the figure is that of
        // a test begun after it. A test under way at the change still reports the former delay.
        await until(async () => arrived(), (n) => n >= before + 2, 30_000, `delay tests reaching the web host after the check became ${delay} ms late`);
      }
      const ping = (await until(stats, (s) => s.pingMs > 0, 20_000, `delay figure with the check ${delay} ms late`)).pingMs;
      const timed: number[] = [];
      for (let k = 0; k < 3; k++) {
        const r = await lab.probe(`http://${NAMES.connectivity}/generate_204`);
        expect(r.status, r.error).toBe(204);
        timed.push(r.ms!);
      }
      // The quickest of three: a busy machine only ever adds to a round trip.
      const roundTrip = Math.min(...timed);
      console.info(`check ${delay} ms late: pingMs ${ping}, timed through the tunnel ${roundTrip.toFixed(1)} ms`);
      expect(ping).toBeGreaterThanOrEqual(delay);
      expect(Math.abs(ping - roundTrip), `pingMs ${ping}, timed ${roundTrip} ms`).toBeLessThanOrEqual(50 + 0.2 * roundTrip);
    }
  });

  it('the core lists exactly the connections held open through the tunnel, as they open and close', async () => {
    const listed = () =>
      (host.controller('/connections') as { connections: ControllerConnection[] | null }).connections
        ?.filter((c) => c.metadata.network === 'tcp' && c.metadata.destinationIP === ADDR.web && c.metadata.destinationPort === '80')
        .map((c) => Number(c.metadata.sourcePort))
        .sort((x, y) => x - y) ?? [];
    const wanted = (ports: number[]) => (l: number[]) => JSON.stringify(l) === JSON.stringify([...ports].sort((x, y) => x - y));
    const a = await lab.hold(`http://${ADDR.web}/hold`, 3);
    const b = await lab.hold(`http://${ADDR.web}/hold`, 2);
    try {
      expect(await until(async () => listed(), wanted([...a.ports, ...b.ports]), 3000, 'listed')).toHaveLength(5);
      await b.close();
      expect(await until(async () => listed(), wanted(a.ports), 3000, 'listed after two closed')).toHaveLength(3);
      await a.close();
      expect(await until(async () => listed(), wanted([]), 3000, 'listed after all closed')).toEqual([]);
    } finally {
      await Promise.all([a.close(), b.close()]);
    }
  });
});
