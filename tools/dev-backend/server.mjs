#!/usr/bin/env node
// Development stand-in for the account backend: a real HTTP server on loopback that answers the
// account, support, health and update requests from memory, with failure switches under /__admin/.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';
import { DEMO_CODE, newAccountBook } from './accounts.mjs';
import { handleAdmin } from './admin.mjs';
import { initialLocationStatuses, standardProfiles } from './fixtures.mjs';
import { labCatalogue } from './lab.mjs';
import { servePackage } from './releases.mjs';
import { ROUTES } from './routes.mjs';

export { DEMO_CODE };

const MAX_BODY = 1 << 20;
const SECRET_QUERY_KEYS = ['invite_code', 'code', 'client_id'];

/** The made-up servers every account gets unless the backend runs in lab mode. */
const STANDARD_CATALOGUE = { profiles: standardProfiles, locations: initialLocationStatuses };

// Everything a reset puts back as it was at start.
function freshData(catalogue) {
  return {
    accounts: newAccountBook(catalogue.profiles),
    locations: catalogue.locations(),
    history: new Map(),
    switches: { down: false, hang: false },
    overrides: [],
    unknown: [],
    requests: [],
    release: null,
  };
}

function newBackendState(catalogue) {
  const state = {
    ...freshData(catalogue),
    catalogue,
    hung: new Set(),
    releaseHung() {
      for (const res of state.hung) res.socket?.destroy();
      state.hung.clear();
    },
    reset() {
      state.releaseHung();
      Object.assign(state, freshData(catalogue));
    },
  };
  return state;
}

/** Origins a page of the app may call from: the app's own scheme and the loopback preview. */
export function isAllowedOrigin(origin, extra = []) {
  if (typeof origin !== 'string' || origin === '') return false;
  if (extra.includes(origin)) return true;
  let url;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.protocol === 'app:') return true;
  return url.protocol === 'http:' && (url.hostname === '127.0.0.1' || url.hostname === 'localhost') && url.origin === origin;
}

function maskedPath(url) {
  const copy = new URL(url);
  for (const key of SECRET_QUERY_KEYS) if (copy.searchParams.has(key)) copy.searchParams.set(key, '***');
  return `${copy.pathname}${copy.search}`;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
      } else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parseJsonObject(text) {
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function send(res, status, body, contentType) {
  if (body === undefined || status === 204 || status === 304) {
    res.writeHead(status).end();
  } else if (typeof body === 'string') {
    res.writeHead(status, { 'Content-Type': contentType ?? 'text/plain; charset=utf-8' }).end(body);
  } else {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' }).end(JSON.stringify(body));
  }
}

// Answers that break off: a head that promises more than is sent before the connection
// drops, or a body far larger than any real answer, sent as fast as the client reads it.
function sendFault(res, status, fault, floodBytes) {
  if (fault === 'cut') {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': '4096' });
    res.write('{"user_id":"u-1","device_id":"d-');
    setTimeout(() => res.socket?.destroy(), 20);
    return;
  }
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': String(floodBytes) });
  const chunk = Buffer.alloc(64 << 10, 0x20);
  let left = floodBytes;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, chunk.length);
      left -= n;
      if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return void res.once('drain', pump);
    }
    res.end();
  };
  res.on('close', () => (left = 0));
  pump();
}

function matchOverride(state, method, path) {
  const rule = state.overrides.find(
    (r) =>
      r.times > 0 &&
      (r.method === undefined || r.method === method) &&
      (r.path.endsWith('*') ? path.startsWith(r.path.slice(0, -1)) : r.path === path),
  );
  if (rule) rule.times -= 1;
  return rule;
}

function setCors(req, res, extraOrigins) {
  const origin = req.headers.origin;
  res.setHeader('Vary', 'Origin');
  if (!isAllowedOrigin(origin, extraOrigins)) return;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Access-Control-Allow-Methods', 'GET, HEAD, POST, DELETE, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
  res.setHeader('Access-Control-Max-Age', '600');
}

