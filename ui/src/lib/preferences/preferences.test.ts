import { describe, expect, it, vi } from 'vitest';
import { dnsServerForPreset } from '$lib/config';
import {
  ALREADY_LISTED,
  DNS_PRESETS,
  NOT_A_DOMAIN,
  RU_SERVICES_PRESET,
  type ThemeChoice,
  codeUnitOrder,
  createPreferences,
  isPlausibleDomain,
} from './index';

function setUp(domains: string[] = [], save: () => Promise<void> = async () => undefined) {
  const stores = {
    dnsSettings: { preset: 'cloudflare' },
    exclusions: { domains },
    settings: { autoConnect: false, allowLan: true, failover: true, lockdown: false },
    theme: { choice: 'dark' as ThemeChoice, setChoice: vi.fn((c: ThemeChoice) => void (stores.theme.choice = c)) },
  };
  const persistStores = vi.fn(save);
  return { stores, persistStores, prefs: createPreferences({ stores, persistStores }) };
}

describe('the Russian-services preset', () => {
  it('holds 33 distinct names in code-unit order, 32 under .ru and one under .com', () => {
    expect(RU_SERVICES_PRESET).toHaveLength(33);
    expect(new Set(RU_SERVICES_PRESET).size).toBe(33);
    expect([...RU_SERVICES_PRESET].sort(codeUnitOrder)).toEqual(RU_SERVICES_PRESET);
    expect(RU_SERVICES_PRESET.filter((d) => d.endsWith('.ru'))).toHaveLength(32);
    expect(RU_SERVICES_PRESET.filter((d) => d.endsWith('.com'))).toHaveLength(1);
    expect(RU_SERVICES_PRESET.every(isPlausibleDomain)).toBe(true);
  });
});

describe('DNS presets', () => {
  it('name the address the configuration will use, in display order', () => {
    expect(DNS_PRESETS.map((p) => p.name)).toEqual(['Cloudflare 1.1.1.1', 'Google 8.8.8.8', 'Quad9 9.9.9.9', 'AdGuard DNS 94.140.14.14']);
    for (const p of DNS_PRESETS) expect(p.name.endsWith(` ${dnsServerForPreset(p.id)}`)).toBe(true);
  });
});

describe('isPlausibleDomain', () => {
  const label = (n: number) => 'a'.repeat(n);
  it.each([
    ['a name of 253 characters', `${label(63)}.${label(63)}.${label(63)}.${label(61)}`, true],
    ['a name of 254 characters', `${label(63)}.${label(63)}.${label(63)}.${label(62)}`, false],
    ['253 characters inside blanks', `  ${label(253)}  `, true],
    ['a wildcard', '*.gosuslugi.ru', true],
    ['Cyrillic', 'почта.рф', true],
    ['a single intranet label', 'intranet', true],
    ['digits and a hyphen only', '1-2', true],
    ['empty', '', false],
    ['blanks only', '   ', false],
    ['only dots', '...', false],
    ['only underscores', '___', false],
    ['ё alone is outside а–я', 'ё', false],
  ])('%s', (_, text, ok) => {
    expect(isPlausibleDomain(text)).toBe(ok);
  });

  it.each([' ', '\t', '\n', '\u00a0', '/', '\\', ':', '?', '#', '@'])('refuses %j inside a name', (ch) => {
    expect(isPlausibleDomain(`bank${ch}example.ru`)).toBe(false);
  });
});

describe('exclusions', () => {
  it('stores a typed name trimmed and lower-cased; the same name in any case is already listed', async () => {
    const { stores, prefs, persistStores } = setUp();
    expect(prefs.addExclusion('  Bank.Example.RU ').refusal).toBeNull();
    expect(stores.exclusions.domains).toEqual(['bank.example.ru']);
    expect(persistStores).toHaveBeenCalledTimes(1);
    expect(prefs.addExclusion('BANK.EXAMPLE.RU')).toEqual({ refusal: ALREADY_LISTED });
    expect(prefs.addExclusion('bank example.ru')).toEqual({ refusal: NOT_A_DOMAIN });
    expect(stores.exclusions.domains).toEqual(['bank.example.ru']);
    expect(persistStores).toHaveBeenCalledTimes(1);
    expect(NOT_A_DOMAIN).toBe('Не похоже на домен. Введи что-то вроде sberbank.ru или intranet.local');
  });

  it('"Добавить пресет" twice leaves the 33 preset names and the user\'s own, sorted, each once', async () => {
    const { stores, prefs } = setUp(['zeta.example', 'gosuslugi.ru', 'a.example']);
    await prefs.addRuPreset();
    await prefs.addRuPreset();
    const list = stores.exclusions.domains;
    expect(list).toHaveLength(35);
    expect(new Set(list).size).toBe(35);
    expect([...list].sort(codeUnitOrder)).toEqual(list);
    expect(list).toEqual(expect.arrayContaining([...RU_SERVICES_PRESET, 'zeta.example', 'a.example']));
    expect(list[0]).toBe('a.example');
  });

  it('removes one name or all of them and saves each time', async () => {
    const { stores, prefs, persistStores } = setUp(['a.ru', 'b.ru', 'c.ru', 'b.ru']);
    await prefs.removeExclusion('b.ru');
    expect(stores.exclusions.domains).toEqual(['a.ru', 'c.ru', 'b.ru']);
    await prefs.clearExclusions();
    expect(stores.exclusions.domains).toEqual([]);
    expect(persistStores).toHaveBeenCalledTimes(2);
  });

  it('a save that fails is not reported and the change stays', async () => {
    const { stores, prefs } = setUp([], () => Promise.reject(new Error('disk full')));
    const added = prefs.addExclusion('a.ru');
    expect(added.refusal).toBeNull();
    if (added.refusal === null) await added.saved;
    await prefs.toggleAllowLan();
    prefs.choosePreset('quad9');
    await Promise.resolve();
    expect([stores.exclusions.domains, stores.settings.allowLan, stores.dnsSettings.preset]).toEqual([['a.ru'], false, 'quad9']);
  });
});

describe('preset, theme and switches', () => {
  it('each change lands in its store and is saved', async () => {
    const { stores, prefs, persistStores } = setUp();
    prefs.choosePreset('adguard');
    prefs.setTheme('system');
    await prefs.toggleAutoConnect();
    await prefs.toggleAllowLan();
    await prefs.toggleAllowLan();
    expect(stores.dnsSettings.preset).toBe('adguard');
    expect(stores.theme.setChoice).toHaveBeenCalledWith('system');
    expect([stores.settings.autoConnect, stores.settings.allowLan]).toEqual([true, true]);
    expect(persistStores).toHaveBeenCalledTimes(5);
  });
});
