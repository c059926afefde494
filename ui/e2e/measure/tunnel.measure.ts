// What the tunnel costs (./bench tunnel), in the lab: for each protocol, bulk transfers and
// request round trips through the tunnel as the product sets it up (the host's connect with the
// front end's configuration: TUN, the Russian rule set's routes, DNS through the tunnel,
// sniffing, the controller polled), against the direct path and against the same core and
// protocol in its leanest use (a local SOCKS inbound, no TUN, no rule set). Modes run in
// interleaved pairs, so a slow minute of the machine falls on all of them alike.
// Figures, not pass/fail checks: printed, and written to build/bench-results/tunnel.json.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import type { Profile } from '$lib/state/profile';
import { LabHost } from '../../../tools/lab/host.mjs';
import { ADDR, Lab, REPO, realDir } from '../../../tools/lab/lab.mjs';
import { children, configFor, disconnect, profile, type Preset } from '../lab/support';

const PAIRS = Number(process.env.VEYRA_BENCH_PAIRS ?? 3);
const MB = 2 ** 20;
const BULK = Number(process.env.VEYRA_BENCH_MB ?? 256) * MB;
const ROUND_TRIPS = 300;
const IDLE_CONNECTIONS = 300;
const PORT = 5201;
const BULK_TOOL = join(REPO, 'tools/bench-tunnel/bulk.mjs');
const TICKS = 100; // clock ticks per second in /proc/PID/stat

interface Kind {
  name: string;
  key: string;
  /** The address the lab's web host sees when this kind's tunnel carried a request. */
  server: string;
  profile: (l: ReturnType<Lab['profiles']>) => Profile;
  preset: Preset;
}
const kinds: Kind[] = [
  { name: 'VLESS+Reality', key: 'vless', server: ADDR.vless, profile: (l) => profile('vless', l.reality), preset: 'cloudflare' },
  { name: 'Hysteria2', key: 'hysteria2', server: ADDR.hysteria2, profile: (l) => profile('hysteria2', l.hysteria2), preset: 'cloudflare' },
  { name: 'AmneziaWG', key: 'amneziawg', server: ADDR.awg, profile: (l) => profile('amneziawg', l.amneziawg), preset: 'cloudflare' },
];

/**
 * One of the client's choices changed in "ours", to see what it costs (VEYRA_BENCH_VARIANT):
 * the TUN's stack, sniffing, the rule set's excluded routes. Traffic still goes where the
 * client sends it, except that without the rule set Russian addresses enter the TUN first.
 */
const VARIANTS: Record<string, (doc: { inbounds: Record<string, unknown>[]; route: { rules: Record<string, unknown>[] } }) => void> = {
  gvisor: (d) => void (d.inbounds[0].stack = 'gvisor'),
  mixed: (d) => void (d.inbounds[0].stack = 'mixed'),
  'no-sniff': (d) => void (d.route.rules = d.route.rules.filter((r) => r.action !== 'sniff')),
  'no-rule-set-routes': (d) => void delete d.inbounds[0].route_exclude_address_set,
  'mtu-65535': (d) => void (d.inbounds[0].mtu = 65535),
};
const VARIANT = process.env.VEYRA_BENCH_VARIANT ?? '';
if (VARIANT && !VARIANTS[VARIANT]) throw new Error(`unknown variant ${VARIANT}; known: ${Object.keys(VARIANTS).join(', ')}`);
const ONLY = process.env.VEYRA_BENCH_KINDS?.split(',');

type Mode = 'direct' | 'lean' | 'product';
const MODES: Mode[] = ['direct', 'lean', 'product'];
const TRANSFERS = [
  { key: 'down1', dir: 'down', streams: 1 },
  { key: 'down4', dir: 'down', streams: 4 },
  { key: 'up1', dir: 'up', streams: 1 },
  { key: 'up4', dir: 'up', streams: 4 },
] as const;

