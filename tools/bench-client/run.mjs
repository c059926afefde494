// The whole-client benchmark: the client against the floor program (a bare window with the
// same web view), run in turn, pair after pair, on the X display and loopback given to it.
//
//   node tools/bench-client/run.mjs [--pairs 7] [--cpu-seconds 60] [--long] [--bin-dir DIR]
//
// Expects DISPLAY (a private Xvfb) and a private network namespace, both set up by ./bench.
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { startDevBackend } from '../dev-backend/server.mjs';
import { Program } from './program.mjs';
import { cpuTicks, loadAverage, processTree, pssOf, treeCpu, treePss } from './procfs.mjs';
import { gaps, median, percentile } from './stats.mjs';

const ROOT = resolve(import.meta.dirname, '../..');
const APP_DATA = 'com.korrin.vpn.client.desktop';
const STARTUP_WINDOW_MS = 1200;
const BRIDGE_CALLS = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (line) => process.stderr.write(`${line}\n`);

const { values: opts } = parseArgs({
  options: {
    pairs: { type: 'string', default: '7' },
    'cpu-seconds': { type: 'string', default: '60' },
    long: { type: 'boolean', default: false },
    'bin-dir': { type: 'string', default: join(ROOT, 'build/bench/bin') },
  },
});
const PAIRS = Number(opts.pairs);
const CPU_MS = Number(opts['cpu-seconds']) * 1000;
const BIN = opts['bin-dir'];
const CLIENT = join(BIN, 'veyra');
const FLOOR = join(BIN, 'veyra-floor');
for (const f of [CLIENT, FLOOR, join(BIN, 'sing-box')])
  if (!existsSync(f)) throw new Error(`${f} is missing: build the bench preset first (./bench client does)`);

const work = mkdtempSync(join(tmpdir(), 'veyra-bench-client-'));
let homes = 0;
const freshHome = () => join(work, `home-${++homes}`);

// --- page scripts -------------------------------------------------------------------------

const FIRST_PAINT = `
  const e = performance.getEntriesByName('first-contentful-paint')[0];
  return e ? performance.timeOrigin + e.startTime : null;`;

const bridgeLoop = (call, count) => `
  const t0 = performance.now();
  for (let i = 0; i < ${count}; i++) await ${call};
  return performance.now() - t0;`;
const CLIENT_CALL = `window.__veyra.invoke('get_stats', { bench: 1 })`;
const FLOOR_CALL = `window.webkit.messageHandlers.floor.postMessage('bench')`;

const SIGN_IN = (code) => `
  const input = document.querySelector('#invite-code');
  input.value = ${JSON.stringify(code)};
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await new Promise((r) => setTimeout(r, 50));
  document.querySelector('form button[type=submit]').click();
  return true;`;

// From the press to the first frame that shows the connected label.
const CONNECT = `
  const button = document.querySelector('button[data-state]');
  if (!button) throw new Error('no connect button');
  const label = () => document.querySelector('[data-testid=state-label]')?.textContent;
  const t0 = performance.now();
  button.click();
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('still ' + label() + ' after 20 s')), 20000);
    const done = () => { if (label() !== 'Защищено') return false; clearTimeout(timer); observer.disconnect(); resolve(); return true; };
    const observer = new MutationObserver(done);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    done();
  });
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return performance.now() - t0;`;

const ANSWER_TIME = `
  const t0 = performance.now();
  await window.__veyra.invoke('get_status');
  return performance.now() - t0;`;

// --- measurements -------------------------------------------------------------------------

async function firstPaint(p) {
  await p.waitForLoad();
  const painted = await p.waitFor(`(() => { ${FIRST_PAINT} })()`, 30_000, 20);
  return { load: p.loadFinished - p.startedAt, paint: painted - p.startedAt };
}

async function bridge(p, call) {
  await p.evaluate(bridgeLoop(call, 100));
  await p.startArrivals();
  const pageMs = await p.evaluate(bridgeLoop(call, BRIDGE_CALLS), 300_000);
  const arrivals = await p.takeArrivals();
  const rtt = gaps(arrivals).map((us) => us / 1000);
  return { mean: pageMs / BRIDGE_CALLS, p50: median(rtt), p99: percentile(rtt, 99), calls: arrivals.length };
}

