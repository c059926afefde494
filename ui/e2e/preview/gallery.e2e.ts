import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { ARTIFACTS, type Browser, openBrowser, signedInState } from './browser';

const url = inject('previewUrl');
let b: Browser;

beforeAll(async () => {
  b = await openBrowser();
  await b.page.goto(url);
});
afterAll(async () => {
  await b?.close();
});

// State, label, and the main button's accessible name in it.
const STATES = [
  ['disconnected', 'Отключён', 'Подключиться (сейчас: Отключён)'],
  ['connecting', 'Подключение…', 'Остановить подключение (сейчас: Подключение…)'],
  ['connected', 'Защищено', 'Отключиться (сейчас: Защищено)'],
  ['reconnecting', 'Переподключение…', 'Остановить переподключение (сейчас: Переподключение…)'],
  ['disconnecting', 'Отключение…', 'Отключение…'],
  ['error', 'Ошибка', 'Повторить подключение (сейчас: Ошибка)'],
] as const;

const LIVE = JSON.stringify({ uploadBps: 734003, downloadBps: 5347738, sessionSeconds: 3725, pingMs: 48, tunnelHealthy: true });

async function show(theme: 'dark' | 'light', query: Record<string, string>) {
  // Without a code no account check runs, so nothing overwrites the states set from the query.
  const { bootstrapInviteCode: _code, ...state } = signedInState(theme);
  await b.page.evaluate((s) => localStorage.setItem('korrin-state-v1', JSON.stringify(s)), state);
  await b.page.goto(`${url}e2e/preview/gallery.html?${new URLSearchParams(query)}`);
  await b.page.waitForSelector('body[data-ready="1"]');
}

describe('home screen in every state', () => {
  for (const theme of ['dark', 'light'] as const) {
    it.each(STATES)(`${theme}: %s reads "%s", the button is named "%s"`, async (state, label, name) => {
      await show(theme, { state, message: 'ядро остановилось: open /dev/net/tun: permission denied', stats: LIVE });
      expect(await b.page.getByTestId('state-label').textContent()).toBe(label);
      expect(await b.page.getByTestId('error-panel').count()).toBe(state === 'error' ? 1 : 0);
      const disabled = await b.page.getByRole('button', { name, exact: true }).isDisabled();
      // A start being verified and a reconnection can be stopped; only a stop under way cannot.
      expect(disabled).toBe(state === 'disconnecting');
      // Let the ring and colour transitions settle before the picture is taken.
      await b.page.waitForTimeout(800);
      await b.page.screenshot({ path: `${ARTIFACTS}/home-${state}-${theme}.png` });
    });
  }

  it.each([
    ['expired', { status: 'expired', expiresAt: '2025-03-05', daysLeft: 0 }, 'Подписка закончилась 5 марта 2025 г.'],
    ['expiring', { status: 'expiring', daysLeft: 3 }, 'Подписка заканчивается через 3 дня'],
  ])('the %s subscription banner', async (name, subscription, title) => {
    await show('dark', { state: 'disconnected', subscription: JSON.stringify(subscription) });
    expect(await b.page.getByRole('status').textContent()).toContain(title);
    await b.page.screenshot({ path: `${ARTIFACTS}/home-banner-${name}-dark.png` });
  });

  it('logs no errors to the console', () => {
    expect(b.errors).toEqual([]);
  });
});
