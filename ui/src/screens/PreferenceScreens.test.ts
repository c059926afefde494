import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderConfigJson } from '$lib/config';
import { RU_SERVICES_PRESET } from '$lib/preferences';
import type { KeyValueStore } from '$lib/host';
import { LOCAL_STORAGE_KEY, connection, dnsSettings, exclusions, forgetStateStore, navigation, profiles, settings, storage, theme } from '$lib/state';
import { MemoryStore } from '$lib/state/testing/memory-store';
import DnsScreen from './DnsScreen.svelte';
import ExclusionsScreen from './ExclusionsScreen.svelte';
import SettingsScreen from './SettingsScreen.svelte';

const PROFILE = {
  id: 'p-nl',
  name: 'Нидерланды · Амстердам',
  locationId: 'nl-ams',
  country: 'NL',
  city: 'Амстердам',
  address: '203.0.113.5:443',
  transport: 'VLESS+Reality',
  rawConfig: 'vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@203.0.113.5:443?type=tcp&security=reality&pbk=abc&sni=example.org&fp=chrome#nl',
  kind: 'vless' as const,
};

const saved = () => JSON.parse(localStorage.getItem(LOCAL_STORAGE_KEY) ?? 'null');
const config = () => JSON.parse(renderConfigJson());
const reminder = () => screen.queryByTestId('reconnect-reminder')?.textContent?.trim() ?? null;

beforeEach(() => {
  localStorage.clear();
  connection.state = 'disconnected';
  dnsSettings.preset = 'cloudflare';
  exclusions.domains = [];
  settings.autoConnect = false;
  settings.allowLan = true;
  settings.failover = true;
  theme.setChoice('dark');
  profiles.active = { ...PROFILE };
  navigation.currentPage = 'home';
});
afterEach(cleanup);

describe('DNS page', () => {
  it('marks the chosen preset; a choice while connected reminds to reconnect and reaches the next configuration', async () => {
    connection.state = 'connected';
    render(DnsScreen);
    const card = (id: string) => document.querySelector(`[data-preset="${id}"]`) as HTMLElement;
    expect(card('cloudflare').textContent).toContain('Активный');
    expect(reminder()).toBe('Сейчас активно: переподключись, чтобы применить.');
    const before = config();

    await fireEvent.click(card('quad9'));
    expect(card('quad9').getAttribute('aria-pressed')).toBe('true');
    expect(within(card('quad9')).getByText('Активный')).toBeTruthy();
    expect(card('cloudflare').textContent).not.toContain('Активный');
    expect(within(card('quad9')).getByText('malware')).toBeTruthy();
    // The running tunnel is left alone; the next configuration text carries the new resolver.
    expect(connection.state).toBe('connected');
    expect(before.dns.servers[0].server).toBe('1.1.1.1');
    expect(config().dns.servers[0].server).toBe('9.9.9.9');
    await vi.waitFor(() => expect(saved()?.dnsPreset).toBe('quad9'));
  });

  it('shows no reminder while not connected', () => {
    connection.state = 'reconnecting';
    render(DnsScreen);
    expect(reminder()).toBeNull();
  });
});