async function untilSinceStart(p, ms) {
  const left = p.startedAt + ms - (performance.timeOrigin + performance.now());
  if (left > 0) await sleep(left);
}

async function cpuShownHidden(p) {
  await p.send('draws-start');
  const shown = await treeCpu(p.pid, CPU_MS);
  const drawn = await p.send('draws-take');
  shown.framesPerSecond = drawn.frames / (CPU_MS / 1000);
  shown.pixelsPerFrame = drawn.frames ? drawn.pixels / drawn.frames : 0;
  await p.hide();
  await sleep(1000);
  const hidden = await treeCpu(p.pid, CPU_MS);
  await p.show();
  await sleep(1000);
  return { shown, hidden };
}

async function signInOnce(code) {
  const home = freshHome();
  const p = Program.start(CLIENT, { home });
  try {
    await p.waitForLoad();
    await p.waitFor(`document.querySelector('#invite-code')`);
    await p.evaluate(SIGN_IN(code));
    await p.waitFor(`document.querySelector('main[data-page-id]')`, 30_000);
    await p.waitFor(`document.querySelector('button[data-state]')`);
  } finally {
    await p.stop();
  }
  const store = join(home, 'data', APP_DATA, 'korrin.store.json');
  if (!existsSync(store)) throw new Error('signing in saved no client state');
  return home;
}

function signedInHome(template) {
  const home = freshHome();
  cpSync(template, home, { recursive: true });
  return home;
}

async function clientSession(template) {
  const p = Program.start(CLIENT, { home: signedInHome(template) });
  try {
    await p.waitForLoad();
    await p.waitFor(`document.querySelector('main[data-page-id]')`);
    await untilSinceStart(p, 10_000);
    const pss = treePss(p.pid);
    const idle = await bridge(p, CLIENT_CALL);
    const connect = await p.evaluate(CONNECT, 30_000);
    await sleep(3000);
    const cpu = await cpuShownHidden(p);
    const busy = await bridge(p, CLIENT_CALL);
    return { pss, idle, connect, cpu, busy };
  } finally {
    await p.stop();
  }
}

async function floorSession() {
  const p = Program.start(FLOOR, { home: freshHome() });
  try {
    await p.waitForLoad();
    await untilSinceStart(p, 10_000);
    const pss = treePss(p.pid);
    const idle = await bridge(p, FLOOR_CALL);
    const cpu = await cpuShownHidden(p);
    const busy = await bridge(p, FLOOR_CALL);
    return { pss, idle, cpu, busy };
  } finally {
    await p.stop();
  }
}

async function coldStart(binary, ready) {
  const p = Program.start(binary, { home: freshHome() });
  try {
    const t = await firstPaint(p);
    if (ready) await p.waitFor(ready, 5000);
    return t;
  } finally {
    await p.stop();
  }
}

// A core that floods its output while connected: the host's own PSS before and after, and the
// slowest answer the page got meanwhile.
async function chattyCore(template) {
  const lines = 1_000_000;
  const p = Program.start(CLIENT, { home: signedInHome(template), env: { VEYRA_FAKE_CORE_FLOOD_COUNT: String(lines) } });
  try {
    await p.waitForLoad();
    await p.waitFor(`document.querySelector('main[data-page-id]')`);
    await sleep(3000);
    const before = pssOf(p.pid);
    const connecting = p.evaluate(CONNECT, 60_000);
    let slowest = 0;
    let core = null;
    let lastTicks = -1;
    let quietFor = 0;
    const t0 = performance.now();
    // The flood is over once the core has used no CPU for a second.
    while (quietFor < 1000 && performance.now() - t0 < 120_000) {
      slowest = Math.max(slowest, await p.evaluate(ANSWER_TIME));
      await sleep(100);
      core ??= processTree(p.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'sing-box') ?? null;
      if (core === null) continue;
      const ticks = cpuTicks(core);
      quietFor = ticks === lastTicks ? quietFor + 100 : 0;
      lastTicks = ticks;
    }
    await connecting;
    await sleep(2000);
    const after = pssOf(p.pid);
    return { lines, growth: after - before, slowest };
  } finally {
    await p.stop();
  }
}

