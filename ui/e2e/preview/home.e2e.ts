import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import { ARTIFACTS, type Browser, openBrowser, openWithState, signedInState, adminPost, startBackendOnFallback } from './browser';

const url = inject('previewUrl');
let b: Browser;
let backend: DevBackend;

beforeAll(async () => {
  // A signed-in client checks its account at start: the backend knows the stored code and device.
  backend = await startBackendOnFallback();
  const state = signedInState();
  await admin('/__admin/accounts', { code: state.bootstrapInviteCode });
  await admin(`/__admin/accounts/${state.bootstrapInviteCode}/add-device`, { device_id: state.bootstrapDeviceId, name: 'Ноутбук' });
  b = await openBrowser();
});
afterAll(async () => {
  await b?.close();
  await backend?.close();
});

const admin = (path: string, body: unknown) => adminPost(backend, path, body);

const label = () => b.page.getByTestId('state-label');
const figure = (name: string) => b.page.locator(`[data-figure="${name}"]`);
const shot = (name: string) => b.page.screenshot({ path: `${ARTIFACTS}/${name}.png` });

describe('home screen in preview mode', () => {
  it('a signed-in state in local storage opens the home screen', async () => {
    await openWithState(b.page, url, signedInState());
    await label().waitFor();
    expect(await label().textContent()).toBe('Отключён');
    expect(await b.page.getByRole('navigation', { name: 'Разделы' }).isVisible()).toBe(true);
    expect(await b.page.getByTestId('location-card').textContent()).toContain('Нидерланды');
    await b.page.getByText('Активен · устройств: 1').waitFor();
    expect(backend.state.unknown).toEqual([]);
    await shot('home-disconnected-dark');
  });

  // The figures strip is drawn with a fixed height so that the ticking clock stays inside it;
  // the height must be what its cells would take by themselves, or a figure is cut off.
  it('the figures strip is as tall as its content', async () => {
    const heights = await b.page.evaluate(() => {
      const strip = document.querySelector<HTMLElement>('[data-testid=figures]')!;
      const fixed = strip.getBoundingClientRect().height;
      strip.style.contain = 'none';
      strip.style.height = 'auto';
      const natural = strip.getBoundingClientRect().height;
      strip.style.contain = '';
      strip.style.height = '';
      return { fixed, natural };
    });
    expect(heights.natural).toBe(heights.fixed);
  });

  it('connect shows connecting, then protected with moving figures; disconnect returns to off', async () => {
    const button = b.page.locator('button[data-state]');
    expect(await button.getAttribute('aria-label')).toBe('Подключиться (сейчас: Отключён)');
    await button.click();
    await b.page.getByText('Подключение…').waitFor();
    // The start can be stopped while it is being verified.
    expect(await button.isDisabled()).toBe(false);
    expect(await button.getAttribute('title')).toBe('Остановить подключение');
    await shot('home-connecting-dark');

    await label().getByText('Защищено').waitFor({ timeout: 5000 });
    expect(await button.getAttribute('aria-label')).toBe('Отключиться (сейчас: Защищено)');
    expect(await b.page.getByTestId('connection-announcer').textContent()).toBe('Защищено. Туннель активен');
    await b.page.waitForFunction(() => document.querySelector('[data-figure="Session"]')?.textContent !== '00:00:00', null, {
      timeout: 5000,
    });
    const firstUpload = await figure('Upload').textContent();
    expect(firstUpload).toMatch(/KB\/s$/);
    expect(await figure('Пинг').textContent()).toMatch(/^\d+ мс$/);
    await b.page.waitForFunction(
      (before) => document.querySelector('[data-figure="Upload"]')?.textContent !== before,
      firstUpload,
      { timeout: 5000 },
    );
    await shot('home-connected-dark');

    await button.click();
    await b.page.getByText('Отключение…').waitFor();
    await shot('home-disconnecting-dark');
    await b.page.getByText('Отключён').waitFor({ timeout: 5000 });
    expect(await figure('Session').textContent()).toBe('00:00:00');
  });

  it('the theme switch flips the root class, and light is drawn with the inverted scale', async () => {
    const rootClass = () => b.page.evaluate(() => document.documentElement.className);
    const background = () => b.page.evaluate(() => getComputedStyle(document.querySelector('aside')!).backgroundColor);
    expect(await rootClass()).toContain('dark');
    const darkBg = await background();
    await b.page.getByTestId('theme-switch').click();
    expect(await rootClass()).toContain('light');
    expect(await rootClass()).not.toContain('dark');
    expect(await b.page.getByTestId('theme-switch').textContent()).toContain('Светлая тема');
    expect(await background()).not.toBe(darkBg);
    await shot('home-disconnected-light');
    await b.page.getByTestId('theme-switch').click();
    expect(await rootClass()).toContain('dark');
  });

  it('logs no errors to the console', () => {
    expect(b.errors).toEqual([]);
  });
});
