import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, daysWord, formatLongDate, onboarding } from '$lib/state';
import { maskCode, subscriptionCard } from '../components/account/view';
import AccountScreen from './AccountScreen.svelte';

const ME = 'dev-me';

function signedIn(code: string | null) {
  Object.assign(onboarding, {
    complete: true,
    bootstrapUserId: 'user-1',
    bootstrapEmail: null,
    bootstrapDeviceId: code ? ME : null,
    bootstrapInviteCode: code,
    notice: null,
  });
}

function show(overrides: Partial<{ signOut: () => Promise<void>; openRenewal: () => Promise<boolean> }> = {}) {
  const refreshAccount = vi.fn(async () => undefined);
  const signOut = overrides.signOut ?? vi.fn(async () => undefined);
  const openRenewal = overrides.openRenewal ?? vi.fn(async () => true);
  const copied: string[] = [];
  render(AccountScreen, { refreshAccount, signOut, openRenewal, clipboard: async (t: string) => void copied.push(t) });
  return { refreshAccount, signOut, openRenewal, copied };
}

const sections = () => Array.from(document.querySelectorAll('[data-section]'), (el) => (el as HTMLElement).dataset.section);
const codeText = () => screen.getByTestId('invite-code').textContent;

beforeEach(() => {
  account.reset();
  signedIn('ABCD-EF12-XYZ');
});
afterEach(cleanup);

describe('maskCode', () => {
  it.each([
    ['ABCDEF123456', 'ABC••••••456'],
    ['ABCDEF', '••••••'],
    ['ABC', '•••'],
    ['ABCDEFG', 'ABC•EFG'],
    ['', ''],
  ])('%j → %s', (code, masked) => {
    expect(maskCode(code)).toBe(masked);
  });
});

describe('subscription card', () => {
  const fmt = (d: string | undefined) => (d ? formatLongDate(d) : '');
  it.each([
    [{ status: 'active', expiresAt: '2026-03-05', daysLeft: 81, plan: 'year' }, 'neutral', 'Активна до 5 марта 2026 г.', 'Осталось 81 день · тариф «Год»', 'Продлить', false],
    [{ status: 'active', expiresAt: '2026-03-05', daysLeft: 22, plan: 'month' }, 'neutral', 'Активна до 5 марта 2026 г.', 'Осталось 22 дня · тариф «Месяц»', 'Продлить', false],
    [{ status: 'active', expiresAt: '2026-03-05', daysLeft: 11, plan: 'trial' }, 'neutral', 'Активна до 5 марта 2026 г.', 'Осталось 11 дней', 'Продлить', false],
    [{ status: 'expiring', daysLeft: 3 }, 'amber', 'Заканчивается через 3 дня', 'Продлите заранее, чтобы подключение не выключилось', 'Продлить', true],
    [{ status: 'expired', expiresAt: '2025-03-05', daysLeft: 0 }, 'rose', 'Закончилась 5 марта 2025 г.', 'Оплата вернёт доступ на этом и остальных устройствах', 'Оплатить', true],
    [{ status: 'expired', daysLeft: 0 }, 'rose', 'Подписка закончилась', 'Оплата вернёт доступ на этом и остальных устройствах', 'Оплатить', true],
    [{ status: 'none', daysLeft: 0 }, 'neutral', 'Бессрочный доступ', 'Код выдан без срока — платить не нужно', 'Продлить', false],
    [{ status: 'unknown', daysLeft: 0 }, 'neutral', 'Срок действия и продление', 'Не удалось узнать срок — откройте кабинет', 'Продлить', false],
  ])('%j', (sub, tone, title, line, action, primary) => {
    expect(subscriptionCard(sub, fmt, daysWord)).toEqual({ tone, title, line, action, primary });
  });
});

