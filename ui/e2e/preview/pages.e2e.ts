// The locations and preference pages in the browser against the development backend: signed in
// with the demo code, the backend's health and withheld locations, the choices kept over a
// reload, and a picture of each page in both themes.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import { ARTIFACTS, type Browser, openBrowser, openWithState, adminPost, startBackendOnFallback } from './browser';

const url = inject('previewUrl');
let b: Browser;
let backend: DevBackend;

beforeAll(async () => {
  // A build that names no backend asks this address.
  backend = await startBackendOnFallback();
  b = await openBrowser();
});
afterAll(async () => {
  await b?.close();
  await backend?.close();
});

const admin = (path: string, body: unknown) => adminPost(backend, path, body);

const nav = (label: string) => b.page.getByRole('navigation', { name: 'Разделы' }).getByRole('button', { name: label });
const page = (id: string) => b.page.locator(`[data-page="${id}"]`);
const titles = () => b.page.getByTestId('group-title').allTextContents();
/** A picture once transitions have settled. */
async function shot(name: string) {
  await b.page.waitForTimeout(400);
  await b.page.screenshot({ path: `${ARTIFACTS}/${name}.png`, fullPage: true });
}

const PAGES = [
  ['Локации', 'servers', 'locations'],
  ['DNS', 'dns', 'dns'],
  ['Исключения', 'exclusions', 'exclusions'],
  ['Настройки', 'settings', 'settings'],
] as const;

describe('locations and preference pages in the browser', () => {
  it('signs in, connects, and the locations page shows the backend\'s health', async () => {
    await admin('/__admin/locations', {
      locations: [
        { id: 'nl-ams', status: 'up', vantage: 'ru-edge' },
        { id: 'de-fra', status: 'up', vantage: 'control-plane' },
        { id: 'fi-hel', status: 'unknown' },
        { id: 'tr-ist', status: 'down', vantage: 'ru-edge' },
        { id: 'us-nyc', status: 'up', vantage: 'ru-edge' },
      ],
    });
    await openWithState(b.page, url, { version: 1, onboardingComplete: false, profiles: [], activeProfileId: null, theme: 'dark' });
    await b.page.getByLabel('Код доступа').fill(backend.demoCode);
    await b.page.getByRole('button', { name: 'Продолжить' }).click();
    await b.page.getByRole('button', { name: 'Подключиться (сейчас: Отключён)' }).click();
    await b.page.getByTestId('state-label').getByText('Защищено').waitFor();

    await nav('Локации').click();
    await page('servers').waitFor();
    expect(await titles()).toEqual(['Нидерланды', 'Германия', 'Финляндия', 'Турция', 'США']);
    await b.page.locator('[data-key="tr-ist"] [data-testid="down-warning"]').waitFor();
    expect(await b.page.locator('[data-key="tr-ist"] [data-testid="down-warning"]').textContent()).toContain(
      'не отвечает · проверено из России. Выберите другую локацию — эта сейчас не пропускает трафик.',
    );
    expect(await b.page.locator('[data-key="fi-hel"] [data-testid="group-status"]').textContent()).toContain('нет данных');
  });

  it('a refresh while two locations are withheld tells the shortfall', async () => {
    await admin(`/__admin/accounts/${backend.demoCode}/withhold`, { locations: ['fi-hel', 'us-nyc'] });
    await b.page.getByRole('button', { name: 'Обновить' }).click();
    await b.page.getByTestId('refresh-outcome').getByText('Доступно локаций: 3. Ещё 2 сейчас не отвечает — попробуйте обновить позже.').waitFor();
    expect(await titles()).toEqual(['Нидерланды', 'Германия', 'Турция']);
    await shot('locations-dark');
    await page('servers').locator('.overflow-y-auto').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await shot('locations-quick-dark');
    await admin(`/__admin/accounts/${backend.demoCode}/withhold`, { locations: [] });
  });

  it('choosing a quick location makes it the active one', async () => {
    await b.page.locator('[data-profile-id="quick:at-vie-tcp"] button').first().click();
    await b.page.locator('[data-profile-id="quick:at-vie-tcp"] [data-testid="active"]').waitFor();
    expect(await b.page.locator('[data-testid="profile-card"][data-active="true"]').count()).toBe(0);
    // Back to the Amsterdam profile for the pictures that follow.
    await b.page.locator('[data-key="nl-ams"] [data-testid="profile-card"] button').first().click();
    await b.page.locator('[data-key="nl-ams"] [data-testid="active"]').waitFor();
  });

  it('chooses a resolver and lists exclusions, with the reminders of a connected tunnel', async () => {
    await nav('DNS').click();
    await page('dns').locator('[data-preset="quad9"]').click();
    await page('dns').locator('[data-preset="quad9"]').getByText('Активный').waitFor();
    await b.page.getByTestId('reconnect-reminder').waitFor();
    await shot('dns-dark');

    await nav('Исключения').click();
    const field = b.page.getByLabel('Домен');
    await field.fill('  Intranet.Local ');
    await field.press('Enter');
    await b.page.getByTestId('list-head').getByText('В списке · 1').waitFor();
    await field.fill('intranet.local');
    await field.press('Enter');
    await b.page.getByTestId('field-error').getByText('Уже в списке').waitFor();
    await b.page.getByRole('button', { name: 'Добавить пресет' }).click();
    await b.page.getByTestId('list-head').getByText('В списке · 34').waitFor();
    await b.page.getByTestId('reconnect-reminder').waitFor();
    await shot('exclusions-dark');

    await nav('Настройки').click();
    await page('settings').getByRole('switch', { name: /Автоподключение при запуске/ }).click();
    await shot('settings-dark');
  });

  it('the light theme applies at once; every page is pictured in it', async () => {
    await page('settings').getByRole('button', { name: 'Светлая' }).click();
    expect(await b.page.evaluate(() => document.documentElement.className)).toContain('light');
    for (const [label, id, name] of PAGES) {
      await nav(label).click();
      await page(id).waitFor();
      await shot(`${name}-light`);
      if (id === 'servers') {
        await page(id).locator('.overflow-y-auto').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await shot('locations-quick-light');
      }
    }
  });

  it('after a reload the resolver, the list, the switches and the theme are as they were left', async () => {
    await b.page.reload();
    await nav('Настройки').click();
    expect(await page('settings').getByRole('switch', { name: /Автоподключение/ }).getAttribute('aria-checked')).toBe('true');
    expect(await page('settings').getByRole('switch', { name: /Доступ к локальной сети/ }).getAttribute('aria-checked')).toBe('true');
    expect(await page('settings').getByRole('button', { name: 'Светлая' }).getAttribute('aria-pressed')).toBe('true');
    await nav('DNS').click();
    expect(await page('dns').locator('[data-preset="quad9"]').getAttribute('aria-pressed')).toBe('true');
    await nav('Исключения').click();
    expect(await b.page.getByTestId('list-head').textContent()).toBe('В списке · 34');
    // The switch is on and a location is chosen, yet preview mode never connects by itself.
    await nav('Главная').click();
    expect(await b.page.getByTestId('state-label').textContent()).toBe('Отключён');
    expect(backend.state.unknown).toEqual([]);
  });

  it('logs no errors to the console', () => {
    expect(b.errors).toEqual([]);
  });
});
