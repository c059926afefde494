// The real window over the real tunnel: the automation build of `veyra` started inside the
// lab's client namespace, signed in through the development backend in lab mode (reached there
// on 127.0.0.1:8080, where a build that names no backend looks), connected on each kind of the
// lab's servers while a download runs through the tunnel, switched between locations while
// connected, a server lost, and disconnected; then the lab's censor blocks the location in use
// and the client moves to one that works, offers the way back once its tests find the user's
// own location working again, and goes back on the user's word. The lab's web server says
// which server carried each request; the home screen's figures are read as a user reads them.
import '../window/evidence';
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import { ADDR, Lab, labUnavailable, NAMES, networkState, REPO, type NetworkState } from '../../../tools/lab/lab.mjs';
import { display, programCopy, startBackendInside, windowUnavailable } from '../../../tools/lab/window.mjs';
import { TOGGLE, labelIs, open, stateLabel } from '../window/scene';
import { App } from '../window/webdriver';
import { expectNetworkAsBefore, probeUntil, sleep, source } from './support';

const unavailable = labUnavailable() ?? windowUnavailable();
if (unavailable) console.warn(`the window in the lab skipped: ${unavailable}`);

/** A download through whatever carries the client's traffic, until it is stopped. */
class Download {
  private readonly proc: ChildProcess;
  constructor(ns: string) {
    // Paced, so two cores keep up with the tunnel, the window and the test alike.
    this.proc = spawn('ip', ['netns', 'exec', ns, process.execPath, join(REPO, 'tools/lab/download.mjs'), `http://${ADDR.web}/file/2000000000`, String(4 << 20)], {
      stdio: 'ignore',
    });
  }
  stop(): void {
    this.proc.kill();
  }
}

/** A speed figure as the home screen writes it, in bytes per second. */
function bytesPerSecond(text: string | null): number {
  const m = /^(\d+(?:\.\d+)?) (B|KB|MB|GB)\/s$/.exec(text ?? '');
  if (!m) throw new Error(`not a speed figure: ${JSON.stringify(text)}`);
  return Number(m[1]) * 1024 ** ['B', 'KB', 'MB', 'GB'].indexOf(m[2]);
}

