// The account, support, health and update requests. Each handler gets the parsed request and
// the backend state and returns { status, body } (body: object, or undefined for no body).
// A request of the wrong shape is answered 400 and flagged `unknown`, so the test that sent
// it sees it through GET /__admin/unknown.
import { activeDevices, addDevice } from './accounts.mjs';
import { answerQuestion } from './assistant.mjs';
import { deliveredProfiles } from './locations.mjs';
import { manifestOf } from './releases.mjs';

const json = (status, body) => ({ status, body });
const badRequest = (reason) => ({ status: 400, body: { error: 'bad_request' }, unknown: reason });

/** Members must be among `expected` and in its order; missing ones are the handler's business. */
function shapeProblem(body, expected) {
  if (body === undefined) return 'body is not a JSON object';
  const keys = Object.keys(body);
  const extra = keys.filter((k) => !expected.includes(k));
  if (extra.length > 0) return `unexpected members: ${extra.join(', ')}`;
  const order = expected.filter((k) => keys.includes(k));
  if (order.join() !== keys.join()) return `members out of order: ${keys.join(', ')}`;
  return null;
}

/** The account for a code, or the error answer that stands in its place. */
function lookUp(backend, code) {
  if (typeof code !== 'string' || code === '') return { answer: json(400, { error: 'missing_invite_code' }) };
  const account = backend.accounts.get(code);
  if (!account) return { answer: json(404, { error: 'invalid_invite' }) };
  if (account.gone === 404) return { answer: json(404, { error: 'invalid_invite' }) };
  if (account.gone === 410 || account.invite === 'revoked') return { answer: json(410, { error: 'invite_revoked' }) };
  if (account.invite === 'expired') return { answer: json(410, { error: 'expired' }) };
  return { account };
}

function bootstrap({ body, backend }) {
  const problem = shapeProblem(body, ['invite_code', 'device_name']);
  if (problem) return badRequest(problem);
  const { account, answer } = lookUp(backend, body.invite_code);
  if (answer) return answer;
  if (account.subscription.status === 'expired') return json(403, { error: 'subscription_expired' });
  const name = typeof body.device_name === 'string' ? body.device_name : '';
  const active = activeDevices(account);
  // A nameless request refreshes the profiles of the newest device instead of adding one,
  // unless the account is switched to register a fresh device on every refresh.
  let device = name === '' && !account.refreshRegisters ? active.at(-1) : undefined;
  if (!device) {
    if (active.length >= account.deviceLimit) {
      return json(429, { error: 'too_many_devices', devices: account.devices, limit: account.deviceLimit });
    }
    device = addDevice(account, name);
  }
  const answerBody = { user_id: account.userId, device_id: device.device_id };
  if (account.email) answerBody.email = account.email;
  answerBody.profiles = deliveredProfiles(account);
  answerBody.locations_offered = account.locationsOffered;
  return json(200, answerBody);
}

function listDevices({ query, backend }) {
  const { account, answer } = lookUp(backend, query.get('invite_code'));
  if (answer) return answer;
  return json(200, { devices: account.devices });
}

function revokeDevice({ params, query, backend }) {
  const { account, answer } = lookUp(backend, query.get('invite_code'));
  if (answer) return answer;
  const device = account.devices.find((d) => d.device_id === params[0]);
  if (!device) {
    const owner = [...backend.accounts.values()].some((a) => a.devices.some((d) => d.device_id === params[0]));
    return owner ? json(403, { error: 'not_your_device' }) : json(404, { error: 'device_not_found' });
  }
  if (device.status === 'revoked') return json(404, { error: 'device_not_found' });
  device.status = 'revoked';
  return json(200, { ok: true });
}

function subscription({ body, backend }) {
  const problem = shapeProblem(body, ['code']);
  if (problem) return badRequest(problem);
  if (typeof body.code !== 'string' || body.code === '') return json(400, { error: 'missing_invite_code' });
  // A lapsed code that is otherwise gone still reports its subscription, so that paying can revive it.
  const account = backend.accounts.get(body.code);
  if (!account) return json(404, { error: 'invalid_invite' });
  return json(200, account.subscription);
}

function locations({ backend }) {
  return json(200, { locations: backend.locations });
}

const historyKey = (code, clientId) => `${code}\n${clientId}`;

function validClientId(value) {
  return typeof value === 'string' && value.length >= 8;
}

function ask({ body, backend }) {
  const problem = shapeProblem(body, ['question', 'platform', 'code', 'client_id']);
  if (problem) return badRequest(problem);
  const { question, platform, code, client_id: clientId } = body;
  if (typeof question !== 'string' || question.trim() === '') return badRequest('empty question');
  if (platform !== 'windows' || typeof code !== 'string' || !validClientId(clientId)) {
    return badRequest('platform, code or client_id of the wrong form');
  }
  const reply = answerQuestion(question);
  const key = historyKey(code, clientId);
  const history = backend.history.get(key) ?? [];
  history.push({ role: 'user', content: question }, { role: 'assistant', content: reply.answer });
  backend.history.set(key, history);
  return json(200, reply);
}

function history({ query, backend }) {
  const code = query.get('code');
  const clientId = query.get('client_id');
  if (code === null || !validClientId(clientId)) return badRequest('history needs code and client_id');
  return json(200, { messages: backend.history.get(historyKey(code, clientId)) ?? [] });
}

function clear({ body, backend }) {
  const problem = shapeProblem(body, ['code', 'client_id']);
  if (problem) return badRequest(problem);
  if (typeof body.code !== 'string' || !validClientId(body.client_id)) return badRequest('code or client_id of the wrong form');
  backend.history.delete(historyKey(body.code, body.client_id));
  return json(200, { ok: true });
}

function health() {
  return json(200, { status: 'ok', service: 'veyra-dev-backend' });
}

function compareVersions(a, b) {
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

/**
 * No content means "no update"; a release set over the admin endpoint is offered to older
 * versions that have a package for their platform (docs/update-manifest.md).
 */
function update({ params, backend }) {
  const [target, arch, current] = params;
  const release = backend.release;
  if (!release || compareVersions(release.version, current) <= 0) return { status: 204, body: undefined };
  if (!release.platforms?.[`${target}-${arch}`]) return { status: 204, body: undefined };
  return json(200, manifestOf(release));
}

export const ROUTES = [
  { method: 'POST', path: /^\/api\/v1\/bootstrap$/, handler: bootstrap },
  { method: 'GET', path: /^\/api\/v1\/devices$/, handler: listDevices },
  { method: 'DELETE', path: /^\/api\/v1\/devices\/([^/]+)$/, handler: revokeDevice },
  { method: 'POST', path: /^\/api\/v1\/subscription$/, handler: subscription },
  { method: 'GET', path: /^\/api\/v1\/locations$/, handler: locations },
  { method: 'POST', path: /^\/api\/support\/ask$/, handler: ask },
  { method: 'GET', path: /^\/api\/support\/history$/, handler: history },
  { method: 'POST', path: /^\/api\/support\/clear$/, handler: clear },
  { method: 'GET', path: /^\/api\/v1\/health$/, handler: health },
  { method: 'GET', path: /^\/api\/health$/, handler: health },
  { method: 'GET', path: /^\/api\/v1\/update\/([^/]+)\/([^/]+)\/([^/]+)$/, handler: update },
];
