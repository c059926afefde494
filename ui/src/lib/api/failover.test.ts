import { beforeAll, describe, expect, it, vi } from 'vitest';
import {
  BootstrapError,
  BootstrapNetworkError,
  TooManyDevicesError,
  backendBaseUrls,
  bootstrapDevice,
  clearSupportHistory,
  askSupport,
  fetchLocationStatus,
  fetchSubscription,
  isRetryableBackendError,
  listDevices,
  loadSupportHistory,
  revokeDevice,
  withBackendFailover,
} from './index';
import { admin, apiRequests, override, unreachableUrl, useDevBackend } from './testing/devBackend';

describe('backendBaseUrls', () => {
  it.each([
    ['nothing configured', '', '', ['http://127.0.0.1:8080']],
    ['domestic only', 'https://ru.example.net', '', ['https://ru.example.net']],
    ['bootstrap only', '', 'https://boot.example.org/', ['https://boot.example.org']],
    ['both, in order', 'https://ru.example.net/', 'https://boot.example.org', ['https://ru.example.net', 'https://boot.example.org']],
    ['same after trimming', 'https://ru.example.net/', 'https://ru.example.net', ['https://ru.example.net']],
    ['only one slash removed', 'https://ru.example.net//', '', ['https://ru.example.net/']],
  ])('%s', (_label, domesticBaseUrl, bootstrapBaseUrl, expected) => {
    expect(backendBaseUrls({ domesticBaseUrl, bootstrapBaseUrl })).toEqual(expected);
  });
});

describe('isRetryableBackendError', () => {
  it.each([
    [new BootstrapNetworkError('TypeError'), true],
    [new BootstrapError('internal_error', 502), true],
    [new BootstrapError('internal_error', 503), true],
    [new BootstrapError('internal_error', 504), true],
    [new BootstrapError('internal_error', 500), false],
    [new BootstrapError('invalid_invite', 404), false],
    [new TooManyDevicesError([], 3), false],
    [new TypeError('x is not a function'), false],
    ['http_503', false],
  ])('%s → %s', (error, retryable) => {
    expect(isRetryableBackendError(error)).toBe(retryable);
  });
});

describe('withBackendFailover', () => {
  const net = (d: string) => new BootstrapNetworkError(d);
  // Each case: what each base URL does in turn, the outcome, and how many URLs were asked.
  it.each([
    ['first answers', ['ok:a', 'ok:b'], 'a', 1],
    ['network failure moves on', [net('x'), 'ok:b'], 'b', 2],
    ['gateway error moves on', [new BootstrapError('internal_error', 504), 'ok:b'], 'b', 2],
    ['client error is final', [new BootstrapError('invalid_invite', 400), 'ok:b'], 'invalid_invite', 1],
    ['device limit is final', [new TooManyDevicesError([], 1), 'ok:b'], 'Too many devices (0/1)', 1],
    ['last retryable failure wins', [new BootstrapError('internal_error', 503), net('second')], 'Bootstrap network error: second', 2],
    ['empty list', [], 'Bootstrap network error: all_backends_unreachable', 0],
  ])('%s', async (_label, outcomes, expected, asked) => {
    const urls = outcomes.map((_, i) => `u${i}`);
    const request = vi.fn(async (url: string) => {
      const outcome = outcomes[urls.indexOf(url)];
      if (typeof outcome === 'string') return outcome.slice(3);
      throw outcome;
    });
    const result = await withBackendFailover(request, urls).catch((e: Error) => (e instanceof BootstrapError ? e.code : e.message));
    expect(result).toBe(expected);
    expect(request).toHaveBeenCalledTimes(asked);
  });
});

describe('fail-over over real HTTP', () => {
  const first = useDevBackend();
  const second = useDevBackend();
  let nowhere: string;

  beforeAll(async () => {
    nowhere = await unreachableUrl();
  });

  it('signs in at the second base URL when the first is unreachable', async () => {
    const result = await bootstrapDevice(second.demoCode, 'Ноутбук', { baseUrls: [nowhere, second.url] });
    expect(result.deviceId).toMatch(/^[0-9a-f-]{36}$/);
    expect(apiRequests(second, '/api/v1/bootstrap')).toHaveLength(1);
  });

  it('signs in at the second base URL when the first drops connections', async () => {
    await admin(first, 'switches', { down: true });
    const result = await bootstrapDevice(first.demoCode, '', { baseUrls: [first.url, second.url] });
    expect(result.profiles.length).toBeGreaterThan(0);
  });

  it('never asks the second base URL after a 400 with an error code', async () => {
    await override(first, '/api/v1/bootstrap', 400, { error: 'missing_invite_code' });
    const error = await bootstrapDevice('X', '', { baseUrls: [first.url, second.url] }).catch((e) => e);
    expect(error).toBeInstanceOf(BootstrapError);
    expect(error).toMatchObject({ code: 'missing_invite_code', httpStatus: 400 });
    expect(apiRequests(second)).toHaveLength(0);
  });

  it('an unknown code at the first base URL is final too', async () => {
    const error = await bootstrapDevice('NO-SUCH-CODE', '', { baseUrls: [first.url, second.url] }).catch((e) => e);
    expect(error).toMatchObject({ name: 'BootstrapError', code: 'invalid_invite', httpStatus: 404 });
    expect(apiRequests(second)).toHaveLength(0);
  });

  it('reports the network failure of the second when the first answers 503 with an HTML page', async () => {
    await admin(first, 'server-error', { status: 503 });
    const error = await bootstrapDevice(first.demoCode, '', { baseUrls: [first.url, nowhere] }).catch((e) => e);
    expect(error).toBeInstanceOf(BootstrapNetworkError);
    expect(error.name).toBe('BootstrapNetworkError');
    expect(error.message).toMatch(/^Bootstrap network error: \S+$/);
    expect(apiRequests(first, '/api/v1/bootstrap')).toHaveLength(1);
  });

  it.each([
    ['listDevices', (urls: string[]) => listDevices(first.demoCode, { baseUrls: urls })],
    ['revokeDevice', (urls: string[]) => revokeDevice(first.demoCode, 'd-1', { baseUrls: urls })],
  ])('%s moves on past a gateway error and stops at a client error', async (_label, call) => {
    await admin(first, 'server-error', { status: 502 });
    await override(second, '/api/v1/devices*', 418, { error: 'teapot' });
    const error = await call([first.url, second.url, nowhere]).catch((e) => e);
    expect(error).toMatchObject({ code: 'teapot', httpStatus: 418 });
  });
});

describe('with nothing configured', () => {
  it('every request goes to 127.0.0.1:8080', async () => {
    // No request may leave the machine: the stub refuses like a closed port would.
    const seen: string[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      seen.push(String(input));
      throw new TypeError('fetch failed');
    });
    const calls: Array<() => Promise<unknown>> = [
      () => bootstrapDevice('CODE-1234'),
      () => listDevices('CODE-1234'),
      () => revokeDevice('CODE-1234', 'dev'),
      () => fetchSubscription('CODE-1234'),
      () => fetchLocationStatus(),
      () => askSupport('Как продлить?', null),
      () => loadSupportHistory(null),
      () => clearSupportHistory(null),
    ];
    for (const call of calls) await call().catch(() => undefined);
    expect(seen).toHaveLength(calls.length);
    for (const url of seen) expect(url.startsWith('http://127.0.0.1:8080/api/')).toBe(true);
  });
});
