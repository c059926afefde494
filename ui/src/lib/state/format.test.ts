import { describe, expect, it } from 'vitest';
import { daysWord, formatLongDate } from './index';

describe('daysWord', () => {
  it.each([
    [0, 'дней'],
    [1, 'день'],
    [2, 'дня'],
    [4, 'дня'],
    [5, 'дней'],
    [11, 'дней'],
    [14, 'дней'],
    [21, 'день'],
    [22, 'дня'],
    [101, 'день'],
    [111, 'дней'],
    [112, 'дней'],
    [-3, 'дня'],
    [-11, 'дней'],
  ])('%i %s', (n, word) => {
    expect(daysWord(n)).toBe(word);
  });
});

describe('formatLongDate', () => {
  it.each<[string | null | undefined, string]>([
    ['2025-03-05', '5 марта 2025 г.'],
    ['2026-12-31T10:00:00Z', '31 декабря 2026 г.'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    ['не дата', ''],
    ['2025-13-45', ''],
  ])('%s → %s', (text, want) => {
    expect(formatLongDate(text)).toBe(want);
  });
});
