import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { account, navigation, onboarding, theme } from '$lib/state';
import { type AccountView, accountSubtitle, accountTitle } from './account-line';
import Sidebar from './Sidebar.svelte';

const me = 'dev-me';
const base: AccountView = { email: null, inviteCode: 'CODE42', deviceId: me, devices: null, stale: false };
const active = (id: string) => ({ device_id: id, status: 'active' });

describe('account line', () => {
  it.each<[string, Partial<AccountView>, string]>([
    ['own device active among three', { devices: [active(me), active('b'), { device_id: 'c', status: 'revoked' }] }, 'Активен · устройств: 2'],
    ['own device active, stale data', { devices: [active(me)], stale: true }, 'Активен · устройств: 1'],
    ['own device revoked, stale', { devices: [{ device_id: me, status: 'revoked' }], stale: true }, 'Нет связи с сервисом'],
    ['not loaded yet', { devices: null }, 'Проверяю доступ…'],
    ['own device missing', { devices: [active('other')] }, 'Проверяю доступ…'],
    ['no invite code', { inviteCode: null, devices: [active(me)] }, 'Профиль добавлен вручную'],
  ])('%s', (_l, over, subtitle) => {
    expect(accountSubtitle({ ...base, ...over })).toBe(subtitle);
  });

  it.each([
    ['me@example.org', 'me@example.org'],
    [null, 'Мой аккаунт'],
    ['', 'Мой аккаунт'],
  ])('title for e-mail %j', (email, title) => {
    expect(accountTitle({ ...base, email })).toBe(title);
  });
});

describe('sidebar', () => {
  beforeEach(() => {
    navigation.currentPage = 'home';
    onboarding.bootstrapInviteCode = 'CODE42';
    onboarding.bootstrapDeviceId = me;
    onboarding.bootstrapEmail = null;
    account.reset();
    theme.setChoice('dark');
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('lists the pages in order and marks the current one', async () => {
    render(Sidebar);
    const nav = screen.getByRole('navigation', { name: 'Разделы' });
    const labels = [...nav.querySelectorAll('button')].map((b) => b.textContent!.trim());
    expect(labels).toEqual(['Главная', 'Локации', 'DNS', 'Исключения', 'Настройки', 'Поддержка']);
    await fireEvent.click(screen.getByRole('button', { name: 'Исключения' }));
    expect(navigation.currentPage).toBe('exclusions');
    expect(nav.querySelector('[aria-current=page]')!.textContent!.trim()).toBe('Исключения');
    await fireEvent.click(screen.getByRole('button', { name: /^Аккаунт:/ }));
    expect(navigation.currentPage).toBe('account');
    expect(nav.querySelector('[aria-current=page]')).toBeNull();
    expect(screen.getByRole('button', { name: /^Аккаунт:/ }).getAttribute('aria-current')).toBe('page');
  });

  it('shows the version and the account state', () => {
    account.devices = [{ device_id: me, name: 'x', status: 'active', registered_at: '' }];
    onboarding.bootstrapEmail = 'me@example.org';
    render(Sidebar);
    expect(screen.getByText('v 1.8.0')).toBeTruthy();
    expect(screen.getByText('me@example.org')).toBeTruthy();
    expect(screen.getByTestId('account-subtitle').textContent).toBe('Активен · устройств: 1');
  });

  it.each([
    ['dark', false, 'Тёмная тема', 'light'],
    ['light', false, 'Светлая тема', 'dark'],
    ['system', true, 'Тёмная тема', 'light'],
    ['system', false, 'Светлая тема', 'dark'],
  ] as const)('from %s (system dark %s) it reads %s and switches to %s', async (choice, systemDark, label, next) => {
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: systemDark && q.includes('dark'), media: q }));
    theme.setChoice(choice);
    render(Sidebar);
    const button = screen.getByTestId('theme-switch');
    expect(button.textContent).toContain(label);
    await fireEvent.click(button);
    flushSync();
    expect(theme.choice).toBe(next);
    expect(document.documentElement.classList.contains(next)).toBe(true);
    expect(document.documentElement.classList.contains(next === 'dark' ? 'light' : 'dark')).toBe(false);
  });
});