describe('account page', () => {
  it('checks the account on opening', () => {
    const { refreshAccount } = show();
    expect(refreshAccount).toHaveBeenCalledTimes(1);
  });

  it('masks a 12-character code as three characters, six dots, three characters; shows and copies it whole', async () => {
    signedIn('ABCDEF123456');
    const { copied } = show();
    expect(codeText()).toBe('ABC••••••456');
    await fireEvent.click(screen.getByRole('button', { name: 'показать' }));
    expect(codeText()).toBe('ABCDEF123456');
    await fireEvent.click(screen.getByRole('button', { name: 'скрыть' }));
    expect(codeText()).toBe('ABC••••••456');
    await fireEvent.click(screen.getByRole('button', { name: 'копировать' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'скопировано' })).toBeTruthy());
    expect(copied).toEqual(['ABCDEF123456']);
  });

  it('the copy confirmation goes after 1.5 s; a refused clipboard is only logged', async () => {
    vi.useFakeTimers();
    try {
      const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      render(AccountScreen, {
        refreshAccount: async () => undefined,
        signOut: async () => undefined,
        openRenewal: async () => false,
        clipboard: async () => {
          throw new Error('denied');
        },
      });
      await fireEvent.click(screen.getByRole('button', { name: 'копировать' }));
      await vi.advanceTimersByTimeAsync(0);
      expect(screen.getByRole('button', { name: 'копировать' })).toBeTruthy();
      expect(error).toHaveBeenCalledWith('clipboard:', expect.any(Error));
      cleanup();
      show();
      await fireEvent.click(screen.getByRole('button', { name: 'копировать' }));
      await vi.advanceTimersByTimeAsync(1499);
      expect(screen.getByRole('button', { name: 'скопировано' })).toBeTruthy();
      await vi.advanceTimersByTimeAsync(1);
      expect(screen.getByRole('button', { name: 'копировать' })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('without a code shows only the state, "Профиль добавлен вручную", and the sign-out', () => {
    signedIn(null);
    show();
    expect(sections()).toEqual(['state', 'sign-out']);
    expect(screen.getByText('Профиль добавлен вручную')).toBeTruthy();
    expect(screen.getByText('Профиль импортирован без кода — данные подписки недоступны')).toBeTruthy();
    expect(screen.queryByText('устройств')).toBeNull();
  });

  it.each([
    ['no answer yet', { devices: null, stale: false, checkedAt: null }, 'Проверяю доступ…', 'Запрашиваю данные…', false],
    ['this device active', { devices: [{ device_id: ME, status: 'active' }], stale: false, checkedAt: Date.UTC(2026, 0, 1, 9, 5) }, 'Доступ активен', /^Проверено в \d\d:\d\d$/, true],
    ['stale', { devices: [{ device_id: ME, status: 'revoked' }], stale: true, checkedAt: 1 }, 'Нет связи с сервисом', 'Показаны последние известные данные', false],
  ])('state card: %s', (_l, state, title, line, active) => {
    Object.assign(account, state);
    show();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.getByTestId('access-icon').dataset.active).toBe(String(active));
  });

  it('an unknown subscription status shows "Срок действия и продление" with an outlined "Продлить"', async () => {
    account.subscription = { status: 'unknown', daysLeft: 0 };
    const { openRenewal } = show();
    expect(screen.getByText('Срок действия и продление')).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Продлить' });
    expect(button.dataset.style).toBe('outlined');
    await fireEvent.click(button);
    expect(openRenewal).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.getByText('Код скопирован — вставьте его в кабинете для входа.')).toBeTruthy());
  });

  it('an expired subscription offers "Оплатить" as the primary action and says the code is kept', () => {
    account.subscription = { status: 'expired', daysLeft: 0, expiresAt: '2025-03-05' };
    show();
    expect(screen.getByRole('button', { name: 'Оплатить' }).dataset.style).toBe('primary');
    expect(screen.getByText(/Подключение выключено, но код доступа сохранён/)).toBeTruthy();
    expect(document.querySelector('[data-tone]')?.getAttribute('data-tone')).toBe('rose');
  });

  it('the devices head counts active devices only; a revoked one is not listed', () => {
    account.devices = [
      { device_id: ME, name: 'Мой ноутбук', status: 'active', registered_at: '2025-03-05T10:00:00Z' },
      { device_id: 'd2', name: '', status: 'active', registered_at: 'not a date' },
      { device_id: 'd3', name: 'Старый', status: 'revoked', registered_at: '2024-01-01T00:00:00Z' },
    ];
    show();
    expect(screen.getByText('Устройства · 2')).toBeTruthy();
    const rows = screen.getAllByTestId('device').map((r) => r.textContent?.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['Мой ноутбук это устройство Подключено 05.03.2025', 'd2 Подключено —']);
    expect(screen.getByTestId('active-count').textContent).toBe('2');
  });

  it.each([
    [null, 'Загружаю список устройств…'],
    [[], 'Список пуст.'],
  ])('devices %j: %s', (devices, text) => {
    account.devices = devices;
    show();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('sign-out asks first; "Отмена" closes the question, "Выйти" runs the sign-out', async () => {
    let finish!: () => void;
    const signOut = vi.fn(() => new Promise<void>((r) => (finish = r)));
    show({ signOut });
    await fireEvent.click(screen.getByText('Выйти из аккаунта'));
    expect(screen.getByText('Выйти из аккаунта на этом устройстве?')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(screen.queryByText('Выйти из аккаунта на этом устройстве?')).toBeNull();
    await fireEvent.click(screen.getByText('Выйти из аккаунта'));
    await fireEvent.click(screen.getByRole('button', { name: 'Выйти' }));
    expect(signOut).toHaveBeenCalledTimes(1);
    expect((screen.getByRole('button', { name: 'Выхожу…' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Отмена' }) as HTMLButtonElement).disabled).toBe(true);
    finish();
    await waitFor(() => expect(screen.queryByText('Выйти из аккаунта на этом устройстве?')).toBeNull());
  });

  it('the refresh button reads "обновляю…" and is disabled while a check runs', () => {
    account.loading = true;
    show();
    expect((screen.getByRole('button', { name: 'обновляю…' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