async function longRun(template) {
  const p = Program.start(CLIENT, { home: signedInHome(template) });
  try {
    await p.waitForLoad();
    await p.waitFor(`document.querySelector('main[data-page-id]')`);
    await p.evaluate(CONNECT, 30_000);
    const out = {};
    for (const minutes of [2, 10]) {
      await untilSinceStart(p, minutes * 60_000);
      out[minutes] = treePss(p.pid);
      log(`   ${minutes} min: ${mb(out[minutes])}  (load ${loadAverage()})`);
    }
    return out;
  } finally {
    await p.stop();
  }
}

function assets() {
  const dist = join(ROOT, 'ui/dist');
  const files = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir)) {
      const path = join(dir, e);
      statSync(path).isDirectory() ? walk(path) : files.push(path);
    }
  };
  walk(dist);
  const bytes = files.reduce(
    (sum, f) =>
      sum + brotliCompressSync(readFileSync(f), { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length,
    0,
  );
  return { files: files.length, bytes };
}

// --- report -------------------------------------------------------------------------------

const mb = (b) => `${(b / 1e6).toFixed(1)} MB`;
const ms = (x) => `${x.toFixed(x < 10 ? 2 : 0)} ms`;
const pct = (x) => `${(x * 100).toFixed(1)} %`;

function row(name, client, floor, fmt, target) {
  const c = median(client);
  const f = floor ? median(floor) : NaN;
  const ratio = floor && f > 0 ? `${(c / f).toFixed(2)}×` : '—';
  return `| ${name} | ${fmt(c)} | ${floor ? fmt(f) : '—'} | ${ratio} | ${target} |`;
}

async function main() {
  log(`== whole-client benchmark: ${PAIRS} pairs, CPU windows of ${CPU_MS / 1000} s; load ${loadAverage()}`);
  const backend = await startDevBackend({ port: 8080, host: '127.0.0.1', quiet: true });
  const c = { load: [], paint: [], pss: [], mean: [], p50: [], p99: [], busyP50: [], busyP99: [], connect: [], shown: [], hidden: [], frames: [] };
  const f = { load: [], paint: [], pss: [], mean: [], p50: [], p99: [], busyP50: [], busyP99: [], shown: [], hidden: [] };
  const loads = [];
  try {
    log('-- signing in once (the demo account of the development backend)');
    const signedIn = await signInOnce(backend.demoCode);
    for (let i = 1; i <= PAIRS; i++) {
      loads.push(loadAverage());
      log(`-- pair ${i}/${PAIRS}  (load ${loads.at(-1)})`);
      const cc = await coldStart(CLIENT, `document.querySelector('#invite-code')`);
      const fc = await coldStart(FLOOR);
      c.load.push(cc.load), c.paint.push(cc.paint), f.load.push(fc.load), f.paint.push(fc.paint);
      log(`   start → painted: client ${ms(cc.paint)} (load ${ms(cc.load)}), floor ${ms(fc.paint)} (load ${ms(fc.load)})`);
      const cs = await clientSession(signedIn);
      const fs = await floorSession();
      c.pss.push(cs.pss), f.pss.push(fs.pss);
      c.mean.push(cs.idle.mean), c.p50.push(cs.idle.p50), c.p99.push(cs.idle.p99);
      f.mean.push(fs.idle.mean), f.p50.push(fs.idle.p50), f.p99.push(fs.idle.p99);
      c.busyP50.push(cs.busy.p50), c.busyP99.push(cs.busy.p99), f.busyP50.push(fs.busy.p50), f.busyP99.push(fs.busy.p99);
      c.connect.push(cs.connect);
      c.shown.push(cs.cpu.shown.share), c.hidden.push(cs.cpu.hidden.share), c.frames.push(cs.cpu.shown.framesPerSecond);
      f.shown.push(fs.cpu.shown.share), f.hidden.push(fs.cpu.hidden.share);
      log(`   PSS client ${mb(cs.pss)}, floor ${mb(fs.pss)}; connect ${ms(cs.connect)}`);
      log(`   bridge idle: client mean ${ms(cs.idle.mean)} p50 ${ms(cs.idle.p50)} p99 ${ms(cs.idle.p99)}; floor mean ${ms(fs.idle.mean)} p50 ${ms(fs.idle.p50)} p99 ${ms(fs.idle.p99)}`);
      log(`   bridge connected+shown: client p50 ${ms(cs.busy.p50)} p99 ${ms(cs.busy.p99)}; floor p50 ${ms(fs.busy.p50)} p99 ${ms(fs.busy.p99)}`);
      log(`   CPU shown: client ${pct(cs.cpu.shown.share)} ${JSON.stringify(roundShares(cs.cpu.shown.byName))}, floor ${pct(fs.cpu.shown.share)}`);
      log(`   frames drawn, shown: client ${cs.cpu.shown.framesPerSecond.toFixed(2)}/s of ${Math.round(cs.cpu.shown.pixelsPerFrame)} px, floor ${fs.cpu.shown.framesPerSecond.toFixed(2)}/s`);
      log(`   CPU hidden: client ${pct(cs.cpu.hidden.share)} ${JSON.stringify(roundShares(cs.cpu.hidden.byName))}, floor ${pct(fs.cpu.hidden.share)}`);
    }
    log('-- a core that writes a million lines while connected');
    const chat = await chattyCore(signedIn);
    let long = null;
    if (opts.long) {
      log('-- connected for ten minutes');
      long = await longRun(signedIn);
    }
    const a = assets();

    const lines = [
      `Whole-client benchmark — ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, ${PAIRS} interleaved pairs, CPU windows ${CPU_MS / 1000} s`,
      `Load average at each pair: ${loads.join(' | ')}`,
      '',
      '| Figure | Client | Floor | Ratio | Target |',
      '|---|---|---|---|---|',
      row('start → first paint (sign-in screen / floor page)', c.paint, f.paint, ms, '≤ 1.3×'),
      row('start → load finished', c.load, f.load, ms, '—'),
      `| load finished → first paint (the page's own start-up) | ${ms(median(c.paint.map((x, i) => x - c.load[i])))} | ${ms(median(f.paint.map((x, i) => x - f.load[i])))} | — | — |`,
      row('PSS 10 s after start, signed in, idle', c.pss, f.pss, mb, '≤ 1.15×'),
      row('CPU connected, window shown (share of one core)', c.shown, f.shown, pct, '≤ 3 %'),
      row('CPU connected, window hidden', c.hidden, f.hidden, pct, '≤ 1 %'),
      row('frames drawn per second, connected and shown', c.frames, null, (x) => x.toFixed(2), '—'),
      row('bridge round trip, mean (idle)', c.mean, f.mean, ms, '≤ 1.3×'),
      row('bridge round trip, p50 (idle)', c.p50, f.p50, ms, '—'),
      row('bridge round trip, p99 (idle)', c.p99, f.p99, ms, '≤ 2×'),
      row('bridge round trip, p50 (connected, shown)', c.busyP50, f.busyP50, ms, '—'),
      row('bridge round trip, p99 (connected, shown)', c.busyP99, f.busyP99, ms, '≤ 2×'),
      row('connect: press → "Защищено" shown', c.connect, null, ms, '—'),
      row('connect beyond the 1.2 s start-up window', c.connect.map((x) => x - STARTUP_WINDOW_MS), null, ms, '≤ 100 ms'),
      `| front end as served (Brotli) | ${(a.bytes / 1024).toFixed(1)} KB in ${a.files} files | — | — | ≤ 80 KB |`,
      `| a million core log lines: host PSS growth | ${mb(chat.growth)} | — | — | flat |`,
      `| a million core log lines: slowest command answer meanwhile | ${ms(chat.slowest)} | — | — | ≤ 100 ms |`,
    ];
    if (long) lines.push(`| PSS connected, 2 min → 10 min | ${mb(long[2])} → ${mb(long[10])} | — | — | no growth |`);
    console.log(lines.join('\n'));
  } finally {
    await backend.close();
    rmSync(work, { recursive: true, force: true });
  }
}

function roundShares(byName) {
  return Object.fromEntries(
    Object.entries(byName)
      .filter(([, v]) => v >= 0.0005)
      .map(([k, v]) => [k, `${(v * 100).toFixed(1)}%`]),
  );
}

main().catch((err) => {
  console.error(`bench client: ${err.stack ?? err}`);
  rmSync(work, { recursive: true, force: true });
  process.exit(1);
});