describe.skipIf(unavailable)('the lab: the real window over the real tunnel', () => {
  let screen: Awaited<ReturnType<typeof display>>;
  let lab: Lab;
  let before: NetworkState;
  let backend: DevBackend;
  let app: App;
  let download: Download | undefined;
  let program: string;

  const start = (dir?: string) =>
    App.start({
      netns: lab.client,
      binary: program,
      dir,
      // The lab's certificate stands for the public roots, as for the host in the other lab tests.
      // The user's own location is tested every 2 s rather than every minute.
      env: { SSL_CERT_FILE: lab.certPath, DISPLAY: screen.display, VEYRA_TEST_RETURN_CHECK_MS: '2000' },
    });

  beforeAll(async () => {
    screen = await display();
    // Pictures of a failed step are taken from this display.
    process.env.DISPLAY = screen.display;
    lab = await new Lab().start();
    program = programCopy(join(lab.dir, 'app'));
    before = networkState(lab.client);
    backend = await startBackendInside(lab);
    app = await start();
  });
  afterAll(async () => {
    download?.stop();
    await app?.close();
    await backend?.close();
    await lab?.stop();
    screen?.close();
  });

  const figure = (name: string) =>
    app.run<string | null>((n: string) => document.querySelector(`[data-figure="${n}"]`)?.textContent ?? null, name);

  /** The server the lab's web server sees a request to a name come from, once it is `server`. */
  const carriedBy = async (server: string) =>
    source(await probeUntil(lab, `http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, (r) => r.body?.from === server, 30_000));

  /**
   * Chooses a location's profile on the locations page, then goes back to the home screen;
   * answers when it was pressed.
   */
  async function choose(location: string): Promise<number> {
    await open(app, 'Локации', 'servers');
    const pressed = Date.now();
    await app.click(`[data-key="${location}"] [data-testid="profile-card"] button`);
    await app.waitFor(
      new Function(`return document.querySelector('[data-key="${location}"] [data-testid="active"]') !== null && document.querySelector('[data-testid="switching"]') === null`) as () => boolean,
      30_000,
    );
    await open(app, 'Главная', 'home');
    return pressed;
  }

  /** Waits for the label, answering how long after `from` it was seen. */
  async function labelAfter(label: string, from: number, ms = 30_000): Promise<number> {
    await app.waitFor(labelIs(label), ms);
    return Date.now() - from;
  }

  const pingShown = () => /^\d+ мс$/.test(document.querySelector('[data-figure="Пинг"]')?.textContent ?? '');

  /**
   * With the download running: the ping reads a figure, and the download figure reaches the
   * download's pace again and again. The pace comes in bursts, the figure is read twice a second.
   */
  async function figuresMove(): Promise<void> {
    await app.waitFor(() => /^\d+ мс$/.test(document.querySelector('[data-figure="Пинг"]')?.textContent ?? ''), 30_000);
    const seen: number[] = [];
    const fast = () => seen.filter((v) => v >= 256 * 1024).length;
    for (let i = 0; i < 60 && fast() < 3; i++) {
      seen.push(bytesPerSecond(await figure('Download')));
      await sleep(500);
    }
    expect(fast(), `download figures: ${seen.join(', ')}`).toBeGreaterThanOrEqual(3);
  }

  /** Waits until the connection settles either way; answers the label and the error panel's text. */
  async function settled(): Promise<{ label: string | null; error: string }> {
    await app.waitFor(() => ['Защищено', 'Ошибка'].includes(document.querySelector('[data-testid="state-label"]')?.textContent ?? ''), 45_000);
    return {
      label: await stateLabel(app),
      error: await app.run<string>(`return document.querySelector('[data-testid="error-panel"]')?.textContent ?? ''`),
    };
  }

  it('signs in with an invite code and lists the lab’s three locations', async () => {
    await app.submitCode(backend.demoCode);
    await app.waitFor(labelIs('Отключён'), 20_000);
    await open(app, 'Локации', 'servers');
    await app.waitFor(() => document.querySelectorAll('[data-testid="location-group"]').length === 3);
    expect(await app.run<string[]>(() => [...document.querySelectorAll('[data-testid="location-group"]')].map((g) => g.getAttribute('data-key') ?? ''))).toEqual(
      ['nl-ams', 'de-fra', 'fi-hel'],
    );
    expect(backend.state.unknown).toEqual([]);
    await open(app, 'Главная', 'home');
  });

  it('connects over VLESS+Reality: requests go through its server, and the download and ping figures move', async () => {
    const pressed = Date.now();
    await app.click(TOGGLE);
    const protectedAfter = await labelAfter('Защищено', pressed);
    // "Защищено" is shown once a request has passed through the core, which also gives the ping.
    const shownAt = Date.now();
    await app.waitFor(pingShown, 3_000);
    console.info(`VLESS: press → "Защищено" ${protectedAfter} ms, "Защищено" → first ping ${Date.now() - shownAt} ms`);
    expect(await carriedBy(ADDR.vless)).toBe(ADDR.vless);
    // Nothing but the delay tests runs yet: the figure is near nothing before the download.
    expect(bytesPerSecond(await figure('Download'))).toBeLessThan(64 * 1024);
    download = new Download(lab.client);
    await figuresMove();
  });

  it('switched to the AmneziaWG location while connected, carries requests and the download through that server', async () => {
    const pressed = await choose('de-fra');
    await app.waitFor(labelIs('Защищено'), 30_000);
    const carried = await carriedBy(ADDR.awg);
    console.info(`switch VLESS → AmneziaWG: press → "Защищено" and a request through the new server ${Date.now() - pressed} ms`);
    expect(carried).toBe(ADDR.awg);
    expect(await app.run<string>(`return document.querySelector('[data-testid="location-card"]').textContent`)).toContain('Германия');
    await figuresMove();
  });

  it('disconnects: "Отключён", and requests go straight from the client again', async () => {
    await app.click(TOGGLE);
    await app.waitFor(labelIs('Отключён'), 20_000);
    expect(await carriedBy(ADDR.clientWan)).toBe(ADDR.clientWan);
  });

  it('leaves the client network as it was after that disconnect', async () => {
    await expectNetworkAsBefore(lab.client, before);
  });

  /** Sets «Переходить на рабочую локацию…» on the settings page as given, then goes home. */
  async function moveToWorking(on: boolean): Promise<void> {
    await open(app, 'Настройки', 'settings');
    const state = () =>
      app.run<string | null>(() =>
        [...document.querySelectorAll('button[role="switch"]')].find((b) => b.textContent?.includes('Переходить на рабочую локацию'))?.getAttribute('aria-checked') ?? null,
      );
    if ((await state()) !== String(on)) {
      await app.run(() => {
        for (const b of document.querySelectorAll('[data-e2e-target]')) b.removeAttribute('data-e2e-target');
        [...document.querySelectorAll('button[role="switch"]')].find((b) => b.textContent?.includes('Переходить на рабочую локацию'))?.setAttribute('data-e2e-target', '');
      });
      await app.click('[data-e2e-target]');
    }
    expect(await state()).toBe(String(on));
    await open(app, 'Главная', 'home');
  }

  describe('over the Hysteria2 location the sign-in gave', () => {
    it('connects, and carries requests and the download through its server while the figures move', async () => {
      // These steps watch one location lost and found again: nothing may move elsewhere meanwhile.
      await moveToWorking(false);
      await choose('fi-hel');
      const pressed = Date.now();
      await app.click(TOGGLE);
      const outcome = await settled();
      const shownAt = Date.now();
      if (outcome.label === 'Защищено') {
        await app.waitFor(pingShown, 3_000);
        console.info(`Hysteria2: press → "Защищено" ${shownAt - pressed} ms, "Защищено" → first ping ${Date.now() - shownAt} ms`);
      }
      expect(outcome, outcome.error).toMatchObject({ label: 'Защищено' });
      expect(await carriedBy(ADDR.hysteria2)).toBe(ADDR.hysteria2);
      await figuresMove();
    });

    it('its server lost, the home screen leaves "Защищено" within 10 s and says it is reconnecting', async () => {
      await lab.stopServer('hysteria2');
      const lost = Date.now();
      await app.waitFor(() => document.querySelector('[data-testid="state-label"]')?.textContent !== 'Защищено', 15_000);
      const left = Date.now() - lost;
      console.info(`Hysteria2: server lost → the screen leaves "Защищено" in ${left} ms`);
      expect(left).toBeLessThanOrEqual(10_000);
      await app.waitFor(labelIs('Переподключение…'), 5_000);
    });

    it('while its server stays lost, the home screen does not claim "Защищено" again', async () => {
      const seen = new Set<string | null>();
      for (const end = Date.now() + 40_000; Date.now() < end; await sleep(250)) seen.add(await stateLabel(app));
      expect([...seen]).not.toContain('Защищено');
    });

    it('its server back, the client reconnects by itself: "Защищено", and requests go through that server again', async () => {
      await lab.startServer('hysteria2');
      expect(await carriedBy(ADDR.hysteria2)).toBe(ADDR.hysteria2);
      await app.waitFor(labelIs('Защищено'), 60_000);
      await figuresMove();
    });

    it('disconnects from there: no core is left, and requests go straight from the client', async () => {
      await app.click(TOGGLE);
      await app.waitFor(labelIs('Отключён'), 20_000);
      download?.stop();
      expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);
      expect(await carriedBy(ADDR.clientWan)).toBe(ADDR.clientWan);
      await expectNetworkAsBefore(lab.client, before);
    });

    it('with its server gone, a connect is never shown "Защищено": "Ошибка" says that nothing passes the tunnel', async () => {
      await lab.stopServer('hysteria2');
      const seen = new Set<string | null>();
      await app.click(TOGGLE);
      for (const end = Date.now() + 30_000; Date.now() < end; await sleep(250)) {
        const label = await stateLabel(app);
        seen.add(label);
        if (label === 'Ошибка') break;
      }
      expect([...seen]).not.toContain('Защищено');
      expect(await stateLabel(app)).toBe('Ошибка');
      expect(await app.run<string>(`return document.querySelector('[data-testid="error-panel"]')?.textContent ?? ''`)).toContain(
        'Трафик не проходит через туннель',
      );
      // Giving up stops the core: the user can reach the internet to read why and act.
      expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);
      expect(await carriedBy(ADDR.clientWan)).toBe(ADDR.clientWan);
    });

    it('a reconnection is stopped from the button: "Отключён" within 2 s, and no attempt starts afterwards', async () => {
      await lab.startServer('hysteria2');
      await app.click(TOGGLE);
      await app.waitFor(labelIs('Защищено'), 30_000);
      await lab.stopServer('hysteria2');
      await app.waitFor(labelIs('Переподключение…'), 15_000);
      const pressed = Date.now();
      await app.click(TOGGLE);
      const stoppedAfter = await labelAfter('Отключён', pressed, 10_000);
      console.info(`a reconnection stopped: press → "Отключён" ${stoppedAfter} ms`);
      expect(stoppedAfter).toBeLessThanOrEqual(2_000);
      // Longer than the loop's first two waits: an attempt it still started would show.
      const seen = new Set<string | null>();
      for (const end = Date.now() + 12_000; Date.now() < end; await sleep(250)) seen.add(await stateLabel(app));
      expect([...seen]).toEqual(['Отключён']);
      expect(existsSync(join(app.dataDir, 'core.pid'))).toBe(false);
      await lab.startServer('hysteria2');
      expect(await carriedBy(ADDR.clientWan)).toBe(ADDR.clientWan);
      await expectNetworkAsBefore(lab.client, before);
    });
  });

  describe('a censor blocks the location in use', () => {
    it('connected through Амстердам, its TCP port reset: the client moves to a location that works and says so', async () => {
      await moveToWorking(true);
      await choose('nl-ams');
      await app.click(TOGGLE);
      await app.waitFor(labelIs('Защищено'), 30_000);
      expect(await carriedBy(ADDR.vless)).toBe(ADDR.vless);
      download = new Download(lab.client);
      const blocked = Date.now();
      lab.censor.resetTcp({ address: ADDR.vless, port: 443 });
      await app.waitFor(() => document.querySelector('[data-testid="state-label"]')?.textContent !== 'Защищено', 30_000);
      await app.waitFor(() => document.querySelector('[data-testid="moved-notice"]') !== null, 45_000);
      await app.waitFor(labelIs('Защищено'), 10_000);
      const notice = await app.run<string>(`return document.querySelector('[data-testid="moved-text"]')?.textContent ?? ''`);
      expect(notice).toMatch(/^Переключено на (Франкфурт \(AmneziaWG\)|Хельсинки \(Hysteria2\)): Амстердам — /);
      const now = await probeUntil(lab, `http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare, (r) => r.ok && r.body?.from !== ADDR.vless, 30_000);
      console.info(`window: TCP reset on VLESS → "${notice}", a request through ${source(now)} ${Date.now() - blocked} ms after the block`);
      expect([ADDR.awg, ADDR.hysteria2]).toContain(now.body?.from);
      await figuresMove();
      // Amsterdam is still blocked: its tests fail, and no way back is offered.
      await sleep(6_000);
      expect(await app.run<string>(`return document.querySelector('[data-testid="return-line"]')?.textContent ?? ''`)).toBe(
        'Ваша локация Амстердам пока недоступна — предложим вернуться, когда она заработает.',
      );
      expect(await app.run<boolean>(`return document.querySelector('[data-testid="return-button"]') !== null`)).toBe(false);
    });

    it('the locations page marks the blocked location', async () => {
      await open(app, 'Локации', 'servers');
      await app.waitFor(() => document.querySelector('[data-key="nl-ams"] [data-testid="blocked-mark"]') !== null, 5_000);
      expect(await app.run<string>(`return document.querySelector('[data-key="nl-ams"] [data-testid="blocked-mark"]').textContent.trim()`)).toMatch(
        /^VLESS\+Reality: сейчас не пропускает трафик/,
      );
      await open(app, 'Главная', 'home');
    });

    it('unblocked, the offer appears and takes the user back: "Защищено" through Амстердам, the notice and the mark gone', async () => {
      lab.censor.clear();
      const unblocked = Date.now();
      await app.waitFor(() => document.querySelector('[data-testid="return-button"]') !== null, 20_000);
      console.info(`window: unblocked → the offer to go back in ${Date.now() - unblocked} ms`);
      expect(await app.run<string>(`return document.querySelector('[data-testid="return-line"]')?.textContent ?? ''`)).toBe(
        'Ваша локация Амстердам снова доступна — вернуться?',
      );
      // The offer moves nothing by itself.
      expect([ADDR.awg, ADDR.hysteria2]).toContain((await lab.probe(`http://${NAMES.web}/ip`, ADDR.resolvers.cloudflare)).body?.from);
      await app.click('[data-testid="return-button"]');
      await app.waitFor(() => document.querySelector('[data-testid="moved-notice"]') === null, 5_000);
      await app.waitFor(labelIs('Защищено'), 30_000);
      expect(await carriedBy(ADDR.vless)).toBe(ADDR.vless);
      await open(app, 'Локации', 'servers');
      expect(await app.run<number>(() => document.querySelectorAll('[data-testid="blocked-mark"]').length)).toBe(0);
      await open(app, 'Главная', 'home');
      await app.click(TOGGLE);
      await app.waitFor(labelIs('Отключён'), 20_000);
      download?.stop();
      expect(await carriedBy(ADDR.clientWan)).toBe(ADDR.clientWan);
      await expectNetworkAsBefore(lab.client, before);
    });
  });
});
