// The locations page against the development backend on loopback: its statuses, its withheld
// locations and the real account flows; only the host's TCP probe is answered in the page.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { admin, useDevBackend } from '$lib/api/testing/devBackend';
import { createAccountFlows, type AccountStores } from '$lib/account/lifecycle';
import type { TcpProbe } from '$lib/host';
import { QUICK_LOCATIONS, isQuickLocationId, quickLocationProfiles, serverEndpointOf } from '$lib/links';
import type { LocationsDeps } from '$lib/locations';
import { account, connection, navigation, onboarding, profiles } from '$lib/state';
import type { Profile } from '$lib/state/profile';
import LocationsScreen from './LocationsScreen.svelte';

const CODE = 'VEYRA-DEMO-2026';
const backend = useDevBackend();
afterEach(cleanup);

/** Signs the stores in with the demo code, as activation would have left them. */
beforeEach(async () => {
  const answer = await backend.api.bootstrapDevice(CODE, 'Linux (2026-12-15)');
  Object.assign(onboarding, { complete: true, bootstrapInviteCode: CODE, bootstrapDeviceId: answer.deviceId, notice: null });
  profiles.imported = answer.profiles;
  profiles.active = answer.profiles[0];
  profiles.missingLocations = 0;
  connection.state = 'disconnected';
});

const DELAYS: Record<string, number> = { 'nl-ams-1.vpn.example.net': 41, 'de-fra-1.vpn.example.net': 57, 'de-fra.quick.example.net': 73 };

function pageDeps(over: Partial<LocationsDeps> = {}) {
  const api = backend.api;
  const log: string[] = [];
  const flows = createAccountFlows({
    backend: api,
    stores: { onboarding, account, profiles, connection, navigation } as unknown as AccountStores,
    doConnect: async () => void log.push('connect'),
    doDisconnect: async () => void log.push('disconnect'),
    persistStores: async () => undefined,
    isQuickLocation: (p) => isQuickLocationId(p.id),
    now: () => Date.now(),
  });
  const probed: string[] = [];
  const deps: LocationsDeps = {
    fetchLocationStatus: api.fetchLocationStatus,
    probeTcp: async (host: string): Promise<TcpProbe> => {
      probed.push(host);
      return host in DELAYS ? { ok: true, ms: DELAYS[host], error: '' } : { ok: false, ms: 0, error: 'timeout' };
    },
    serverEndpointOf,
    switchLocation: async (p: Profile) => void (profiles.active = p),
    refreshProfiles: () => flows.refreshProfiles(),
    signOut: () => flows.signOut(),
    profiles,
    quickProfiles: quickLocationProfiles(),
    ...over,
  };
  return { deps, probed, log };
}

const group = (key: string) => document.querySelector(`[data-testid="location-group"][data-key="${key}"]`) as HTMLElement;
const titles = () => [...document.querySelectorAll('[data-testid="group-title"]')].map((e) => e.textContent);

