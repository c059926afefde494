import { cleanup, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LOCAL_STORAGE_KEY, navigation, onboarding, profiles } from '$lib/state';
import App from './App.svelte';

const profile = {
  id: 'p1',
  name: 'NL',
  country: 'NL',
  city: 'Амстердам',
  address: '203.0.113.5:443',
  transport: 'VLESS+Reality',
  rawConfig: 'vless://u@203.0.113.5:443?security=reality',
  kind: 'vless',
};

function saved(state: Record<string, unknown>) {
  localStorage.setItem(LOCAL_STORAGE_KEY, JSON.stringify({ version: 1, theme: 'dark', profiles: [profile], activeProfileId: 'p1', ...state }));
}

beforeEach(() => {
  localStorage.clear();
  onboarding.hydrating = true;
  onboarding.complete = false;
  profiles.active = null;
  navigation.currentPage = 'home';
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('root', () => {
  it('shows only an empty surface until the saved state is read, then the main layout for a signed-in user', async () => {
    saved({ onboardingComplete: true });
    render(App);
    expect(screen.getByTestId('hydrating')).toBeTruthy();
    expect(screen.queryByText('Добро пожаловать в Veyra')).toBeNull();
    await vi.waitFor(() => screen.getByRole('navigation', { name: 'Разделы' }));
    expect(screen.queryByText('Добро пожаловать в Veyra')).toBeNull();
    expect(screen.getByText('Отключён')).toBeTruthy();
    expect(screen.getByTestId('location-card').textContent).toContain('Нидерланды');
  });

  it('a signed-out start shows the sign-in screen even with a stored profile, and no sidebar', async () => {
    saved({ onboardingComplete: false });
    render(App);
    await vi.waitFor(() => screen.getByText('Добро пожаловать в Veyra'));
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('an unreadable saved state still ends on the sign-in screen', async () => {
    localStorage.setItem(LOCAL_STORAGE_KEY, '{not json');
    render(App);
    await vi.waitFor(() => screen.getByText('Добро пожаловать в Veyra'));
  });

  it('the main area shows the chosen page; a sign-out returns to sign-in and resets the page', async () => {
    saved({ onboardingComplete: true });
    render(App);
    await vi.waitFor(() => screen.getByRole('navigation', { name: 'Разделы' }));
    for (const page of ['servers', 'dns', 'exclusions', 'settings'] as const) {
      navigation.currentPage = page;
      flushSync();
      expect(screen.getByRole('main').querySelector('[data-page]')?.getAttribute('data-page')).toBe(page);
    }
    onboarding.complete = false;
    flushSync();
    expect(screen.getByText('Добро пожаловать в Veyra')).toBeTruthy();
    expect(navigation.currentPage).toBe('home');
  });
});