async function handle(state, options, req, res) {
  const url = new URL(req.url ?? '/', 'http://dev-backend.invalid');
  const method = req.method ?? 'GET';
  const path = url.pathname;
  const unknown = (reason) => {
    const entry = { method, path: maskedPath(url), reason };
    state.unknown.push(entry);
    options.log(`[dev-backend] UNKNOWN ${method} ${entry.path}: ${reason}`);
  };

  if (path.startsWith('/__admin/')) {
    const text = await readBody(req);
    const origin = `http://${req.headers.host ?? '127.0.0.1'}`;
    const answer = handleAdmin(state, method, path, text === '' ? {} : (parseJsonObject(text) ?? {}), origin);
    return send(res, answer.status, answer.body);
  }

  setCors(req, res, options.allowOrigins);
  if (method === 'OPTIONS') return send(res, 204);
  if (state.switches.down) return req.socket.destroy();
  if (state.switches.hang) {
    state.hung.add(res);
    res.on('close', () => state.hung.delete(res));
    return;
  }

  if (method === 'GET' && path.startsWith('/releases/') && (await servePackage(state.release, path, res))) {
    options.log(`[dev-backend] GET ${path} → package`);
    return;
  }

  let text;
  try {
    text = await readBody(req);
  } catch {
    unknown('body too large');
    return send(res, 413, { error: 'bad_request' });
  }
  const body = text === '' ? undefined : parseJsonObject(text);
  state.requests.push({ method, path, query: url.search, body: body ?? (text === '' ? undefined : text) });

  const override = matchOverride(state, method, path);
  if (override) {
    if (override.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, override.delayMs));
    options.log(`[dev-backend] ${method} ${maskedPath(url)} → ${override.status} (switch)`);
    if (override.fault) return sendFault(res, override.status, override.fault, override.floodBytes);
    return send(res, override.status, override.body, override.contentType);
  }

  const routeMethod = method === 'HEAD' ? 'GET' : method;
  const route = ROUTES.find((r) => r.method === routeMethod && r.path.test(path));
  if (!route) {
    unknown('no such request');
    return send(res, 404, { error: 'not_found' });
  }
  if (method === 'POST' && !/^application\/json\b/i.test(req.headers['content-type'] ?? '')) {
    unknown('body sent without Content-Type: application/json');
    return send(res, 415, { error: 'bad_request' });
  }
  const params = route.path.exec(path).slice(1).map(decodeURIComponent);
  const answer = route.handler({ method, params, query: url.searchParams, body, backend: state });
  if (answer.unknown) unknown(answer.unknown);
  options.log(`[dev-backend] ${method} ${maskedPath(url)} → ${answer.status}`);
  return send(res, answer.status, method === 'HEAD' ? undefined : answer.body);
}

/**
 * Starts the backend; port 0 picks a free port. Resolves once it listens, with its address,
 * its live state (for tests that look inside) and `close()`. `labProfiles` (the links
 * `Lab#profiles()` gives) puts it in lab mode: every account's profiles and the location list
 * are the lab's servers.
 */
export async function startDevBackend({ port = 8080, host = '127.0.0.1', quiet = false, allowOrigins = [], log, labProfiles } = {}) {
  const state = newBackendState(labProfiles === undefined ? STANDARD_CATALOGUE : labCatalogue(labProfiles));
  const options = { allowOrigins, log: log ?? (quiet ? () => {} : (line) => console.log(line)) };
  const server = createServer((req, res) => {
    handle(state, options, req, res).catch((error) => {
      options.log(`[dev-backend] internal failure: ${error?.message ?? error}`);
      if (!res.headersSent) send(res, 500, { error: 'internal_error' });
      else res.destroy();
    });
  });
  // Clients keep idle connections for reuse; a server that drops them first races with the next
  // request sent on one, which then fails with ECONNRESET.
  server.keepAliveTimeout = 65_000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const address = server.address();
  const boundHost = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  return {
    url: `http://${boundHost}:${address.port}`,
    port: address.port,
    host: address.address,
    demoCode: DEMO_CODE,
    lab: labProfiles !== undefined,
    state,
    close() {
      state.releaseHung();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function readLabProfiles(file) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    throw new Error(`--lab-profiles: cannot read ${file}: ${error.code ?? error.message}`);
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`--lab-profiles: ${file} is not JSON`);
  }
}

function parseArgs(argv) {
  const args = { port: 8080, host: '127.0.0.1', quiet: false, allowOrigins: [], parentPid: undefined, labProfiles: undefined };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--port') args.port = Number(next());
    else if (arg === '--host') args.host = next();
    else if (arg === '--quiet') args.quiet = true;
    else if (arg === '--allow-origin') args.allowOrigins.push(next());
    else if (arg === '--parent-pid') args.parentPid = Number(next());
    else if (arg === '--lab-profiles') args.labProfiles = readLabProfiles(next());
    else throw new Error(`unknown argument: ${arg}`);
  }
  if (!Number.isInteger(args.port) || args.port < 0 || args.port > 65535) throw new Error('--port must be 0…65535');
  return args;
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    // A parent that has exited but not yet been reaped still answers signals.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return true;
  }
}

/** Exits once the process that started us is gone, so a backend never outlives its launcher. */
function followParent(pid) {
  const timer = setInterval(() => {
    if (!processAlive(pid)) process.exit(0);
  }, 1000);
  timer.unref();
}

async function main() {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (error) {
    console.error(`dev-backend: ${error.message}`);
    console.error('usage: node tools/dev-backend/server.mjs [--port 8080] [--host 127.0.0.1] [--quiet] [--allow-origin ORIGIN] [--parent-pid PID] [--lab-profiles FILE]');
    process.exit(2);
  }
  let backend;
  try {
    backend = await startDevBackend(args);
  } catch (error) {
    // A refused lab file is the caller's mistake, like an unknown argument.
    if (!/^lab profiles/.test(error.message)) throw error;
    console.error(`dev-backend: ${error.message}`);
    process.exit(2);
  }
  if (args.parentPid) followParent(args.parentPid);
  console.log(`[dev-backend] listening on ${backend.url}`);
  if (backend.lab) console.log("[dev-backend] lab mode: every account's profiles point at the lab's servers");
  console.log(`[dev-backend] demo invite code: ${backend.demoCode}`);
  const stop = () => backend.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    console.error(`dev-backend: ${error.message}`);
    process.exit(1);
  });
}
