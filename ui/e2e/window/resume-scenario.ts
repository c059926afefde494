// The steps shared by the resume scenario and its measurement: sign in and connect through the
// real window, then make the tunnel stale (the stand-in core fails every later delay test),
// signal a resume and time how long the window takes to show "Защищено" again.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import type { SystemBus } from './system-bus';
import { App } from './webdriver';

export const TOGGLE = 'button[data-state]';

const labelIs = (text: string) =>
  new Function(`return document.querySelector('[data-testid="state-label"]')?.textContent === ${JSON.stringify(text)}`) as () => boolean;

export const stateLabel = (app: App) =>
  app.run<string | null>(`return document.querySelector('[data-testid="state-label"]')?.textContent ?? null`);

export const corePid = (app: App) => Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());

export async function signInAndConnect(app: App, backend: DevBackend): Promise<void> {
  await app.waitFor(() => document.getElementById('invite-code') !== null, 30_000);
  await app.run((code: string) => {
    const field = document.getElementById('invite-code') as HTMLInputElement;
    field.value = code;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, backend.demoCode);
  await app.click('button[type="submit"]');
  await app.waitFor(labelIs('Отключён'), 20_000);
  await app.click(TOGGLE);
  await app.waitFor(labelIs('Защищено'), 30_000);
}

export interface ResumeOutcome {
  /** From the resume signal to "Защищено" shown again, in milliseconds. */
  ms: number;
  /** Whether the window went through "Переподключение…" on the way. */
  reconnected: boolean;
  oldPid: number;
  newPid: number;
}

/**
 * Makes the running core's tunnel stale, signals a resume on the bus and waits for the window to
 * leave "Защищено" and come back to it. The label is read as fast as the driver answers.
 */
export async function staleTunnelThenResume(app: App, bus: SystemBus, limitMs: number): Promise<ResumeOutcome> {
  const oldPid = corePid(app);
  process.kill(oldPid, 'SIGUSR1');
  await bus.emit('sleep');
  await bus.emit('resume');
  const signalled = performance.now();
  const end = signalled + limitMs;
  let reconnected = false;
  for (;;) {
    const label = await stateLabel(app);
    if (label === 'Переподключение…') reconnected = true;
    if (label === 'Защищено' && reconnected) break;
    if (performance.now() > end) throw new Error(`still "${label}" ${limitMs} ms after the resume signal`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return { ms: performance.now() - signalled, reconnected, oldPid, newPid: corePid(app) };
}
