import { describe, expect, it } from 'vitest';
import { formatDuration, formatPing, formatSpeed } from './format';

describe('speed', () => {
  it.each([
    [0, '0 B/s'],
    [512.4, '512 B/s'],
    [1023, '1023 B/s'],
    [1023.6, '1024 B/s'], // still below the KB boundary: rounded as bytes
    [1024, '1.0 KB/s'],
    [1536, '1.5 KB/s'],
    [1048575, '1024.0 KB/s'],
    [1048576, '1.00 MB/s'],
    [5 * 1048576 + 10486, '5.01 MB/s'],
    [1024 ** 3, '1.00 GB/s'],
    [3.5 * 1024 ** 4, '3584.00 GB/s'],
    [-5, '0 B/s'],
    [Number.NaN, '0 B/s'],
  ])('%s → %s', (bps, text) => {
    expect(formatSpeed(bps)).toBe(text);
  });
});

describe('duration', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [61, '00:01:01'],
    [3599, '00:59:59'],
    [86399, '23:59:59'],
    [86400, '24:00:00'],
    [360000, '100:00:00'],
    [12.9, '00:00:12'],
  ])('%s s → %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });
});

describe('ping', () => {
  it.each([
    [0, '—'],
    [1, '1 мс'],
    [48, '48 мс'],
  ])('%s → %s', (ms, text) => {
    expect(formatPing(ms)).toBe(text);
  });
});
