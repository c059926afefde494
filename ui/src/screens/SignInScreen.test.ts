import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TooManyDevicesError } from '$lib/api';
import type { SignInDeps } from '$lib/account/signin';
import SignInScreen from './SignInScreen.svelte';

afterEach(cleanup);

function deps(bootstrap: SignInDeps['bootstrapDevice'], revoke: SignInDeps['revokeDevice'] = async () => undefined): SignInDeps {
  return {
    bootstrapDevice: bootstrap,
    revokeDevice: revoke,
    loadState: async () => ({ onboardingComplete: false, profiles: [], activeProfileId: null }),
    saveState: async () => undefined,
    persistStores: async () => undefined,
    stores: {
      profiles: { imported: [], active: null },
      onboarding: {
        complete: false,
        bootstrapUserId: null,
        bootstrapEmail: null,
        bootstrapDeviceId: null,
        bootstrapInviteCode: null,
        notice: null,
      },
    },
    siteDomain: 'site.example.com',
    platform: () => 'Linux',
    now: () => new Date('2026-01-01T00:00:00Z'),
    setTimeout: () => 0,
  };
}

const field = () => screen.getByLabelText('Код доступа') as HTMLInputElement;
const continueButton = () => screen.getByRole('button', { name: /Продолжить|Активация…/ }) as HTMLButtonElement;

describe('sign-in screen', () => {
  it.each([
    ['abcde', true, 'Минимум 6 символов (5/12)'],
    ['ab cd e', true, 'Минимум 6 символов (5/12)'],
    ['abcdef', false, null],
    ['x'.repeat(32), false, null],
    ['x'.repeat(33), true, null],
    ['', true, null],
  ])('code %j: button disabled %s, hint %j', async (code, disabled, hint) => {
    render(SignInScreen, { deps: deps(vi.fn()), notice: null });
    await fireEvent.input(field(), { target: { value: code } });
    expect(continueButton().disabled).toBe(disabled);
    expect(screen.queryByTestId('code-hint')?.textContent ?? null).toBe(hint);
  });

  it('shows a notice until it is cleared, and the welcome texts', () => {
    render(SignInScreen, { deps: deps(vi.fn()), notice: 'Вы вышли из аккаунта. Войдите по коду, чтобы продолжить.' });
    expect(screen.getByTestId('notice').textContent).toContain('Вы вышли из аккаунта.');
    expect(screen.getByRole('heading', { name: 'Добро пожаловать в Veyra' })).toBeTruthy();
  });

  it('Enter sends the normalised code; success locks the field', async () => {
    const bootstrap = vi.fn(async () => ({ userId: 'u', deviceId: 'd', profiles: [] }));
    render(SignInScreen, { deps: deps(bootstrap), notice: null });
    await fireEvent.input(field(), { target: { value: 'demo code 42' } });
    await fireEvent.submit(field().form!);
    await vi.waitFor(() => screen.getByText('Готово. Открываю приложение…'));
    expect(bootstrap).toHaveBeenCalledWith('DEMOCODE42', 'Linux (2026-01-01)');
    expect(field().disabled).toBe(true);
  });

  it('the device limit replaces the field with the list; revoking retries; back returns to the field', async () => {
    const devices = [
      { device_id: 'd1', name: 'Ноутбук', status: 'active', registered_at: '2025-05-06T07:08:09Z' },
      { device_id: 'd2', name: '', status: 'active', registered_at: '2025-06-07T00:00:00Z' },
    ];
    const bootstrap = vi
      .fn<SignInDeps['bootstrapDevice']>()
      .mockRejectedValueOnce(new TooManyDevicesError(devices, 2))
      .mockRejectedValueOnce(new TooManyDevicesError(devices, 2));
    const revoke = vi.fn(async () => undefined);
    render(SignInScreen, { deps: deps(bootstrap, revoke), notice: null });
    await fireEvent.input(field(), { target: { value: 'abcdefgh' } });
    await fireEvent.click(continueButton());
    await vi.waitFor(() => screen.getByTestId('device-limit'));
    expect(screen.getByText('Достигнут лимит устройств (2 из 2)')).toBeTruthy();
    expect(screen.getByText('Ноутбук')).toBeTruthy();
    expect(screen.getByText('d2')).toBeTruthy();
    expect(screen.getByText('2025-05-06')).toBeTruthy();
    expect(screen.queryByLabelText('Код доступа')).toBeNull();

    await fireEvent.click(screen.getAllByRole('button', { name: 'Отозвать' })[0]);
    await vi.waitFor(() => expect(bootstrap).toHaveBeenCalledTimes(2));
    expect(revoke).toHaveBeenCalledWith('ABCDEFGH', 'd1');
    await vi.waitFor(() => screen.getByTestId('device-limit'));

    await fireEvent.click(screen.getByRole('button', { name: '← Назад к коду' }));
    expect(field().value).toBe('abcdefgh');
  });

  it('the help button opens the assistant window, which closes again', async () => {
    render(SignInScreen, { deps: deps(vi.fn()), notice: null });
    await fireEvent.click(screen.getByRole('button', { name: 'Помощь' }));
    expect(screen.getByRole('dialog').textContent).toContain('Помощник Veyra');
    expect(screen.getByText('Отвечает без подключения к сервису')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
