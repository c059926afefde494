// Every page and state a user meets, in both themes, audited with axe-core's WCAG 2.1 A/AA
// rules and walked with the Tab key: any serious or critical finding, a control Tab never
// reaches, or a focus that cannot be seen fails the view. The preview build against the
// development backend, as a user reaches each state; the states preview mode never reaches by
// itself come from the gallery entry.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import type { DevBackend } from '../../../tools/dev-backend/server.mjs';
import { type Browser, openBrowser, openWithState, signedInState, startBackendOnFallback } from '../preview/browser';
import { Ledger, audit, walk } from './audit';

const url = inject('previewUrl');
const THEMES = ['dark', 'light'] as const;
type Theme = (typeof THEMES)[number];

let b: Browser;
let backend: DevBackend;
const ledger = new Ledger();
const walks: { view: string; theme: Theme; unreached: string[]; unseen: string[] }[] = [];

beforeAll(async () => {
  backend = await startBackendOnFallback();
  b = await openBrowser();
});
afterAll(async () => {
  ledger.write();
  console.log(ledger.table());
  await b?.close();
  await backend?.close();
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const toggle = () => b.page.locator('button[data-state]');
const nav = (id: string) => b.page.locator(`nav button[data-page-id="${id}"]`);

/** Sets the theme on the root, as the theme switch does, and lets the colour transitions settle. */
async function setTheme(theme: Theme) {
  await b.page.evaluate((t) => {
    document.documentElement.classList.remove('dark', 'light');
    document.documentElement.classList.add(t);
  }, theme);
  await sleep(450);
}

/** Audits the page as it is now in both themes; with `keys`, walks it with Tab too. */
async function check(view: string, keys = false) {
  for (const theme of THEMES) {
    await setTheme(theme);
    ledger.add(view, theme, await audit(b.page));
    if (keys) {
      const { unreached, stops } = await walk(b.page);
      walks.push({ view, theme, unreached, unseen: stops.filter((s) => s.unseen).map((s) => `${s.what}: ${s.unseen}`) });
    }
  }
  await setTheme('dark');
}

/** What failed on this view, in a form that names each element. */
function failures(view: string) {
  const found = ledger.rows
    .filter((r) => r.view === view)
    .flatMap((r) => r.findings.flatMap((f) => f.nodes.map((n) => `${r.theme} ${f.rule}: ${n.target} — ${n.summary}`)));
  for (const w of walks.filter((w) => w.view === view)) {
    found.push(...w.unreached.map((u) => `${w.theme} Tab never reaches ${u}`));
    found.push(...w.unseen.map((u) => `${w.theme} focus not visible on ${u}`));
  }
  return found;
}

describe('every page in both themes meets WCAG 2.1 AA', () => {
  it('the document is in Russian', async () => {
    await openWithState(b.page, url, { version: 1, onboardingComplete: false, profiles: [], activeProfileId: null, theme: 'dark' });
    expect(await b.page.evaluate(() => document.documentElement.lang)).toBe('ru');
  });

  it('sign-in, with a wrong code, and the assistant', async () => {
    await b.page.getByLabel('Код доступа').waitFor();
    await check('sign-in', true);
    await b.page.getByLabel('Код доступа').fill('VEYRA-NOSUCH-1');
    await b.page.getByRole('button', { name: 'Продолжить' }).click();
    await b.page.getByRole('alert').waitFor();
    // The backend answers an unknown code with 404, which the browser logs.
    b.errors.splice(0, b.errors.length, ...b.errors.filter((e) => !e.includes('status of 404')));
    await check('sign-in, wrong code');
    await b.page.getByRole('button', { name: 'Помощь' }).click();
    await b.page.locator('[role="dialog"] textarea').waitFor();
    await check('sign-in, assistant', true);
    await b.page.getByRole('button', { name: 'Закрыть' }).click();
    expect(['sign-in', 'sign-in, wrong code', 'sign-in, assistant'].flatMap(failures)).toEqual([]);
  });

  it('home, disconnected and connected', async () => {
    await b.page.getByLabel('Код доступа').fill(backend.demoCode);
    await b.page.getByRole('button', { name: 'Продолжить' }).click();
    await b.page.getByTestId('state-label').getByText('Отключён').waitFor();
    await check('home, disconnected', true);
    await toggle().click();
    await b.page.getByTestId('state-label').getByText('Защищено').waitFor();
    await check('home, connected', true);
    expect(failures('home, disconnected').concat(failures('home, connected'))).toEqual([]);
  });

  it.each([
    ['locations', 'servers'],
    ['DNS', 'dns'],
    ['exclusions', 'exclusions'],
    ['settings', 'settings'],
    ['account', 'account'],
  ])('%s', async (view, id) => {
    if (id === 'account') await b.page.getByTestId('account-button').click();
    else await nav(id).click();
    await b.page.locator(`[data-page="${id}"]`).waitFor();
    if (id === 'servers') await b.page.locator('[data-testid="location-group"]').first().waitFor();
    if (id === 'exclusions') {
      await b.page.getByLabel('Домен').fill('intranet.local');
      await b.page.getByLabel('Домен').press('Enter');
      await b.page.getByTestId('list-head').getByText('В списке · 1').waitFor();
    }
    if (id === 'account') await b.page.getByText('Активна до').waitFor();
    await check(view, true);
    expect(failures(view)).toEqual([]);
  });

  it('support: chat with an answer, and diagnostics', async () => {
    await nav('support').click();
    const box = b.page.locator('[data-page="support"] textarea');
    await box.fill('Сколько стоит подписка?');
    await box.press('Enter');
    await b.page.getByText('Подписка на месяц — 299 ₽').waitFor({ timeout: 20_000 });
    await check('support, chat', true);
    await b.page.getByRole('tab', { name: 'Диагностика' }).click();
    await sleep(300);
    await check('support, diagnostics', true);
    expect(failures('support, chat').concat(failures('support, diagnostics'))).toEqual([]);
  });

  const MESSAGE = 'ядро остановилось: open /dev/net/tun: permission denied';
  it.each([
    ['reconnecting', { state: 'reconnecting' }, 'Переподключение…'],
    ['error', { state: 'error', message: MESSAGE }, 'Ошибка'],
    ['subscription expiring', { state: 'disconnected', subscription: JSON.stringify({ status: 'expiring', daysLeft: 3 }) }, 'Отключён'],
    ['subscription expired', { state: 'disconnected', subscription: JSON.stringify({ status: 'expired', expiresAt: '2025-03-05', daysLeft: 0 }) }, 'Отключён'],
  ])('home, %s (gallery)', async (view, query, label) => {
    const { bootstrapInviteCode: _code, ...saved } = signedInState('dark');
    await b.page.evaluate((s) => localStorage.setItem('korrin-state-v1', JSON.stringify(s)), saved);
    await b.page.goto(`${url}e2e/preview/gallery.html?${new URLSearchParams(query)}`);
    await b.page.waitForSelector('body[data-ready="1"]');
    await b.page.getByTestId('state-label').getByText(label).waitFor();
    await check(`home, ${view}`, view.startsWith('subscription'));
    expect(failures(`home, ${view}`)).toEqual([]);
  });

  it('logs no errors to the console', () => {
    expect(b.errors).toEqual([]);
  });
});