interface Sample {
  mbps: Record<string, number>; // MB/s per transfer key
  rtt: number[]; // ms
  coreCpuPerGB?: number; // CPU seconds of the core per GB moved (down1 + up1)
  coreKernelPerGB?: number; // the part of it spent in the kernel
  hostCpuPerGB?: number;
  coreRssMB?: number;
}

type Runs = Record<Mode, Sample[]> & {
  connect: number[]; // ms from the connect command to the first round trip through the tunnel
  connectAnswer: number[]; // ms until connect answered
  spawnAfter: number[]; // ms from the connect command to the core's spawn (10 ms resolution)
  coreStart: number[]; // ms from spawning the core to its report, with the product's configuration
  coreStartNoRuleSet: number[];
  hostBusy: number[]; // % of a core the host used at full speed with many connections open
};

const sleep = (ms: number) => new Promise((t) => setTimeout(t, ms));
const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs: number[], q: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

/** Seconds of CPU a process has used so far (user + system), or in the kernel alone. */
function cpuSeconds(pid: number, kernelOnly = false): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((kernelOnly ? 0 : Number(f[11])) + Number(f[12])) / TICKS;
}
/** Seconds since boot, and a process's start on the same clock: the moment a child was spawned. */
const uptimeSeconds = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
function startedAt(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) / TICKS;
}
const peakRssMB = (pid: number) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]) / 1024;

/** Runs a program inside a namespace and answers the last line of its output as JSON. */
function inNs<T>(ns: string, argv: string[]): Promise<T> {
  return new Promise((ok, fail) => {
    const p = spawn('ip', ['netns', 'exec', ns, ...argv], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (err += d));
    p.on('exit', (code) => {
      try {
        if (code !== 0) throw new Error(`status ${code}`);
        ok(JSON.parse(out.trim().split('\n').pop()!));
      } catch (e) {
        fail(new Error(`${argv.join(' ')}: ${(e as Error).message}\n${out}\n${err}`));
      }
    });
  });
}

/** The bulk tool's `until-from` in the client namespace: `ready` once it asks, `done` with the
 *  moment (epoch ms) an answer first named `server` as the caller. */
function untilFrom(ns: string, server: string): { ready: Promise<void>; done: Promise<{ at: number }> } {
  const p = spawn('ip', ['netns', 'exec', ns, process.execPath, BULK_TOOL, 'until-from', server, `http://${ADDR.web}/ip`], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  let readyNow: () => void = () => {};
  const ready = new Promise<void>((ok) => (readyNow = ok));
  p.stdout.on('data', (d) => {
    out += d;
    if (out.includes('"ready"')) readyNow();
  });
  const done = new Promise<{ at: number }>((ok, fail) =>
    p.on('exit', (code) => (code === 0 ? ok(JSON.parse(out.trim().split('\n').pop()!)) : fail(new Error(`until-from ended ${code}: ${out}`)))),
  );
  return { ready, done };
}

/** A core started directly with `doc`; resolves once it reports its start, with the time that took. */
async function startCore(lab: Lab, path: string, doc: object): Promise<{ proc: ChildProcess; startMs: number }> {
  writeFileSync(path, JSON.stringify(doc), { mode: 0o600 });
  const t = performance.now();
  // The lab's certificate stands for the public roots, as for the host's core.
  const proc = spawn('ip', ['netns', 'exec', lab.client, join(realDir(), 'sing-box'), 'run', '-c', path], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, SSL_CERT_FILE: lab.certPath },
  });
  let err = '';
  proc.stderr!.on('data', (d) => (err += d));
  await new Promise<void>((ok, fail) => {
    proc.stdout!.on('data', (d) => String(d).includes('veyra-core: started') && ok());
    proc.on('exit', (c) => fail(new Error(`the core ended (${c}): ${err}`)));
  });
  return { proc, startMs: performance.now() - t };
}
async function stopCore(proc: ChildProcess) {
  const ended = new Promise((r) => proc.on('exit', r));
  proc.kill('SIGTERM');
  await ended;
}