describe('exclusions page', () => {
  const field = () => screen.getByLabelText('Домен') as HTMLInputElement;
  const addButton = () => screen.getByRole('button', { name: 'Добавить' }) as HTMLButtonElement;
  const entries = () => [...document.querySelectorAll('[data-testid="exclusion-list"] li')].map((li) => li.textContent?.trim());

  it('adds a typed name trimmed and lower-cased with Enter, refuses duplicates and non-domains, and empties on success', async () => {
    render(ExclusionsScreen);
    expect(screen.getByTestId('empty-list').textContent).toContain('Список пустой');
    expect(addButton().disabled).toBe(true);
    expect(field().placeholder).toBe('sberbank.ru / intranet.local / *.gosuslugi.ru');

    await fireEvent.input(field(), { target: { value: '  Bank.Example.RU ' } });
    expect(addButton().disabled).toBe(false);
    await fireEvent.submit(field().form!);
    await vi.waitFor(() => expect(field().value).toBe(''));
    expect(entries()).toEqual(['bank.example.ru']);
    expect(screen.getByTestId('list-head').textContent).toBe('В списке · 1');

    for (const [typed, error] of [
      ['BANK.example.ru', 'Уже в списке'],
      ['bank.example.ru/login', 'Не похоже на домен. Введи что-то вроде sberbank.ru или intranet.local'],
    ]) {
      await fireEvent.input(field(), { target: { value: typed } });
      await fireEvent.click(addButton());
      await vi.waitFor(() => expect(screen.getByTestId('field-error').textContent).toBe(error));
      expect(field().value).toBe(typed);
    }
    expect(entries()).toEqual(['bank.example.ru']);
    await vi.waitFor(() => expect(saved()?.exclusionDomains).toEqual(['bank.example.ru']));
  });

  it('"Добавить пресет" twice: the preset and the user\'s own, sorted, once each; the error is cleared', async () => {
    exclusions.domains = ['zz.example', 'gosuslugi.ru'];
    render(ExclusionsScreen);
    expect(screen.getByTestId('preset-text').textContent).toContain('Госуслуги, Сбер, Тинькофф, Ozon, ВБ, Яндекс, ВК и ещё 25 — одной кнопкой.');
    await fireEvent.input(field(), { target: { value: 'a b' } });
    await fireEvent.click(addButton());
    await vi.waitFor(() => expect(screen.queryByTestId('field-error')).toBeTruthy());

    const preset = screen.getByRole('button', { name: 'Добавить пресет' });
    await fireEvent.click(preset);
    await fireEvent.click(preset);
    await vi.waitFor(() => expect(screen.getByTestId('list-head').textContent).toBe('В списке · 34'));
    expect(entries()).toEqual([...RU_SERVICES_PRESET, 'zz.example'].sort());
    expect(screen.queryByTestId('field-error')).toBeNull();
  });

  it('removes one entry, clears all at once, and reminds while connected that the next connect takes the list', async () => {
    exclusions.domains = ['a.example', 'b.example', 'c.example'];
    connection.state = 'connected';
    render(ExclusionsScreen);
    expect(reminder()).toBe(
      'Изменения в списке применяются на следующий Connect. Сейчас активен старый список — переподключись, чтобы применить.',
    );
    const remove = screen.getAllByRole('button', { name: 'Удалить из списка' });
    await fireEvent.click(remove[1]);
    await vi.waitFor(() => expect(entries()).toEqual(['a.example', 'c.example']));
    expect(config().route.rules.at(-1)).toEqual({ domain_suffix: ['a.example', 'c.example'], outbound: 'direct' });

    await fireEvent.click(screen.getByRole('button', { name: 'Очистить все' }));
    await vi.waitFor(() => expect(screen.queryByTestId('empty-list')).toBeTruthy());
    expect(reminder()).toBeNull();
    expect(config().route.rules.some((r: { domain_suffix?: unknown }) => r.domain_suffix)).toBe(false);
    await vi.waitFor(() => expect(saved()?.exclusionDomains).toEqual([]));
  });

  describe('a name typed and entered while the previous one is still being saved', () => {
    const original = { ...storage };
    // The shell's store, each save held until the test lets it land.
    let store: MemoryStore;
    let held: (() => void)[];
    const landSaves = async () => {
      const landing = store.saves + held.length;
      for (const landed of held.splice(0)) landed();
      await vi.waitFor(() => expect(store.saves).toBe(landing));
    };
    beforeEach(() => {
      forgetStateStore();
      store = new MemoryStore();
      held = [];
      const save = store.save.bind(store);
      store.save = () => new Promise<void>((landed) => held.push(landed)).then(save);
      storage.insideShell = () => true;
      storage.openStore = async () => store as unknown as KeyValueStore;
    });
    afterEach(() => {
      Object.assign(storage, original);
      forgetStateStore();
    });

    it.each([
      ['after the second name is typed', 'typed'],
      ['after the second Enter', 'entered'],
    ] as const)('is listed and saved when the first save lands %s', async (_, landsAfter) => {
      render(ExclusionsScreen);
      await fireEvent.input(field(), { target: { value: 'bank.example.ru' } });
      await fireEvent.submit(field().form!);
      await vi.waitFor(() => expect(held).toHaveLength(1));
      await fireEvent.input(field(), { target: { value: 'gosuslugi.example.ru' } });
      if (landsAfter === 'typed') await landSaves();
      await fireEvent.submit(field().form!);
      await landSaves();

      await vi.waitFor(() => expect(entries()).toEqual(['bank.example.ru', 'gosuslugi.example.ru']));
      expect(field().value).toBe('');
      // One save for each name, the later one holding both.
      await vi.waitFor(async () => {
        await landSaves();
        expect(store.saves).toBe(2);
      });
      expect((store.data.get('state') as { exclusionDomains?: string[] }).exclusionDomains).toEqual([
        'bank.example.ru',
        'gosuslugi.example.ru',
      ]);
    });
  });

  it('a list restored with the same name twice shows both and removes one', async () => {
    exclusions.domains = ['dup.example', 'dup.example'];
    render(ExclusionsScreen);
    expect(entries()).toEqual(['dup.example', 'dup.example']);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Удалить из списка' })[0]);
    await vi.waitFor(() => expect(entries()).toEqual(['dup.example']));
  });
});

