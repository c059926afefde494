// What ./lab runs once the programs are built: the lab, the development backend in lab mode, and
// the real window inside the lab's client namespace, signed in with the demo code and connected
// through the lab's VLESS+Reality server while a download runs through the tunnel. Ctrl-C closes
// the window (its host stops the core), ends every server and removes the namespaces.
// Lines typed while it runs switch the censor between the client and its internet (see HELP).
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { censorUnavailable } from './censor.mjs';
import { ADDR, Lab, labUnavailable, REPO } from './lab.mjs';
import { reachInside } from './relay.mjs';
import { display, programCopy, startBackendInside, windowUnavailable } from './window.mjs';

const OUT = join(REPO, 'build/lab');
const DRIVER_PORT = 4444;
const TOGGLE = 'button[data-state]';
const say = (line) => console.log(`lab: ${line}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Just enough of WebDriver to sign in and connect as a user does.
class Driver {
  constructor(base) {
    this.base = base;
  }
  async call(method, path, body, ms = 30_000) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const value = (await res.json()).value;
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${value?.message ?? res.status}`);
    return value;
  }
  async open(binary) {
    const s = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    this.session = `/session/${s.sessionId}`;
  }
  run(script, ...args) {
    return this.call('POST', `${this.session}/execute/sync`, { script, args });
  }
  async invoke(name) {
    const body = `const done = arguments[0];
      window.__veyra.invoke(${JSON.stringify(name)}, null).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`;
    return this.call('POST', `${this.session}/execute/async`, { script: body, args: [] });
  }
  async click(css) {
    const el = await this.call('POST', `${this.session}/element`, { using: 'css selector', value: css });
    await this.call('POST', `${this.session}/element/${Object.values(el)[0]}/click`, {});
  }
  async waitFor(expression, ms, what) {
    for (const end = Date.now() + ms; ; await sleep(200)) {
      try {
        if (await this.run(`return !!(${expression});`)) return;
      } catch {
        // Between documents, or the page not up yet.
      }
      if (Date.now() > end) throw new Error(`the window did not get to ${what} within ${ms / 1000} s`);
    }
  }
  label() {
    return this.run(`return document.querySelector('[data-testid="state-label"]')?.textContent ?? null`);
  }
}

const HELP = [
  'type a line and Enter to censor the client\'s network:',
  '  block   — block the protocol in use (its server\'s UDP dropped, or its TCP port reset)',
  '  hole    — drop every packet to and from the server in use',
  '  slow    — hold the server in use to 4 KB/s each way',
  '  udp     — drop all UDP',
  '  clear   — lift every rule',
].join('\n');

/** The tunnel server that carries the client's traffic now, from the web host's echo. */
async function serverInUse(lab) {
  const answer = await lab.probe(`http://${ADDR.web}/`, ADDR.resolvers.cloudflare, 4000);
  const from = answer.body?.from ?? '';
  return [ADDR.vless, ADDR.hysteria2, ADDR.awg].find((a) => from.endsWith(a)) ?? null;
}

async function censorLine(lab, line) {
  const word = line.trim();
  if (word === '') return;
  if (word === 'clear') {
    lab.censor.clear();
    return say('censor: every rule lifted');
  }
  if (word === 'udp') {
    lab.censor.dropUdp({});
    return say('censor: all UDP dropped');
  }
  if (!['block', 'hole', 'slow'].includes(word)) return say(HELP);
  const server = await serverInUse(lab);
  if (!server) return say('censor: no request gets through the tunnel now; nothing to block');
  if (word === 'hole') lab.censor.blackHole({ address: server });
  else if (word === 'slow') lab.censor.slow({ address: server, bytesPerSecond: 4096 });
  else if (server === ADDR.vless) lab.censor.resetTcp({ address: server, port: 443 });
  else lab.censor.dropUdp({ address: server });
  say(`censor: ${word} on ${server}; ${JSON.stringify(lab.censor.rules().map((r) => r.kind))} in force`);
}

const labelIs = (text) => `document.querySelector('[data-testid="state-label"]')?.textContent === ${JSON.stringify(text)}`;

