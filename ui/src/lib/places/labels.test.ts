import { describe, expect, it } from 'vitest';
import type { LocationStatus } from '$lib/api';
import type { Profile } from '$lib/state/profile';
import {
  DOWN_ADVICE,
  extraName,
  groupByLocation,
  groupTitle,
  kindDescription,
  kindLabel,
  locationTitle,
  roleLabel,
  shortStatus,
  statusText,
  transportBadge,
} from './index';

let n = 0;
function profile(over: Partial<Profile>): Profile {
  n += 1;
  return {
    id: `p${n}`,
    name: '',
    country: '—',
    city: '—',
    address: '',
    transport: 'VLESS+Reality',
    rawConfig: '',
    kind: 'vless',
    ...over,
  };
}

describe('groupByLocation', () => {
  it('groups by location id, then country, then "unknown", in first-seen order', () => {
    const a = profile({ locationId: 'nl-ams', country: 'NL', name: 'Амстердам · VLESS' });
    const b = profile({ country: 'XX', name: 'Польша · Варшава' });
    const c = profile({ locationId: 'nl-ams', country: 'DE', kind: 'amneziawg' });
    const d = profile({ country: '—' });
    const e = profile({ country: 'XX', kind: 'amneziawg' });
    const f = profile({ locationId: '', country: '' });
    const groups = groupByLocation([a, b, c, d, e, f]);
    expect(groups.map((g) => [g.key, g.title, g.profiles.map((p) => p.id)])).toEqual([
      ['nl-ams', 'Нидерланды', [a.id, c.id]],
      ['c:XX', 'Польша', [b.id, e.id]],
      ['unknown', 'Сервер', [d.id, f.id]],
    ]);
    // Country and city are the first Profile's, even when a later one names others.
    expect([groups[0].country, groups[0].city]).toEqual(['NL', '—']);
  });

  it('gives no groups for no Profiles', () => {
    expect(groupByLocation([])).toEqual([]);
  });

  it('names the active Profile on the home card by its group, not by itself', () => {
    const first = profile({ locationId: 'x-1', country: 'XX', name: 'Польша · Варшава' });
    const second = profile({ locationId: 'x-1', country: 'XX', name: 'Другое имя' });
    expect(groupTitle(second, [first, second])).toBe('Польша');
    expect(groupTitle(second, [])).toBe('XX');
  });
});

describe('locationTitle', () => {
  it.each([
    ['a known code in any case', { country: 'nl', name: 'whatever' }, 'Нидерланды'],
    ['the country word before "·"', { country: 'XX', name: 'Польша · Варшава' }, 'Польша'],
    ['a blank head before "·" falls through to the code', { country: 'XX', name: '  · Варшава' }, 'XX'],
    ['a name without "·" falls through to the code', { country: 'XX', name: 'Польша' }, 'XX'],
    ['"—" is no country', { country: '—', name: 'Сервер 1' }, 'Сервер'],
    ['nothing at all', { country: '', name: '' }, 'Сервер'],
    ['a code that names an Object member is not a country', { country: 'constructor', name: '' }, 'constructor'],
  ])('%s', (_, p, title) => {
    expect(locationTitle(p)).toBe(title);
  });
});

describe('labels by kind', () => {
  it.each([
    ['vless', 'Основной', 'VLESS+Reality', 'Быстрый — подходит для большинства сетей', 'Reality'],
    ['hysteria2', 'Скоростной', 'Hysteria2', 'Держит скорость на потерях — но требует, чтобы в сети был открыт UDP', 'HY2'],
    ['amneziawg', 'Устойчивый', 'AmneziaWG', 'Работает там, где обычное подключение нестабильно', 'AWG'],
    ['toString', 'Основной', 'VLESS+Reality', 'Быстрый — подходит для большинства сетей', 'Reality'],
  ])('%s', (kind, role, label, description, badge) => {
    expect([roleLabel(kind), kindLabel(kind), kindDescription(kind), transportBadge(kind)]).toEqual([role, label, description, badge]);
  });
});

describe('extraName', () => {
  it.each([
    ['', 'vless', ''],
    ['  Нидерланды  ', 'vless', ''],
    ['Нидерланды · Амстердам', 'vless', ''],
    ['Основной', 'vless', ''],
    ['Устойчивый', 'amneziawg', ''],
    ['AmneziaWG', 'amneziawg', ''],
    ['Hysteria2', 'vless', ''],
    ['VLESS', 'vless', ''],
    ['Амстердам · VLESS', 'vless', 'Амстердам · VLESS'],
    ['Нидерланды-2', 'vless', 'Нидерланды-2'],
    // A role label of another kind says something about this Profile.
    ['Устойчивый', 'vless', 'Устойчивый'],
  ])('%j (%s) beside "Нидерланды" → %j', (name, kind, shown) => {
    expect(extraName({ name, kind }, 'Нидерланды')).toBe(shown);
  });
});

describe('status texts', () => {
  const s = (status: LocationStatus['status'], vantage = ''): LocationStatus => ({ status, vantage, checkedAt: '' });
  it.each([
    [null, 'состояние неизвестно', 'нет данных'],
    [s('unknown', 'ru-edge'), 'состояние неизвестно', 'нет данных'],
    [s('up', 'ru-edge'), 'работает · проверено из России', 'работает'],
    [s('up', 'control-plane'), 'работает · проверено из Европы', 'работает'],
    [s('up'), 'работает', 'работает'],
    [s('down', 'ams-probe-3'), 'не отвечает · проверено: ams-probe-3', 'не отвечает'],
  ])('%o → %j / %j', (status, sentence, short) => {
    expect(statusText(status)).toBe(sentence);
    expect(shortStatus(status).text).toBe(short);
  });

  it('a "down" group checked from "ru-edge" is told so and sent elsewhere', () => {
    expect(statusText(s('down', 'ru-edge')) + DOWN_ADVICE).toBe(
      'не отвечает · проверено из России. Выберите другую локацию — эта сейчас не пропускает трафик.',
    );
  });
});