describe('settings page', () => {
  it('a theme button applies the choice at once and saves it', async () => {
    render(SettingsScreen);
    await fireEvent.click(screen.getByRole('button', { name: 'Светлая' }));
    expect(theme.choice).toBe('light');
    expect(document.documentElement.classList.contains('light')).toBe(true);
    expect(screen.getByRole('button', { name: 'Светлая' }).getAttribute('aria-pressed')).toBe('true');
    await vi.waitFor(() => expect(saved()?.theme).toBe('light'));
    await fireEvent.click(screen.getByRole('button', { name: 'Тёмная' }));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('the switches start as a new installation has them, flip, save and reach the configuration', async () => {
    render(SettingsScreen);
    const auto = screen.getByRole('switch', { name: /Автоподключение при запуске/ });
    const lan = screen.getByRole('switch', { name: /Доступ к локальной сети/ });
    const move = screen.getByRole('switch', { name: /Переходить на рабочую локацию, если текущая недоступна/ });
    const checked = () => [auto, lan, move].map((s) => s.getAttribute('aria-checked'));
    expect(checked()).toEqual(['false', 'true', 'true']);
    expect(config().inbounds[0].route_exclude_address).toContain('192.168.0.0/16');

    await fireEvent.click(auto);
    await fireEvent.click(lan);
    await fireEvent.click(move);
    expect(checked()).toEqual(['true', 'false', 'false']);
    await vi.waitFor(() => expect(saved()?.settings).toEqual({ autoConnect: true, allowLan: false, failover: false }));
    expect(config().inbounds[0].route_exclude_address).toEqual(['203.0.113.5/32']);
  });

  it('the account row opens the account page; the about section names version, core and site', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    render(SettingsScreen);
    const about = screen.getByTestId('about');
    expect(about.textContent).toContain('v1.8.0');
    // In preview mode the simulated core answers.
    await vi.waitFor(() => expect(screen.getByTestId('core-version').textContent).toBe('sing-box 1.13.19'));
    expect(about.textContent).toContain('Сервис не ведёт журналов: хранятся коды доступа и профили, содержимое трафика — нет.');
    await fireEvent.click(within(about).getByRole('button', { name: /veyra\.example\.com/ }));
    expect(open).toHaveBeenCalledWith('https://veyra.example.com', '_blank', 'noopener,noreferrer');

    await fireEvent.click(screen.getByRole('button', { name: /Код доступа и устройства/ }));
    expect(navigation.currentPage).toBe('account');
  });

  describe('the core version inside the window', () => {
    let answer: () => Promise<unknown>;
    let asked: string[];
    beforeEach(() => {
      asked = [];
      (window as { __veyra?: unknown }).__veyra = {
        invoke: (name: string) => {
          asked.push(name);
          return name === 'get_core_version' ? answer() : Promise.reject(new Error(`unexpected command ${name}`));
        },
      };
    });
    afterEach(() => {
      delete (window as { __veyra?: unknown }).__veyra;
    });

    it('names the version the host reads from the core it ships, without the word "version"', async () => {
      let release: (line: string) => void = () => undefined;
      answer = () => new Promise((r) => (release = r));
      render(SettingsScreen);
      const shown = screen.getByTestId('core-version');
      expect(shown.textContent).toBe('sing-box (версия неизвестна)');
      release('sing-box version 1.13.19');
      await vi.waitFor(() => expect(shown.textContent).toBe('sing-box 1.13.19'));
      expect(asked).toEqual(['get_core_version']);
    });

    it('says the version is unknown when the core cannot be run', async () => {
      answer = () => Promise.reject('failed to run sing-box version: No such file or directory');
      render(SettingsScreen);
      await vi.waitFor(() => expect(asked).toEqual(['get_core_version']));
      await new Promise((r) => setTimeout(r, 0));
      expect(screen.getByTestId('core-version').textContent).toBe('sing-box (версия неизвестна)');
    });
  });
});