async function main() {
  const why = labUnavailable() ?? windowUnavailable();
  if (why) throw new Error(why);
  mkdirSync(OUT, { recursive: true });
  const undo = [];
  let stopping = null;
  const stop = async (code) => {
    if (stopping) return stopping;
    stopping = (async () => {
      say('stopping: the window, the servers, the namespaces');
      for (const step of undo.reverse()) await step().catch((e) => say(`while stopping: ${e.message}`));
      process.exit(code);
    })();
    return stopping;
  };
  // The lab's own handlers end the process at once; here the window is closed first, so that its
  // host stops the core while the namespace is still there. The lab's handler at exit stays as
  // the last resort.
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.removeAllListeners(sig);
    process.on(sig, () => void stop(0));
  }

  try {
    const screen = await display();
    undo.push(async () => screen.close());
    if (screen.private) {
      say(`no display answers (DISPLAY=${process.env.DISPLAY ?? ''}): the window runs on a private Xvfb ${screen.display},`);
      say(`  where nobody sees it; its picture is kept up to date in ${join(OUT, 'window.png')}`);
    }

    const lab = await new Lab().start();
    undo.push(() => lab.stop());
    say(`namespaces ${lab.client} (the client) and ${lab.internet} (its internet), linked to nothing else`);

    const backendLog = join(OUT, 'dev-backend.log');
    writeFileSync(backendLog, '');
    const backend = await startBackendInside(lab, { log: (line) => writeFileSync(backendLog, `${line}\n`, { flag: 'a' }) });
    undo.push(() => backend.close());
    say(`development backend in lab mode, at 127.0.0.1:8080 inside ${lab.client}; log: ${backendLog}`);

    const home = mkdtempSync(join(tmpdir(), 'veyra-lab-window-'));
    undo.push(async () => rmSync(home, { recursive: true, force: true }));
    const windowLog = join(OUT, 'window.log');
    const output = openSync(windowLog, 'w');
    const driver = spawn('ip', ['netns', 'exec', lab.client, 'WebKitWebDriver', `--port=${DRIVER_PORT}`, '--host=127.0.0.1'], {
      // The user's own location is tested every 5 s rather than every minute: an offer to go back
      // that a newcomer waits a minute for looks like none.
      env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), SSL_CERT_FILE: lab.certPath, DISPLAY: screen.display, VEYRA_TEST_RETURN_CHECK_MS: '5000' },
      stdio: ['ignore', output, output],
      // A group of its own: Ctrl-C reaches this program alone, which closes the window in order.
      detached: true,
    });
    closeSync(output);
    const driverEnded = new Promise((r) => driver.once('exit', r));
    undo.push(async () => {
      try {
        process.kill(-driver.pid, 'SIGTERM');
      } catch {
        // Already gone with its session.
      }
      await Promise.race([driverEnded, sleep(3000)]);
    });
    const relay = await reachInside(lab.client, DRIVER_PORT, join(home, 'driver.sock'));
    undo.push(async () => relay.close());
    const wd = new Driver(relay.url);
    for (let i = 0; ; i++) {
      try {
        if ((await wd.call('GET', '/status', undefined, 2000)).ready) break;
      } catch {
        // Not listening yet.
      }
      if (i > 100) throw new Error(`WebKitWebDriver did not come up; see ${windowLog}`);
      await sleep(100);
    }
    await wd.open(programCopy(join(home, 'app')));
    let windowPid = null;
    undo.push(async () => {
      await wd.call('DELETE', `${wd.session}/window`, undefined, 15_000).catch(() => undefined);
      for (let i = 0; i < 100 && windowPid && alive(windowPid); i++) await sleep(100);
    });
    say(`the window is up inside ${lab.client} (its output: ${windowLog})`);

    await wd.waitFor(`document.getElementById('invite-code') !== null`, 30_000, 'the sign-in screen');
    windowPid = (await wd.invoke('automation.window')).ok?.pid ?? null;
    await wd.run(
      `const f = document.getElementById('invite-code'); f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`,
      backend.demoCode,
    );
    await wd.click('button[type="submit"]');
    await wd.waitFor(labelIs('Отключён'), 20_000, 'the home screen after the sign-in');
    say(`signed in with ${backend.demoCode}: Амстердам (VLESS+Reality, ${ADDR.vless}), Франкфурт (AmneziaWG, ${ADDR.awg}), Хельсинки (Hysteria2, ${ADDR.hysteria2})`);

    await wd.click(TOGGLE);
    await wd.waitFor(labelIs('Защищено'), 30_000, '"Защищено"');
    say('connected: "Защищено" through Амстердам (VLESS+Reality)');

    const download = spawn('ip', ['netns', 'exec', lab.client, process.execPath, join(import.meta.dirname, 'download.mjs'), `http://${ADDR.web}/file/2000000000`, String(4 << 20)], {
      stdio: 'ignore',
      detached: true,
    });
    undo.push(async () => download.kill());
    say(`a download runs through the tunnel (about 4 MB/s from ${ADDR.web}); Ctrl-C ends everything`);
    if (censorUnavailable()) say(`no censor: ${censorUnavailable()}`);
    else {
      say(HELP);
      createInterface({ input: process.stdin }).on('line', (line) => void censorLine(lab, line).catch((e) => say(`censor: ${e.message}`)));
    }

    for (;;) {
      const figures = await wd
        .run(`return [...document.querySelectorAll('[data-figure]')].map((e) => e.getAttribute('data-figure') + ' ' + e.textContent).join(' · ')`)
        .catch(() => null);
      const label = await wd.label().catch(() => null);
      if (label === null && windowPid && !alive(windowPid)) {
        say('the window was closed');
        return stop(0);
      }
      say(`${label ?? '?'} · ${figures ?? ''}`);
      if (screen.private) await picture(wd, join(OUT, 'window.png'), screen.display).catch(() => undefined);
      await sleep(5000);
    }
  } catch (e) {
    console.error(`lab: ${e.message}`);
    await stop(1);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The window's pixels straight from the X server, where the host says the window is. */
async function picture(wd, file, screen) {
  const w = (await wd.invoke('automation.window')).ok;
  if (!w) return;
  execFileSync('import', ['-display', screen, '-window', 'root', '-crop', `${w.width}x${w.height}+${w.x}+${w.y}`, '+repage', file]);
}

await main();
