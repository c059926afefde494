// A location switch while connected (./bench switch), in the lab through the real window: from
// the press on another location to "Защищено" through the new server, which the home screen
// shows only once a request has passed through the new core. Every ordered pair of the lab's
// three kinds, five times each by default, while a download runs through the tunnel. After each
// switch a request is checked to come from the new server (not timed).
// Figures, not pass/fail checks: printed, and written to build/bench-results/switch.json.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import { ADDR, Lab, labUnavailable, NAMES, REPO } from '../../../tools/lab/lab.mjs';
import { display, programCopy, startBackendInside, windowUnavailable } from '../../../tools/lab/window.mjs';
import { probeUntil } from '../lab/support';
import { TOGGLE, labelIs, open, stateLabel } from '../window/scene';
import { App } from '../window/webdriver';

const ROUNDS = Number(process.env.VEYRA_BENCH_ROUNDS ?? 5);
const OUT = resolve(import.meta.dirname, '../../../build/bench-results');

const PLACES = [
  { key: 'nl-ams', kind: 'VLESS+Reality', server: ADDR.vless },
  { key: 'de-fra', kind: 'AmneziaWG', server: ADDR.awg },
  { key: 'fi-hel', kind: 'Hysteria2', server: ADDR.hysteria2 },
];
// Two tours, A→B→C→A and A→C→B→A, pass through each of the six ordered pairs once.
const TOUR = [0, 1, 2, 0, 2, 1, 0];

const unavailable = labUnavailable() ?? windowUnavailable();

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

let screen: Awaited<ReturnType<typeof display>>;
let lab: Lab;
let backend: DevBackend;
let app: App;
let download: ChildProcess | undefined;

beforeAll(async () => {
  if (unavailable) return;
  screen = await display();
  lab = await new Lab().start();
  backend = await startBackendInside(lab);
  app = await App.start({
    netns: lab.client,
    binary: programCopy(join(lab.dir, 'app')),
    env: { SSL_CERT_FILE: lab.certPath, DISPLAY: screen.display },
  });
}, 180_000);
afterAll(async () => {
  download?.kill();
  await app?.close();
  await backend?.close();
  await lab?.stop();
  screen?.close();
});

/** Presses the location on the locations page; answers the time from the press until the switch
 *  settled and the label it settled on. */
async function switchTo(key: string): Promise<{ ms: number; label: string | null }> {
  await open(app, 'Локации', 'servers');
  const pressed = Date.now();
  await app.click(`[data-key="${key}"] [data-testid="profile-card"] button`);
  await app.waitFor(
    new Function(`return document.querySelector('[data-key="${key}"] [data-testid="active"]') !== null && document.querySelector('[data-testid="switching"]') === null`) as () => boolean,
    60_000,
  );
  const ms = Date.now() - pressed;
  await open(app, 'Главная', 'home');
  return { ms, label: await stateLabel(app) };
}

it.skipIf(unavailable)('a switch while connected: press to "Защищено" through the new server, per pair of kinds', async () => {
  await app.submitCode(backend.demoCode);
  await app.waitFor(labelIs('Отключён'), 20_000);
  await app.click(TOGGLE);
  await app.waitFor(labelIs('Защищено'), 30_000);
  download = spawn('ip', ['netns', 'exec', lab.client, process.execPath, join(REPO, 'tools/lab/download.mjs'), `http://${ADDR.web}/file/2000000000`, String(4 << 20)], {
    stdio: 'ignore',
  });
  const times = new Map<string, number[]>();
  const failures: string[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 1; i < TOUR.length; i++) {
      const from = PLACES[TOUR[i - 1]];
      const to = PLACES[TOUR[i]];
      const pair = `${from.kind} → ${to.kind}`;
      const r = await switchTo(to.key);
      const carried = await probeUntil(lab, `http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, (x) => x.body?.from === to.server, 30_000);
      if (r.label !== 'Защищено' || carried.body?.from !== to.server) {
        failures.push(`${pair}: ${r.label}, request from ${String(carried.body?.from ?? carried.error)}`);
        await app.waitFor(labelIs('Защищено'), 60_000).catch(() => undefined);
        continue;
      }
      times.set(pair, [...(times.get(pair) ?? []), r.ms]);
      console.info(`${pair}: ${r.ms} ms`);
    }
  }
  const figures = [...times].map(([pair, ms]) => ({ pair, medianMs: median(ms), worstMs: Math.max(...ms), ms }));
  console.info(['pair | median ms | worst ms | runs', ...figures.map((f) => `${f.pair} | ${f.medianMs} | ${f.worstMs} | ${f.ms.length}`)].join('\n'));
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, 'switch.json'), JSON.stringify({ rounds: ROUNDS, figures, failures }, null, 2));
  expect(failures).toEqual([]);
}, 1_800_000);
