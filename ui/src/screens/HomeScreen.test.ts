import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, connection, daysWord, formatLongDate, navigation, profiles, settings, zeroStats } from '$lib/state';
import type { Profile } from '$lib/state';
import { failover } from '$lib/connection/failover-state.svelte';
import type { ReturnSeen } from '$lib/connection/return-check';
import HomeScreen from './HomeScreen.svelte';

const nl: Profile = {
  id: 'p1',
  name: 'Нидерланды · Амстердам',
  locationId: 'nl-ams',
  country: 'NL',
  city: 'Амстердам',
  address: '203.0.113.5:443',
  transport: 'VLESS+Reality',
  rawConfig: 'vless://u@203.0.113.5:443',
  kind: 'vless',
};

function show() {
  const toggleConnection = vi.fn(async () => undefined);
  const forceStopAndRetry = vi.fn(async () => undefined);
  render(HomeScreen, { toggleConnection, forceStopAndRetry, openRenewal: async () => false, formatLongDate, daysWord });
  return { toggleConnection, forceStopAndRetry };
}

beforeEach(() => {
  connection.state = 'disconnected';
  connection.errorMessage = null;
  connection.stats = zeroStats();
  profiles.active = null;
  navigation.currentPage = 'home';
  account.reset();
});
afterEach(cleanup);

