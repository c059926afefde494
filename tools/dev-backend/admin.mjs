// Switches a test flips over POST /__admin/…; every one of them is undone by POST /__admin/reset.
import { addDevice, createAccount, lapse, setSubscription } from './accounts.mjs';
import { replaceLocations, setLocation, withhold } from './locations.mjs';
import { makeRelease } from './releases.mjs';

const HTML_ERROR_PAGE = (status) =>
  `<!DOCTYPE html>\n<html><head><title>${status}</title></head>` +
  `<body><h1>${status} Bad Gateway</h1><hr><center>nginx</center></body></html>\n`;

const ok = (body = { ok: true }) => ({ status: 200, body });
const fail = (message, status = 400) => ({ status, body: { error: message } });

function addOverride(backend, rule) {
  if (!Number.isInteger(rule.status) || rule.status < 100 || rule.status > 599) return fail('status must be an HTTP status');
  backend.overrides.push({
    path: typeof rule.path === 'string' ? rule.path : '/api/*',
    method: typeof rule.method === 'string' ? rule.method.toUpperCase() : undefined,
    status: rule.status,
    body: rule.html ? HTML_ERROR_PAGE(rule.status) : rule.body,
    contentType: rule.html ? 'text/html; charset=utf-8' : rule.contentType,
    times: Number.isInteger(rule.times) ? rule.times : Infinity,
    delayMs: Number.isInteger(rule.delayMs) && rule.delayMs > 0 ? rule.delayMs : 0,
    fault: rule.fault === 'cut' || rule.fault === 'flood' ? rule.fault : undefined,
    floodBytes: Number.isInteger(rule.floodBytes) && rule.floodBytes > 0 ? rule.floodBytes : 100 << 20,
  });
  return ok();
}

function withAccount(backend, code, action) {
  const account = backend.accounts.get(code);
  if (!account) return fail('no such account', 404);
  return action(account) ?? ok();
}

const ACCOUNT_ACTIONS = {
  gone(account, body) {
    if (body.status !== 404 && body.status !== 410 && body.status !== null) return fail('status must be 404, 410 or null');
    account.gone = body.status;
  },
  'revoke-devices'(account, body) {
    for (const device of account.devices) {
      if (body.device_id === undefined || device.device_id === body.device_id) device.status = 'revoked';
    }
  },
  lapse(account) {
    lapse(account);
  },
  subscription(account, body) {
    if (typeof body.status !== 'string') return fail('status must be text');
    setSubscription(account, body.status, body.days_left ?? 30, body.plan ?? 'year');
  },
};

// Switches the account-lifecycle tests flip: a device that vanishes from the list altogether
// (as opposed to one marked revoked), and a profile refresh that registers a fresh device.
const LIFECYCLE_ACTIONS = {
  'forget-devices'(account, body) {
    account.devices = account.devices.filter((d) => body.device_id !== undefined && d.device_id !== body.device_id);
  },
  'add-device'(account, body) {
    const device = addDevice(account, typeof body.name === 'string' ? body.name : '');
    if (typeof body.device_id === 'string' && body.device_id !== '') device.device_id = body.device_id;
    return ok(device);
  },
  'refresh-registers'(account, body) {
    if (typeof body.enabled !== 'boolean') return fail('enabled must be true or false');
    account.refreshRegisters = body.enabled;
  },
};

const LOCATION_ACTIONS = { withhold };

function accountAction(name) {
  return [ACCOUNT_ACTIONS, LIFECYCLE_ACTIONS, LOCATION_ACTIONS].find((table) => Object.hasOwn(table, name))?.[name];
}

/** Answers one admin request; `backend` is the live state of the server. */
export function handleAdmin(backend, method, path, body = {}, origin = '') {
  const parts = path.split('/').filter(Boolean).slice(1).map(decodeURIComponent);
  const [head, key, action] = parts;
  if (method === 'GET' && head === 'unknown') return ok(backend.unknown);
  if (method === 'GET' && head === 'requests') return ok(backend.requests);
  if (method === 'GET' && head === 'accounts' && key && !action) {
    return withAccount(backend, key, (account) => ok(account));
  }
  if (method !== 'POST') return fail('unknown admin request', 404);
  switch (head) {
    case 'reset':
      backend.reset();
      return ok();
    case 'switches':
      for (const name of ['down', 'hang']) if (typeof body[name] === 'boolean') backend.switches[name] = body[name];
      if (body.hang === false) backend.releaseHung();
      return ok(backend.switches);
    case 'override':
      return addOverride(backend, body);
    case 'rate-limit':
      return addOverride(backend, {
        path: '/api/v1/bootstrap',
        status: 429,
        body: body.withCode === false ? '' : { error: 'rate_limited' },
        times: body.times,
      });
    case 'server-error':
      return addOverride(backend, { path: body.path, status: body.status ?? 502, html: true, times: body.times });
    case 'accounts':
      if (!key) {
        if (typeof body.code !== 'string' || body.code === '') return fail('code must be text');
        backend.accounts.set(body.code, createAccount({ ...body, profiles: body.profiles ?? backend.catalogue.profiles(body.code) }));
        return ok(backend.accounts.get(body.code));
      }
      if (!accountAction(action)) return fail('unknown account action', 404);
      return withAccount(backend, key, (account) => accountAction(action)(account, body));
    case 'locations':
      return key ? setLocation(backend, key, body) : replaceLocations(backend, body);
    case 'release':
      try {
        backend.release = makeRelease(body, origin);
      } catch (error) {
        return fail(`release not made: ${error.message}`);
      }
      return ok(backend.release && { version: backend.release.version, platforms: backend.release.platforms });
    default:
      return fail('unknown admin request', 404);
  }
}
