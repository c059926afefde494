import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { daysWord, formatLongDate } from '$lib/state';
import SubscriptionBanner from './SubscriptionBanner.svelte';

afterEach(cleanup);

const props = (subscription: { status: string; expiresAt?: string; daysLeft: number }, onrenew = vi.fn(async () => true)) => ({
  subscription,
  formatLongDate,
  daysWord,
  onrenew,
});

describe('subscription banner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ status: 'expired', expiresAt: '2025-03-05', daysLeft: 0 }, 'Подписка закончилась 5 марта 2025 г.', 'Оплатить', false],
    [{ status: 'expired', daysLeft: 0 }, 'Подписка закончилась', 'Оплатить', false],
    [{ status: 'expired', expiresAt: 'not a date', daysLeft: 0 }, 'Подписка закончилась', 'Оплатить', false],
    [{ status: 'expiring', daysLeft: 1, expiresAt: '2025-03-05' }, 'Подписка заканчивается через 1 день', 'Продлить', true],
    [{ status: 'expiring', daysLeft: 3 }, 'Подписка заканчивается через 3 дня', 'Продлить', true],
    [{ status: 'expiring', daysLeft: 11 }, 'Подписка заканчивается через 11 дней', 'Продлить', true],
  ])('%o → %s', (sub, title, action, closable) => {
    render(SubscriptionBanner, props(sub));
    const box = screen.getByRole('status');
    expect(box.querySelector('p')!.textContent).toBe(title);
    expect(screen.getByRole('button', { name: action })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Скрыть' }) !== null).toBe(closable);
  });

  it.each(['active', 'none', 'unknown'])('is not shown for %s', (status) => {
    render(SubscriptionBanner, props({ status, daysLeft: 3 }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('an expiring banner closed by the user is back when the screen is shown again', async () => {
    const first = render(SubscriptionBanner, props({ status: 'expiring', daysLeft: 5 }));
    await fireEvent.click(screen.getByRole('button', { name: 'Скрыть' }));
    expect(screen.queryByRole('status')).toBeNull();
    first.unmount();
    render(SubscriptionBanner, props({ status: 'expiring', daysLeft: 5 }));
    expect(screen.getByRole('status')).toBeTruthy();
  });

  it('confirms a copied code for 4 seconds, and says nothing when the copy failed', async () => {
    const onrenew = vi.fn(async () => true);
    render(SubscriptionBanner, props({ status: 'expired', daysLeft: 0 }, onrenew));
    await fireEvent.click(screen.getByRole('button', { name: 'Оплатить' }));
    await vi.advanceTimersByTimeAsync(0);
    const confirmation = 'Код скопирован — вставьте его в кабинете для входа.';
    expect(screen.getByText(confirmation)).toBeTruthy();
    await vi.advanceTimersByTimeAsync(3999);
    expect(screen.queryByText(confirmation)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByText(confirmation)).toBeNull();
    cleanup();

    render(SubscriptionBanner, props({ status: 'expired', daysLeft: 0 }, vi.fn(async () => false)));
    await fireEvent.click(screen.getByRole('button', { name: 'Оплатить' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByText(confirmation)).toBeNull();
  });
});
