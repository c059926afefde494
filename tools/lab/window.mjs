// What the real window needs to run inside the lab's client namespace: the development
// backend in lab mode on the address the test build falls back to (the namespace's own
// 127.0.0.1:8080, relayed to a backend in this process), and an X display.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, linkSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startDevBackend } from '../dev-backend/server.mjs';
import { realDir } from './lab.mjs';
import { offerInside } from './relay.mjs';

/** Where the front end of a build that names no backend looks for the development backend. */
export const DEV_BACKEND_PORT = 8080;

/**
 * The window's program directory, linked (or copied) into `dir`, and the path of its `veyra`.
 * A host ends every core running from its own program directory as one a past run left behind:
 * from a directory of its own, the window leaves alone the cores of other runs on this machine
 * that use the same build.
 */
export function programCopy(dir) {
  const from = realDir();
  for (const f of ['veyra', 'sing-box', 'resources/geoip-ru.srs']) {
    const to = join(dir, f);
    mkdirSync(join(to, '..'), { recursive: true });
    try {
      linkSync(join(from, f), to);
    } catch {
      copyFileSync(join(from, f), to);
    }
  }
  return join(dir, 'veyra');
}

/** Why the window cannot run in the lab here, or null when it can. */
export function windowUnavailable() {
  const program = join(realDir(), 'veyra');
  if (!existsSync(program)) return `no ${program}: build it (./test or cmake --build --preset dev)`;
  for (const tool of ['WebKitWebDriver', 'Xvfb']) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    } catch {
      return `needs ${tool}`;
    }
  }
  return null;
}

/**
 * The development backend in lab mode, here, seen inside the client namespace as its own
 * 127.0.0.1:8080. Answers the backend (its live state readable) and `close()`.
 */
export async function startBackendInside(lab, options = {}) {
  const backend = await startDevBackend({ port: 0, quiet: true, ...options, labProfiles: lab.profiles() });
  try {
    const relay = await offerInside(lab.client, DEV_BACKEND_PORT, backend.port, join(lab.dir, 'backend.sock'));
    const close = backend.close.bind(backend);
    return Object.assign(backend, {
      async close() {
        relay.close();
        await close();
      },
    });
  } catch (e) {
    await backend.close();
    throw e;
  }
}

function displayAnswers(display) {
  try {
    execFileSync('xdpyinfo', ['-display', display], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * The caller's X display when it answers, else a private Xvfb for as long as the caller wants.
 * The display's socket is a file under /tmp/.X11-unix, reachable from the client namespace.
 */
export async function display() {
  const own = process.env.DISPLAY;
  if (own && displayAnswers(own)) return { display: own, private: false, close() {} };
  let n = 90 + Math.floor(Math.random() * 400);
  while (existsSync(`/tmp/.X${n}-lock`)) n++;
  const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  const close = () => xvfb.kill();
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await new Promise((r) => setTimeout(r, 50));
  if (!existsSync(`/tmp/.X11-unix/X${n}`)) {
    close();
    throw new Error(`Xvfb :${n} did not come up`);
  }
  return { display: `:${n}`, private: true, close };
}
