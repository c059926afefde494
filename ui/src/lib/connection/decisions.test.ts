import { describe, expect, it } from 'vitest';
import type { ConnectionState } from '$lib/state';
import { isDottedIpv4 } from '$lib/config';
import {
  RECONNECT_FAILED_MESSAGE,
  type StoredHealth,
  failureText,
  isBusyState,
  onHostStatus,
  reconnectDelay,
  reconnectFailedMessage,
  toggleAction,
} from './decisions';

describe('status poll answers', () => {
  // Stored figures: healthy and verified, healthy but not yet verified, lost after being verified.
  const sound = { tunnelHealthy: true, tunnelVerified: true };
  const unverified = { tunnelHealthy: true, tunnelVerified: false };
  const lost = { tunnelHealthy: false, tunnelVerified: true };
  const cases: [ConnectionState, 'connected' | 'disconnected', StoredHealth, string][] = [
    ['disconnected', 'connected', sound, 'set:connected'],
    ['disconnected', 'disconnected', sound, 'set:disconnected'],
    ['disconnected', 'connected', lost, 'set:connected'],
    ['connected', 'connected', sound, 'set:connected'],
    ['connected', 'disconnected', sound, 'reconnect'],
    ['connected', 'connected', lost, 'reconnect'],
    ['error', 'connected', sound, 'ignore'],
    ['error', 'disconnected', sound, 'ignore'],
    ['connecting', 'disconnected', sound, 'ignore'],
    ['connecting', 'connected', sound, 'ignore'],
    ['disconnecting', 'connected', sound, 'ignore'],
    // A reconnection ends by itself only on a core that carries traffic again.
    ['reconnecting', 'connected', sound, 'recovered'],
    ['reconnecting', 'connected', lost, 'ignore'],
    ['reconnecting', 'connected', unverified, 'ignore'],
    ['reconnecting', 'disconnected', sound, 'ignore'],
  ];
  it.each(cases)('%s + host %s (%o) → %s', (state, status, stored, expected) => {
    const a = onHostStatus(state, status, stored);
    expect(a.kind === 'set' ? `set:${a.state}` : a.kind).toBe(expected);
  });
});

describe('main button', () => {
  const cases: [ConnectionState, boolean, string, boolean][] = [
    ['disconnected', true, 'connect', false],
    ['disconnected', false, 'open-locations', false],
    ['error', true, 'connect', false],
    ['error', false, 'open-locations', false],
    ['connected', true, 'disconnect', false],
    // A start being verified and a reconnection can both be stopped.
    ['connecting', true, 'disconnect', false],
    ['reconnecting', true, 'disconnect', false],
    ['disconnecting', true, 'none', true],
  ];
  it.each(cases)('%s with profile %s → %s, busy %s', (state, has, expected, busy) => {
    expect(toggleAction(state, has)).toBe(expected);
    expect(isBusyState(state)).toBe(busy);
  });
});

describe('dotted IPv4 test', () => {
  it.each([
    ['203.0.113.7', true],
    ['1.2.3.4', true],
    ['999.999.999.999', true], // the shape, not the range, decides
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['1.2.3.4 ', false],
    ['1234.1.1.1', false],
    ['::1', false],
    ['2001:db8::1', false],
    ['example.net', false],
    ['1.2.3.4.example', false],
  ])('%s → %s', (host, expected) => {
    expect(isDottedIpv4(host)).toBe(expected);
  });
});

describe('failure text', () => {
  it.each([
    ['host text', 'ядро остановилось: exit 1', 'ядро остановилось: exit 1'],
    ['front-end Error', new Error('Профиль некорректен: bad'), 'Error: Профиль некорректен: bad'],
    ['named error', Object.assign(new Error('x'), { name: 'TypeError' }), 'TypeError: x'],
    ['neither', 42, '42'],
  ])('%s', (_label, err, expected) => {
    expect(failureText(err)).toBe(expected);
  });
});

describe('reconnection delays', () => {
  it('gives 2, 4, 8, 15 s then stops', () => {
    expect([0, 1, 2, 3, 4, -1].map(reconnectDelay)).toEqual([2000, 4000, 8000, 15000, null, null]);
  });
});

describe('message after the last reconnection attempt', () => {
  it('keeps the fixed sentences word for word', () => {
    expect(RECONNECT_FAILED_MESSAGE).toBe('Не удалось переподключиться автоматически. Нажмите кнопку, чтобы попробовать снова.');
  });

  it.each([
    ['nothing known', null, RECONNECT_FAILED_MESSAGE],
    ['a blank', '  ', RECONNECT_FAILED_MESSAGE],
    [
      'traffic that did not pass',
      'трафик не проходит через туннель: сервер не отвечает',
      'Не удалось переподключиться автоматически. Нажмите кнопку, чтобы попробовать снова. Последняя попытка: трафик не проходит через туннель: сервер не отвечает.',
    ],
    [
      'a host text that ends its own sentence',
      'ядро остановилось: exit status 1.',
      `${RECONNECT_FAILED_MESSAGE} Последняя попытка: ядро остановилось: exit status 1.`,
    ],
  ])('%s', (_l, saw, expected) => {
    expect(reconnectFailedMessage(saw)).toBe(expected);
  });
});
