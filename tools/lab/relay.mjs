// A byte relay between a TCP address and a Unix socket, either way round. A Unix socket is a
// file, reachable from every network namespace, so a pair of relays joins a loopback inside the
// lab's client namespace to one outside it: the window there reaches the development backend
// on its own 127.0.0.1:8080, and a test outside reaches the WebDriver listening in there.
// Usage: node relay.mjs LISTEN CONNECT, each tcp:HOST:PORT or unix:PATH; prints {"t":"ready"}.
import { spawn } from 'node:child_process';
import net from 'node:net';
import { rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

function address(text) {
  if (text.startsWith('unix:')) return { path: text.slice(5) };
  const m = /^tcp:(.+):(\d+)$/.exec(text);
  if (!m) throw new Error(`not an address: ${text} (tcp:HOST:PORT or unix:PATH)`);
  return { host: m[1], port: Number(m[2]) };
}

/** Listens at `listen` and joins each connection to a fresh one to `connect`; resolves with the server once it listens. */
export function relay(listen, connect) {
  const from = address(listen);
  const to = address(connect);
  const server = net.createServer((inbound) => {
    const outbound = net.connect(to);
    inbound.pipe(outbound);
    outbound.pipe(inbound);
    // Either side going away ends the other: a relay holds no connection of its own.
    inbound.on('error', () => outbound.destroy());
    outbound.on('error', () => inbound.destroy());
    inbound.on('close', () => outbound.destroy());
    outbound.on('close', () => inbound.destroy());
  });
  if (from.path) rmSync(from.path, { force: true });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(from.path ? { path: from.path } : { host: from.host, port: from.port }, () => ok(server));
  });
}

/** The relay program started inside `ns`; resolves once it listens. It ends with its starter. */
function relayInside(ns, listen, connect) {
  // A group of its own: a Ctrl-C meant for its starter leaves it to the starter to end.
  const proc = spawn('ip', ['netns', 'exec', ns, process.execPath, import.meta.filename, listen, connect], { stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  let said = '';
  proc.stderr.on('data', (d) => (said += d));
  return new Promise((ok, fail) => {
    createInterface({ input: proc.stdout }).once('line', () => ok(proc));
    proc.once('exit', (code) => fail(new Error(`the relay in ${ns} ended (${code}): ${said}`)));
  });
}

/**
 * A TCP port inside `ns`, reached from here: answers `{ url, port, close() }`, where the port
 * listens on this namespace's 127.0.0.1. `sock` is the Unix socket the two halves meet at.
 */
export async function reachInside(ns, port, sock) {
  const inside = await relayInside(ns, `unix:${sock}`, `tcp:127.0.0.1:${port}`);
  const outside = await relay('tcp:127.0.0.1:0', `unix:${sock}`);
  const here = outside.address().port;
  return {
    url: `http://127.0.0.1:${here}`,
    port: here,
    close() {
      outside.close();
      inside.kill();
    },
  };
}

/** Offers this namespace's 127.0.0.1:`target` inside `ns` as its own 127.0.0.1:`port`. */
export async function offerInside(ns, port, target, sock) {
  const outside = await relay(`unix:${sock}`, `tcp:127.0.0.1:${target}`);
  let inside;
  try {
    inside = await relayInside(ns, `tcp:127.0.0.1:${port}`, `unix:${sock}`);
  } catch (e) {
    outside.close();
    throw e;
  }
  return {
    close() {
      outside.close();
      inside.kill();
    },
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [listen, connect] = process.argv.slice(2);
  relay(listen, connect).then(
    () => process.stdout.write(JSON.stringify({ t: 'ready' }) + '\n'),
    (e) => {
      process.stderr.write(`relay: ${e.message}\n`);
      process.exit(1);
    },
  );
  // Started by a program in another namespace: when that program is gone, so is the relay.
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(0));
}