describe('locations page', { timeout: 30_000 }, () => {
  it('shows the groups with their health as the backend sees it and the delays once every probe has ended', async () => {
    await admin(backend, 'locations', {
      locations: [
        { id: 'nl-ams', status: 'up', vantage: 'ru-edge' },
        { id: 'de-fra', status: 'down', vantage: 'ru-edge' },
        { id: 'fi-hel', status: 'unknown' },
        { id: 'tr-ist', status: 'down', vantage: 'control-plane' },
      ],
    });
    const { deps, probed } = pageDeps();
    render(LocationsScreen, { deps });

    expect(titles()).toEqual(['Нидерланды', 'Германия', 'Финляндия', 'Турция', 'США']);
    await vi.waitFor(() => expect(within(group('nl-ams')).queryByTestId('group-delay')?.textContent).toBe('41 мс'));
    // Each location is probed once, through its VLESS profile although it also has an AmneziaWG one.
    expect(probed.slice(0, 5)).toEqual(['nl-ams-1.vpn.example.net', 'de-fra-1.vpn.example.net', 'fi-hel-1.vpn.example.net', 'tr-ist-1.vpn.example.net', 'us-nyc-1.vpn.example.net']);
    expect(probed.slice(5)).toEqual(QUICK_LOCATIONS.map((q) => serverEndpointOf(q.profile)!.host));

    const status = (key: string) => within(group(key)).getByTestId('group-status');
    expect([status('nl-ams').textContent?.trim(), status('nl-ams').title]).toEqual(['работает', 'работает · проверено из России']);
    expect(status('fi-hel').textContent?.trim()).toBe('нет данных');
    expect(status('us-nyc').textContent?.trim()).toBe('нет данных');
    expect(within(group('de-fra')).getByTestId('down-warning').textContent?.trim()).toBe(
      'не отвечает · проверено из России. Выберите другую локацию — эта сейчас не пропускает трафик.',
    );
    expect(within(group('tr-ist')).getByTestId('down-warning').textContent).toContain('не отвечает · проверено из Европы.');
    expect(within(group('nl-ams')).queryByTestId('down-warning')).toBeNull();
    expect(within(group('fi-hel')).queryByTestId('group-delay')).toBeNull();

    const quick = document.querySelector('[data-profile-id="quick:de-fra-hy2"]') as HTMLElement;
    expect(quick.textContent).toContain('73 мс');
    expect(quick.textContent).toContain('≈4 Мбит/с');
    expect(within(quick).queryByTestId('unencrypted')).toBeNull();
    const plain = document.querySelector('[data-profile-id="quick:nl-ams-ws"]') as HTMLElement;
    expect(within(plain).getByTestId('unencrypted').textContent?.trim()).toBe('канал без шифрования');

    // The two profiles of Amsterdam: the active one marked, each with its role and kind.
    const cards = within(group('nl-ams')).getAllByTestId('profile-card');
    expect(cards.map((c) => c.dataset.active)).toEqual(['true', 'false']);
    expect(within(cards[0]).getByTestId('active').textContent?.trim()).toBe('Активно');
    expect(cards[1].textContent).toContain('Устойчивый');
    expect(cards[1].textContent).toContain('AmneziaWG');
  });

  it('a status request that fails leaves every location without data and warns of none', async () => {
    await admin(backend, 'override', { path: '/api/v1/locations', status: 500, body: { error: 'boom' } });
    const { deps, probed } = pageDeps();
    render(LocationsScreen, { deps });
    await vi.waitFor(() => expect(probed).toHaveLength(10));
    const states = [...document.querySelectorAll('[data-testid="group-status"]')].map((e) => e.textContent?.trim());
    expect(new Set(states)).toEqual(new Set(['нет данных']));
    expect(document.querySelector('[data-testid="down-warning"]')).toBeNull();
  });

  it('refreshing when the backend withheld two locations counts what came and tells the shortfall', async () => {
    await admin(backend, `accounts/${CODE}/withhold`, { locations: ['tr-ist', 'us-nyc'] });
    const { deps, probed } = pageDeps();
    render(LocationsScreen, { deps });
    await vi.waitFor(() => expect(probed).toHaveLength(10));
    const button = screen.getByRole('button', { name: 'Обновить' }) as HTMLButtonElement;
    expect(button.title).toBe('Загрузить актуальный список локаций');

    await fireEvent.click(button);
    expect(screen.getByRole('button', { name: 'Обновление…' }).hasAttribute('disabled')).toBe(true);
    await vi.waitFor(() =>
      expect(screen.getByTestId('refresh-outcome').textContent?.trim()).toBe(
        'Доступно локаций: 3. Ещё 2 сейчас не отвечает — попробуйте обновить позже.',
      ),
    );
    expect(titles()).toEqual(['Нидерланды', 'Германия', 'Финляндия']);
    // The new list is measured again.
    await vi.waitFor(() => expect(probed).toHaveLength(10 + 3 + 5));

    await admin(backend, `accounts/${CODE}/withhold`, { locations: [] });
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    await vi.waitFor(() => expect(screen.getByTestId('refresh-outcome').textContent?.trim()).toBe('Список обновлён — доступно локаций: 5'));
  });

  it('a refresh the backend refuses shows its message and keeps the list', async () => {
    await admin(backend, `accounts/${CODE}/lapse`);
    const { deps } = pageDeps();
    render(LocationsScreen, { deps });
    const before = profiles.imported.map((p) => p.id);
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    await vi.waitFor(() => expect(screen.getByTestId('refresh-outcome').textContent?.trim()).toBe('Bootstrap error: subscription_expired (HTTP 403)'));
    expect(profiles.imported.map((p) => p.id)).toEqual(before);
  });

  it('pressing a row shows the switching badge until the switch ends; the active row does nothing', async () => {
    let finish!: () => void;
    const switchLocation = vi.fn(async (p: Profile) => {
      await new Promise<void>((r) => (finish = r));
      profiles.active = p;
    });
    const { deps } = pageDeps({ switchLocation });
    render(LocationsScreen, { deps });

    const activeCard = within(group('nl-ams')).getAllByTestId('profile-card')[0];
    await fireEvent.click(within(activeCard).getByRole('button'));
    expect(switchLocation).not.toHaveBeenCalled();

    const row = document.querySelector('[data-profile-id="quick:us-lax-ws"]') as HTMLElement;
    await fireEvent.click(within(row).getByRole('button'));
    expect(within(row).getByTestId('switching').textContent?.trim()).toBe('Переключение…');
    expect(within(row).getByRole('button').hasAttribute('disabled')).toBe(true);
    finish();
    await vi.waitFor(() => expect(within(row).getByTestId('active').textContent?.trim()).toBe('Активно'));
    expect(within(row).queryByTestId('switching')).toBeNull();
    expect(activeCard.dataset.active).toBe('false');
  });

  it('without an invite code there is no refresh; the amber bar signs out to the sign-in screen', async () => {
    onboarding.bootstrapInviteCode = null;
    profiles.imported = [];
    const { deps } = pageDeps();
    render(LocationsScreen, { deps });
    expect(screen.queryByRole('button', { name: 'Обновить' })).toBeNull();
    expect(screen.getByTestId('no-locations').textContent).toContain('Локации пока не загружены');
    expect(screen.getByTestId('legacy-bar').textContent).toContain(
      'Этот компьютер подключён старым способом, без кода доступа — новые локации сюда не приходят.',
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Войти по коду' }));
    await vi.waitFor(() => expect(onboarding.complete).toBe(false));
    expect(onboarding.notice).toBe('Вы вышли из аккаунта. Войдите по коду, чтобы продолжить.');
  });
});
