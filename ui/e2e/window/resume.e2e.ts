// Waking from sleep with a tunnel that died meanwhile: the real window, the real host, a
// private system bus with the stand-in logind, and the development backend on loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type DevBackend, startBackend } from './scene';
import { corePid, signInAndConnect, staleTunnelThenResume, stateLabel } from './resume-scenario';
import { SystemBus } from './system-bus';
import { App, processRunning } from './webdriver';

let backend: DevBackend;
let bus: SystemBus;
let app: App;

beforeAll(async () => {
  backend = await startBackend();
  bus = await SystemBus.start();
  app = await App.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: bus.address } });
});
afterAll(async () => {
  await app?.close();
  await bus?.close();
  await backend?.close();
});

describe('resume from sleep in the real window', () => {
  it('a tunnel that died during sleep is replaced, and "Защищено" is back within 5 s of the signal', async () => {
    await signInAndConnect(app, backend);
    // Past the run's first delay test, so only the resume can bring the next one early.
    await new Promise((r) => setTimeout(r, 2000));

    const outcome = await staleTunnelThenResume(app, bus, 15_000);
    expect(outcome.reconnected).toBe(true);
    expect(outcome.ms).toBeLessThan(5000);
    expect(outcome.newPid).not.toBe(outcome.oldPid);
    expect(processRunning(outcome.newPid)).toBe(true);
    expect(processRunning(outcome.oldPid)).toBe(false);
  });

  it('a resume with a live tunnel keeps the connection and its session time', async () => {
    const pid = corePid(app);
    const session = () => app.run<string | null>(`return document.querySelector('[data-figure="Session"]')?.textContent ?? null`);
    const before = await session();
    await bus.emit('resume');
    await new Promise((r) => setTimeout(r, 3000));
    expect(await stateLabel(app)).toBe('Защищено');
    expect(corePid(app)).toBe(pid);
    expect((await session())! > before!).toBe(true);
  });
});
