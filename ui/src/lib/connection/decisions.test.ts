import { describe, expect, it } from 'vitest';
import type { ConnectionState } from '$lib/state';
import { isDottedIpv4 } from '$lib/config';
import { failureText, onHostStatus, reconnectDelay, toggleAction } from './decisions';

describe('status poll answers', () => {
  const cases: [ConnectionState, 'connected' | 'disconnected', boolean, string][] = [
    ['disconnected', 'connected', true, 'set:connected'],
    ['disconnected', 'disconnected', true, 'set:disconnected'],
    ['disconnected', 'connected', false, 'set:connected'],
    ['connected', 'connected', true, 'set:connected'],
    ['connected', 'disconnected', true, 'reconnect'],
    ['connected', 'connected', false, 'reconnect'],
    ['error', 'connected', true, 'ignore'],
    ['error', 'disconnected', true, 'ignore'],
    ['connecting', 'disconnected', true, 'ignore'],
    ['disconnecting', 'connected', true, 'ignore'],
    ['reconnecting', 'connected', true, 'ignore'],
  ];
  it.each(cases)('%s + host %s (healthy %s) → %s', (state, status, healthy, expected) => {
    const a = onHostStatus(state, status, healthy);
    expect(a.kind === 'set' ? `set:${a.state}` : a.kind).toBe(expected);
  });
});

describe('main button', () => {
  const cases: [ConnectionState, boolean, string][] = [
    ['disconnected', true, 'connect'],
    ['disconnected', false, 'open-locations'],
    ['error', true, 'connect'],
    ['error', false, 'open-locations'],
    ['connected', true, 'disconnect'],
    ['reconnecting', true, 'disconnect'],
    ['connecting', true, 'none'],
    ['disconnecting', true, 'none'],
  ];
  it.each(cases)('%s with profile %s → %s', (state, has, expected) => {
    expect(toggleAction(state, has)).toBe(expected);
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
