import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { ARTIFACTS, type Browser, openBrowser, openWithState } from './browser';

const url = inject('previewUrl');
let b: Browser;

beforeAll(async () => {
  b = await openBrowser();
});
afterAll(async () => {
  await b?.close();
});

describe('sign-in screen in preview mode', () => {
  it.each(['dark', 'light'] as const)('is shown to a signed-out user in the %s theme', async (theme) => {
    await openWithState(b.page, url, { version: 1, onboardingComplete: false, profiles: [], activeProfileId: null, theme });
    await b.page.getByRole('heading', { name: 'Добро пожаловать в Veyra' }).waitFor();
    expect(await b.page.evaluate(() => document.documentElement.className)).toContain(theme);
    expect(await b.page.getByRole('navigation').count()).toBe(0);
    const field = b.page.getByLabel('Код доступа');
    await field.fill('abc de');
    expect(await b.page.getByText('Минимум 6 символов (5/12)').isVisible()).toBe(true);
    expect(await b.page.getByRole('button', { name: 'Продолжить' }).isDisabled()).toBe(true);
    await b.page.screenshot({ path: `${ARTIFACTS}/signin-${theme}.png` });
  });

  it('logs no errors to the console', () => {
    expect(b.errors).toEqual([]);
  });
});