describe('what the tunnel costs', () => {
  let lab: Lab;
  let bulk: ChildProcess;
  const results: Record<string, Runs> = {};

  beforeAll(async () => {
    lab = await new Lab().start();
    bulk = spawn('ip', ['netns', 'exec', lab.internet, process.execPath, BULK_TOOL, 'serve', ADDR.web, String(PORT)], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((ok) => bulk.stdout!.once('data', ok));
  });
  afterAll(async () => {
    bulk?.kill();
    await lab?.stop();
  });

  const transfers = async (proxy?: string, busy?: { pids: number[]; cpu: number[]; kernel: number[] }): Promise<Sample> => {
    const extra = proxy ? [proxy] : [];
    const mbps: Record<string, number> = {};
    for (const t of TRANSFERS) {
      const before = busy?.pids.map((p) => cpuSeconds(p));
      const kernelBefore = busy?.pids.map((p) => cpuSeconds(p, true));
      const r = await inNs<{ bytes: number; seconds: number }>(lab.client, [process.execPath, BULK_TOOL, t.dir, String(BULK), String(t.streams), ADDR.web, String(PORT), ...extra]);
      mbps[t.key] = r.bytes / MB / r.seconds;
      if (busy && before && kernelBefore && t.streams === 1)
        busy.pids.forEach((p, i) => {
          busy.cpu[i] += cpuSeconds(p) - before[i];
          busy.kernel[i] += cpuSeconds(p, true) - kernelBefore[i];
        });
    }
    const { ms } = await inNs<{ ms: number[] }>(lab.client, [process.execPath, BULK_TOOL, 'rtt', String(ROUND_TRIPS), '64', ADDR.web, String(PORT), ...extra]);
    return { mbps, rtt: ms };
  };

  for (const kind of kinds) {
    it.skipIf(ONLY !== undefined && !ONLY.includes(kind.key))(kind.name, async () => {
      const r: Runs = { direct: [], lean: [], product: [], connect: [], connectAnswer: [], spawnAfter: [], coreStart: [], coreStartNoRuleSet: [], hostBusy: [] };
      results[kind.key] = r;
      let product = configFor(kind.profile(lab.profiles()), kind.preset, true);
      if (VARIANT) {
        const changed = JSON.parse(product);
        VARIANTS[VARIANT](changed);
        product = JSON.stringify(changed);
      }
      const doc = JSON.parse(product);
      // The leanest use of the same protocol: the product's own proxy behind a SOCKS inbound.
      const proxyOut = (doc.outbounds ?? []).filter((o: { tag: string }) => o.tag === 'vpn-out');
      const proxyEndpoint = (doc.endpoints ?? []).filter((o: { tag: string }) => o.tag === 'vpn-out');
      const lean = {
        log: { level: 'fatal' },
        inbounds: [{ type: 'socks', tag: 'socks-in', listen: '127.0.0.1', listen_port: 1080 }],
        outbounds: [...proxyOut, { type: 'direct', tag: 'direct' }],
        ...(proxyEndpoint.length ? { endpoints: proxyEndpoint } : {}),
        route: { final: 'vpn-out' },
      };
      const ruleSet = join(realDir(), 'resources/geoip-ru.srs');
      const filled = product.replace('__CLASH_API_SECRET__', 'bench').replace('__GEOIP_RU_PATH__', ruleSet);
      const noRuleSet = JSON.parse(filled);
      delete noRuleSet.inbounds[0].route_exclude_address_set;
      noRuleSet.route.rules = noRuleSet.route.rules.filter((x: { rule_set?: string[] }) => !x.rule_set);
      delete noRuleSet.route.rule_set;

      for (let pair = 0; pair < PAIRS; pair++) {
        // The order turns each pair, so no mode always follows the same one.
        const order = MODES.map((_, i) => MODES[(i + pair) % MODES.length]);
        for (const mode of order) {
          if (mode === 'direct') r.direct.push(await transfers());
          if (mode === 'lean') {
            const { proc } = await startCore(lab, join(lab.dir, 'lean.json'), lean);
            try {
              // `ip netns exec` runs the core in its own place: the process is the core.
              const core = proc.pid!;
              const busy = { pids: [core], cpu: [0], kernel: [0] };
              const s = await transfers('127.0.0.1:1080', busy);
              s.coreCpuPerGB = busy.cpu[0] / ((2 * BULK) / 1e9);
              s.coreKernelPerGB = busy.kernel[0] / ((2 * BULK) / 1e9);
              s.coreRssMB = peakRssMB(core);
              r.lean.push(s);
            } finally {
              await stopCore(proc);
            }
          }
          if (mode === 'product') {
            // First byte: a program already running in the client asks the web host who is
            // calling until the answer names the tunnel server, so no process start is timed.
            const waiter = untilFrom(lab.client, kind.server);
            await waiter.ready;
            // The host runs before the press, as the window's host does: its own start is not
            // part of connect.
            const host = new LabHost(lab.client, { SSL_CERT_FILE: lab.certPath });
            await host.call('get_status');
            const t0 = performance.now();
            const epoch0 = Date.now();
            const uptime0 = uptimeSeconds();
            const answer = await host.call('connect', { configJson: product });
            if (answer.err !== undefined) {
              await host.close();
              throw new Error(`connect refused: ${answer.err}\n${host.stderr}`);
            }
            try {
              r.connectAnswer.push(performance.now() - t0);
              r.connect.push((await waiter.done).at - epoch0);
              const core = children(host.pid)[0];
              r.spawnAfter.push((startedAt(core) - uptime0) * 1000);
              const busy = { pids: [core, host.pid], cpu: [0, 0], kernel: [0, 0] };
              const s = await transfers(undefined, busy);
              s.coreCpuPerGB = busy.cpu[0] / ((2 * BULK) / 1e9);
              s.coreKernelPerGB = busy.kernel[0] / ((2 * BULK) / 1e9);
              s.hostCpuPerGB = busy.cpu[1] / ((2 * BULK) / 1e9);
              // The host's own CPU at full speed with hundreds of connections open: the
              // controller's /connections answer grows with them.
              const idle = spawn('ip', ['netns', 'exec', lab.client, process.execPath, '-e', idleConnections(IDLE_CONNECTIONS)], { stdio: ['ignore', 'pipe', 'inherit'] });
              await new Promise((ok) => idle.stdout!.once('data', ok));
              await sleep(1500);
              const h0 = cpuSeconds(host.pid);
              const w0 = performance.now();
              await inNs(lab.client, [process.execPath, BULK_TOOL, 'down', String(BULK * 2), '4', ADDR.web, String(PORT)]);
              r.hostBusy.push(((cpuSeconds(host.pid) - h0) / ((performance.now() - w0) / 1000)) * 100);
              idle.kill();
              s.coreRssMB = peakRssMB(core);
              r.product.push(s);
            } finally {
              await disconnect(host);
            }
          }
        }
        // The core's own start with the product's configuration, with and without the rule
        // set's excluded routes.
        for (const [into, d] of [[r.coreStart, JSON.parse(filled)], [r.coreStartNoRuleSet, noRuleSet]] as const) {
          const { proc, startMs } = await startCore(lab, join(lab.dir, 'start.json'), d);
          into.push(startMs);
          await stopCore(proc);
        }
      }
    });
  }

  afterAll(() => {
    const load = loadavg().map((x) => x.toFixed(2)).join(' ');
    const lines: string[] = [`load average at the end: ${load}; ${PAIRS} pairs, ${BULK / MB} MB per transfer, medians${VARIANT ? `; ours changed: ${VARIANT}` : ''}`];
    const summary: Record<string, unknown> = { pairs: PAIRS, bulkMB: BULK / MB, load, variant: VARIANT || undefined, kinds: {} };
    for (const kind of kinds) {
      const r = results[kind.key];
      if (!r) continue;
      const k: Record<string, unknown> = {};
      lines.push('', kind.name);
      for (const t of TRANSFERS) {
        const m = Object.fromEntries(MODES.map((mode) => [mode, median(r[mode].map((s) => s.mbps[t.key]))])) as Record<Mode, number>;
        k[t.key] = m;
        lines.push(`  ${t.key.padEnd(6)} MB/s  direct ${m.direct.toFixed(0).padStart(6)}  lean ${m.lean.toFixed(0).padStart(6)}  ours ${m.product.toFixed(0).padStart(6)}   ours/lean ${(m.product / m.lean).toFixed(2)}  ours/direct ${(m.product / m.direct).toFixed(2)}`);
      }
      const rtt = Object.fromEntries(MODES.map((mode) => [mode, { p50: median(r[mode].map((s) => quantile(s.rtt, 0.5))), p99: median(r[mode].map((s) => quantile(s.rtt, 0.99))) }])) as Record<Mode, { p50: number; p99: number }>;
      k.rtt = rtt;
      lines.push(`  round trip ms  p50: direct ${rtt.direct.p50.toFixed(3)}  lean ${rtt.lean.p50.toFixed(3)}  ours ${rtt.product.p50.toFixed(3)} (ours/lean ${(rtt.product.p50 / rtt.lean.p50).toFixed(2)});  p99: direct ${rtt.direct.p99.toFixed(3)}  lean ${rtt.lean.p99.toFixed(3)}  ours ${rtt.product.p99.toFixed(3)}`);
      const cost = {
        leanCoreCpuPerGB: median(r.lean.map((s) => s.coreCpuPerGB!)),
        coreCpuPerGB: median(r.product.map((s) => s.coreCpuPerGB!)),
        leanCoreKernelPerGB: median(r.lean.map((s) => s.coreKernelPerGB!)),
        coreKernelPerGB: median(r.product.map((s) => s.coreKernelPerGB!)),
        hostCpuPerGB: median(r.product.map((s) => s.hostCpuPerGB!)),
        hostBusyPercent: median(r.hostBusy),
        leanCoreRssMB: median(r.lean.map((s) => s.coreRssMB!)),
        coreRssMB: median(r.product.map((s) => s.coreRssMB!)),
      };
      k.cost = cost;
      lines.push(`  CPU s per GB: core ${cost.coreCpuPerGB.toFixed(2)} of it in the kernel ${cost.coreKernelPerGB.toFixed(2)} (lean ${cost.leanCoreCpuPerGB.toFixed(2)}, kernel ${cost.leanCoreKernelPerGB.toFixed(2)}), host ${cost.hostCpuPerGB.toFixed(3)};  host at full speed with ${IDLE_CONNECTIONS} connections open: ${cost.hostBusyPercent.toFixed(2)} % of a core;  core peak RSS ${cost.coreRssMB.toFixed(0)} MB (lean ${cost.leanCoreRssMB.toFixed(0)} MB)`);
      const connect = { toFirstByte: median(r.connect), toAnswer: median(r.connectAnswer), spawnAfter: median(r.spawnAfter), coreStart: median(r.coreStart), coreStartNoRuleSet: median(r.coreStartNoRuleSet), window: 1200 };
      k.connect = connect;
      lines.push(`  connect ms: to first byte ${connect.toFirstByte.toFixed(0)}, to the answer ${connect.toAnswer.toFixed(0)}, to the core's spawn ${connect.spawnAfter.toFixed(0)}; the core's own start ${connect.coreStart.toFixed(0)} (without the rule set ${connect.coreStartNoRuleSet.toFixed(0)}); start-up window 1200`);
      (summary.kinds as Record<string, unknown>)[kind.key] = { name: kind.name, ...k };
    }
    console.log(lines.join('\n'));
    const dir = join(REPO, 'build/bench-results');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'tunnel.json'), JSON.stringify(summary, null, 1));
  });
});

/** A program that opens `n` connections to the echo service through whatever path the routes pick and holds them. */
function idleConnections(n: number): string {
  return `const net=require('node:net');let open=0;for(let i=0;i<${n};i++){const s=net.connect(${PORT},'${ADDR.web}',()=>{s.write('echo\\n');if(++open===${n})console.log('open')});s.on('error',()=>{})}setInterval(()=>{},1e6)`;
}
