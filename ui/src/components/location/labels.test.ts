import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import Flag from './Flag.svelte';
import { flagShapes } from './flags';
import { locationTitle, roleLabel, transportBadge } from './labels';

afterEach(cleanup);

describe('location title', () => {
  it.each([
    [{ country: 'nl', name: 'whatever' }, 'Нидерланды'],
    [{ country: 'XX', name: 'Польша · Варшава' }, 'Польша'],
    [{ country: 'XX', name: 'Польша' }, 'XX'],
    [{ country: '—', name: ' · Варшава' }, 'Сервер'],
    [{ country: '—', name: 'Сервер 1' }, 'Сервер'],
    [{ country: '', name: '' }, 'Сервер'],
  ])('%o → %s', (profile, title) => {
    expect(locationTitle(profile)).toBe(title);
  });

  it.each([
    ['vless', 'Основной', 'Reality'],
    ['hysteria2', 'Скоростной', 'HY2'],
    ['amneziawg', 'Устойчивый', 'AWG'],
  ])('%s is labelled %s / %s', (kind, role, badge) => {
    expect([roleLabel(kind), transportBadge(kind)]).toEqual([role, badge]);
  });
});

describe('flags', () => {
  it.each([
    ['NL', 3],
    ['fr', 3],
    ['SE', 3],
    ['US', 1 + 7 + 1 + 20],
    ['TR', 4],
    ['KZ', 2 + 12],
  ])('%s is drawn with %i shapes', (code, count) => {
    expect(flagShapes(code)).toHaveLength(count);
  });

  it.each(['XX', 'NLD', 'N', '', '1A'])('%j has no drawing', (code) => {
    expect(flagShapes(code)).toBeNull();
  });

  it('draws a 3 : 2 picture named by the code, or a globe named "Локация"', () => {
    render(Flag, { code: 'de', width: 26 });
    const svg = screen.getByRole('img', { name: 'DE' });
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['26', '17']);
    cleanup();
    render(Flag, { code: 'ZZ' });
    expect(screen.getByRole('img', { name: 'Локация' })).toBeTruthy();
  });
});
