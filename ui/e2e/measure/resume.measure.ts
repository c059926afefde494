// Time from the resume signal to "Защищено" again when the tunnel died during sleep: ten
// rounds with the sleep notifications, ten with the host unable to reach the system bus (as on
// a machine without logind), in one run. Between rounds the wait after connecting grows by a
// second, so the rounds meet the delay poller's ten-second cycle at every phase.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { type DevBackend, startDevBackend } from '../../../tools/dev-backend/server.mjs';
import { signInAndConnect, staleTunnelThenResume } from '../window/resume-scenario';
import { SystemBus } from '../window/system-bus';
import { App } from '../window/webdriver';

const ROUNDS = Number(process.env.VEYRA_BENCH_ROUNDS ?? 10);
const OUT = resolve(import.meta.dirname, '../../../build/bench-results');

let backend: DevBackend;
let bus: SystemBus;

beforeAll(async () => {
  backend = await startDevBackend({ port: 8080, host: '127.0.0.1', quiet: true });
  bus = await SystemBus.start();
});
afterAll(async () => {
  await bus?.close();
  await backend?.close();
});

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function rounds(busAddress: string): Promise<number[]> {
  const app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: busAddress } });
  try {
    await signInAndConnect(app, backend);
    const times: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      await new Promise((r) => setTimeout(r, 2000 + 1000 * (i % 10)));
      const outcome = await staleTunnelThenResume(app, bus, 90_000);
      times.push(Math.round(outcome.ms));
    }
    return times;
  } finally {
    await app.close();
  }
}

it('resume with a stale tunnel: time to "Защищено" again', async () => {
  const notified = await rounds(bus.address);
  const unnotified = await rounds(`unix:path=${join(OUT, 'no-system-bus-here')}`);
  const result = {
    rounds: ROUNDS,
    withNotifications: { medianMs: median(notified), samplesMs: notified },
    withoutNotifications: { medianMs: median(unnotified), samplesMs: unnotified },
  };
  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, 'resume.json'), `${JSON.stringify(result, null, 2)}\n`);
  console.log(
    `resume → "Защищено": median of ${ROUNDS}: ${(result.withNotifications.medianMs / 1000).toFixed(2)} s with the sleep ` +
      `notifications, ${(result.withoutNotifications.medianMs / 1000).toFixed(2)} s without\n` +
      `  with:    ${notified.join(' ')} ms\n  without: ${unnotified.join(' ')} ms`,
  );
  expect(notified).toHaveLength(ROUNDS);
});