describe('home screen', () => {
  it.each([
    ['error', 'ядро остановилось: exit status 1', true],
    ['error', '', false],
    ['error', null, false],
    ['disconnected', 'left over', false],
    ['connected', 'left over', false],
  ] as const)('error panel in %s with message %j: %s', (state, message, shown) => {
    connection.state = state;
    connection.errorMessage = message;
    show();
    expect(screen.queryByText('Не удалось подключиться') !== null).toBe(shown);
    if (shown) expect(screen.getByText(message!)).toBeTruthy();
  });

  it('the error panel goes as soon as the state changes', () => {
    connection.state = 'error';
    connection.errorMessage = 'boom';
    show();
    expect(screen.getByTestId('error-panel')).toBeTruthy();
    connection.state = 'connecting';
    flushSync();
    expect(screen.queryByTestId('error-panel')).toBeNull();
  });

  it('the retry button reads busy and is disabled while the forced stop runs', async () => {
    connection.state = 'error';
    connection.errorMessage = 'boom';
    let release: () => void = () => undefined;
    const forceStopAndRetry = vi.fn(() => new Promise<void>((r) => (release = r)));
    render(HomeScreen, { toggleConnection: vi.fn(), forceStopAndRetry, openRenewal: async () => false, formatLongDate, daysWord });
    await fireEvent.click(screen.getByRole('button', { name: 'Остановить подключение и попробовать снова' }));
    const busy = screen.getByRole('button', { name: 'Останавливаю…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await fireEvent.click(busy);
    expect(forceStopAndRetry).toHaveBeenCalledTimes(1);
    release();
    await vi.waitFor(() => screen.getByRole('button', { name: 'Остановить подключение и попробовать снова' }));
  });

  it('shows the figures of the store, dimmed unless connected', () => {
    connection.stats = { ...zeroStats(), uploadBps: 1023, downloadBps: 1048576, sessionSeconds: 360000 };
    show();
    const figures = screen.getByTestId('figures');
    const value = (label: string) => figures.querySelector(`[data-figure="${label}"]`)!.textContent;
    expect([value('Upload'), value('Download'), value('Пинг'), value('Session')]).toEqual([
      '1023 B/s',
      '1.00 MB/s',
      '—',
      '100:00:00',
    ]);
    expect(figures.dataset.live).toBe('false');
    expect(figures.querySelector('[data-figure="Upload"]')!.classList.contains('text-surface-500')).toBe(true);
    connection.state = 'connected';
    connection.stats = { ...connection.stats, pingMs: 42 };
    flushSync();
    expect(figures.dataset.live).toBe('true');
    expect(figures.querySelector('[data-figure="Upload"]')!.classList.contains('text-surface-100')).toBe(true);
    expect(value('Пинг')).toBe('42 мс');
  });

  it('the location card names the active profile and opens the locations page', async () => {
    profiles.active = nl;
    show();
    const card = screen.getByTestId('location-card');
    expect(card.textContent).toContain('Нидерланды');
    expect(card.textContent).toContain('Основной');
    expect(card.textContent).toContain('Амстердам');
    expect(card.textContent).toContain('203.0.113.5:443');
    expect(card.querySelector('[title="VLESS+Reality"]')!.textContent!.trim()).toBe('Reality');
    await fireEvent.click(card);
    expect(navigation.currentPage).toBe('servers');
  });

  it('without an active profile the card offers the list', async () => {
    show();
    await fireEvent.click(screen.getByRole('button', { name: 'Локация не выбрана — открыть список' }));
    expect(navigation.currentPage).toBe('servers');
  });

  it('the main button runs the toggle, the support button opens support', async () => {
    const { toggleConnection } = show();
    await fireEvent.click(screen.getByRole('button', { name: 'Подключиться (сейчас: Отключён)' }));
    expect(toggleConnection).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Поддержка' }));
    expect(navigation.currentPage).toBe('support');
  });

  it.each(['connecting', 'reconnecting'] as const)('while %s the main button stays pressable and reaches the toggle', async (state) => {
    connection.state = state;
    const { toggleConnection } = show();
    const button = screen.getByRole('button', { name: /^Остановить (подключение|переподключение) \(сейчас: / }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    await fireEvent.click(button);
    expect(toggleConnection).toHaveBeenCalledTimes(1);
  });

  it('the subscription banner follows the account store', () => {
    account.subscription = { status: 'expiring', daysLeft: 2 };
    show();
    expect(screen.getByRole('status').textContent).toContain('Подписка заканчивается через 2 дня');
  });
});

describe('after a move to a location that works', () => {
  const de: Profile = { ...nl, id: 'p2', name: 'Германия · Франкфурт', locationId: 'de-fra', country: 'DE', city: 'Франкфурт', kind: 'amneziawg' };

  beforeEach(() => {
    failover.forgetMove();
    profiles.imported = [nl, de];
  });
  afterEach(() => {
    failover.forgetMove();
    profiles.imported = [];
  });

  function moved(seen: ReturnSeen) {
    connection.state = 'connected';
    profiles.active = de;
    failover.chosen = nl;
    failover.notice = 'Переключено на Франкфурт (AmneziaWG): Амстердам — не отвечает';
    failover.tell(seen);
    const returnToChosen = vi.fn(async () => undefined);
    render(HomeScreen, { toggleConnection: async () => undefined, forceStopAndRetry: async () => undefined, returnToChosen, openRenewal: async () => false, formatLongDate, daysWord });
    return returnToChosen;
  }
  const line = () => screen.queryByTestId('return-line')?.textContent ?? null;
  const button = () => screen.queryByTestId('return-button')?.textContent?.trim() ?? null;

  it.each<[string, ReturnSeen, string | null, string | null]>([
    ['not tested yet', { kind: 'unknown' }, 'Ваша локация Амстердам пока недоступна — предложим вернуться, когда она заработает.', null],
    ['still blocked', { kind: 'unreachable', seen: 'сервер не отвечает' }, 'Ваша локация Амстердам пока недоступна — предложим вернуться, когда она заработает.', null],
    ['working again', { kind: 'reachable', ms: 40 }, 'Ваша локация Амстердам снова доступна — вернуться?', 'Вернуться'],
    ['not testable', { kind: 'untestable' }, null, 'Вернуться: Амстердам'],
  ])('tells where the user is and why; their own location %s', (_name, seen, expectedLine, expectedButton) => {
    moved(seen);
    expect(screen.getByTestId('moved-text').textContent).toBe('Переключено на Франкфурт (AmneziaWG): Амстердам — не отвечает');
    expect(line()).toBe(expectedLine);
    expect(button()).toBe(expectedButton);
  });

  it('the offer takes the user back; put away with the notice, it comes back only with news of their location', async () => {
    const returnToChosen = moved({ kind: 'unreachable', seen: 'сервер не отвечает' });
    await fireEvent.click(screen.getByText('Понятно'));
    expect(screen.queryByTestId('moved-notice')).toBeNull();
    failover.tell({ kind: 'unreachable', seen: 'сервер отклоняет соединения' });
    flushSync();
    expect(screen.queryByTestId('moved-notice')).toBeNull();
    failover.tell({ kind: 'reachable', ms: 40 });
    flushSync();
    expect(screen.queryByTestId('moved-text')).toBeNull();
    expect(line()).toBe('Ваша локация Амстердам снова доступна — вернуться?');
    await fireEvent.click(screen.getByTestId('return-button'));
    expect(returnToChosen).toHaveBeenCalledOnce();
    await fireEvent.click(screen.getByText('Понятно'));
    expect(screen.queryByTestId('moved-notice')).toBeNull();
  });

  it('no offer while the tunnel carries nothing: the state speaks first', () => {
    moved({ kind: 'reachable', ms: 40 });
    connection.state = 'reconnecting';
    flushSync();
    expect(line()).toBeNull();
    expect(button()).toBeNull();
  });

  it('the error panel takes the notice\'s place: the failure is what the user must see', () => {
    connection.state = 'error';
    connection.errorMessage = 'Ни одна локация не отвечает';
    failover.notice = 'Переключено на Франкфурт (AmneziaWG): Амстердам — не отвечает';
    show();
    expect(screen.getByTestId('error-panel')).toBeTruthy();
    expect(screen.queryByTestId('moved-notice')).toBeNull();
  });
});

describe('the internet blocked without the tunnel', () => {
  afterEach(() => {
    settings.lockdown = false;
  });

  it.each([
    [true, 'disconnected', true],
    [true, 'error', true],
    [true, 'reconnecting', false],
    [true, 'connected', false],
    [false, 'disconnected', false],
    [false, 'error', false],
  ] as const)('lockdown %s, %s: the notice shown %s', (lockdown, state, shown) => {
    settings.lockdown = lockdown;
    connection.state = state;
    connection.errorMessage = state === 'error' ? 'boom' : null;
    show();
    const notice = screen.queryByTestId('internet-blocked');
    expect(notice !== null).toBe(shown);
    // It says how to lift it, naming the setting as the settings page does.
    if (notice) expect(notice.textContent).toContain('«Блокировать интернет без VPN» в настройках');
  });
});
