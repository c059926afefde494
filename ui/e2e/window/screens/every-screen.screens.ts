// Every page and state of the client, pictured in the real window in both themes — the real
// host, the stand-in core and the development backend, each state reached the way a user
// reaches it. Run by ./screens, not by ./test: pictures go to build/screens/ with an index.html.
import { mkdirSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { type Server, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, capture } from '../webdriver';
import { type DevBackend, TOGGLE, admin, ask, corePid, focus, labelIs, onPage, open, press, shows, signIn, startBackend } from '../scene';

const OUT = resolve(import.meta.dirname, '../../../../build/screens');
const THEMES = ['dark', 'light'] as const;
type Theme = (typeof THEMES)[number];
const RELEASE = resolve(import.meta.dirname, '../../../../build/dev/releases/veyra-1.9.0-linux-x86_64.tar.gz');

let backend: DevBackend;
let app: App;
const switches = mkdtempSync(join(tmpdir(), 'veyra-screens-core-'));
const switchFile = join(switches, 'switches.json');
const env = {
  VEYRA_FAKE_CORE_UPLOAD_RATE: '734003',
  VEYRA_FAKE_CORE_DOWNLOAD_RATE: '5347738',
  VEYRA_FAKE_CORE_SWITCH_FILE: switchFile,
};

/** One row of the index: a page and state, pictured in both themes. */
interface Shot {
  name: string;
  caption: string;
  /** What sticks out of the 780×620 window or needs scrolling, as the page measured it. */
  notes: string[];
}
const shots: Shot[] = [];

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const file = (name: string, theme: Theme) => join(OUT, `${name}-${theme}.png`);

/** Turns the theme the way a user does (the sidebar switch), or sets it on the root where no sidebar is shown. */
async function setTheme(theme: Theme): Promise<void> {
  await app.run((want: string) => {
    const root = document.documentElement.classList;
    if (root.contains(want)) return;
    const sidebarSwitch = document.querySelector<HTMLButtonElement>('[data-testid="theme-switch"]');
    if (sidebarSwitch) sidebarSwitch.click();
    else {
      root.remove('dark', 'light');
      root.add(want);
    }
  }, theme);
  await app.waitFor(new Function(`return document.documentElement.classList.contains(${JSON.stringify(theme)})`) as () => boolean);
  // The colour transitions settle.
  await sleep(400);
}

/** What does not fit: the document wider or taller than the window, and the areas that scroll. */
function misfits(): Promise<string[]> {
  return app.run<string[]>(() => {
    const notes: string[] = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > innerWidth || doc.scrollHeight > innerHeight) {
      notes.push(`the document is ${doc.scrollWidth}×${doc.scrollHeight}, the window ${innerWidth}×${innerHeight}`);
    }
    for (const el of document.querySelectorAll<HTMLElement>('body *')) {
      const style = getComputedStyle(el);
      if (!/(auto|scroll)/.test(style.overflowY) || el.scrollHeight <= el.clientHeight + 1) continue;
      const page = el.querySelector('[data-page]')?.getAttribute('data-page') ?? el.getAttribute('data-testid') ?? el.tagName.toLowerCase();
      notes.push(`${page} scrolls: ${el.scrollHeight} px in ${el.clientHeight}`);
    }
    return notes;
  });
}

/** Pictures the window as it is now, in the dark theme and then the light one, and back to dark. */
async function shoot(name: string, caption: string): Promise<void> {
  for (const theme of THEMES) {
    await setTheme(theme);
    await app.pictureAt(file(name, theme));
  }
  await setTheme('dark');
  await record(name, caption);
}

async function record(name: string, caption: string): Promise<void> {
  const notes = await misfits();
  for (const note of notes) console.log(`${name}: ${note}`);
  shots.push({ name, caption, notes });
}

/** Scrolls every scrolling area of the main layout to its end and pictures that. */
async function shootEnd(name: string, caption: string): Promise<void> {
  await app.run(() => {
    for (const el of document.querySelectorAll<HTMLElement>('body *')) {
      if (/(auto|scroll)/.test(getComputedStyle(el).overflowY)) el.scrollTop = el.scrollHeight;
    }
  });
  await shoot(name, caption);
  await app.run(() => {
    for (const el of document.querySelectorAll<HTMLElement>('body *')) el.scrollTop = 0;
  });
}

/** Pictures a state that has to be brought about afresh for each theme. */
async function shootEach(name: string, caption: string, pictureIn: (png: string) => Promise<void>): Promise<void> {
  for (const theme of THEMES) {
    await setTheme(theme);
    await pictureIn(file(name, theme));
  }
  await setTheme('dark');
  await record(name, caption);
}

/**
 * Pictures a state that lasts only while the host's answer is on its way: right after the frame
 * that shows it, the page is held busy, so the answer waits while the screen is captured.
 */
async function heldPicture(png: string, press: string, label: string): Promise<void> {
  const at = await app.geometry();
  for (let attempt = 0; attempt < 5; attempt++) {
    const held = app.runAsync<boolean>(
      (selector: string, want: string) =>
        new Promise((ok) => {
          (document.querySelector(selector) as HTMLElement).click();
          requestAnimationFrame(() =>
            setTimeout(() => {
              const showing = document.querySelector('[data-testid="state-label"]')?.textContent === want;
              const end = performance.now() + 2500;
              while (showing && performance.now() < end) {
                // the page is held
              }
              ok(showing);
            }, 0),
          );
        }),
      press,
      label,
    );
    await sleep(900);
    capture(at, png);
    if (await held) return;
    await restoreConnected();
  }
  throw new Error(`"${label}" did not stay long enough to be pictured`);
}

async function restoreConnected(): Promise<void> {
  await app.waitFor(() => ['Отключён', 'Защищено'].includes(document.querySelector('[data-testid="state-label"]')?.textContent ?? ''), 15_000);
  if ((await app.run<string>(`return document.querySelector('[data-testid="state-label"]').textContent`)) === 'Отключён') {
    await app.click(TOGGLE);
  }
  await app.waitFor(labelIs('Защищено'), 30_000);
}

/** Holds the core's controller port, so a connect waits for it. */
function holdControllerPort(): Promise<Server> {
  return new Promise((ok, fail) => {
    const server = createServer((s) => s.destroy());
    server.once('error', fail);
    server.listen(9090, '127.0.0.1', () => ok(server));
  });
}

async function restart(): Promise<void> {
  await app.closeWindow();
  await app.close({ keepDir: true });
  app = await App.start({ dir: app.dir, env });
}

const setSubscription = (status: string, days_left = 30) =>
  admin(backend, `/__admin/accounts/${backend.demoCode}/subscription`, { status, days_left, plan: 'year' });

beforeAll(async () => {
  rmSync(OUT, { recursive: true, force: true });
  mkdirSync(OUT, { recursive: true });
  backend = await startBackend();
  app = await App.start({ env });
});
afterAll(async () => {
  await app?.close();
  await backend?.close();
  rmSync(switches, { recursive: true, force: true });
  writeFileSync(join(OUT, 'index.html'), indexPage(shots));
});

describe('every screen', () => {
  it('sign-in', async () => {
    await app.waitFor(() => document.getElementById('invite-code') !== null);
    await shoot('signin-empty', 'Вход: пустое поле');
    await app.run(() => {
      const field = document.getElementById('invite-code') as HTMLInputElement;
      field.value = 'VEY';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await app.waitFor(() => document.querySelector('[data-testid="code-hint"]') !== null);
    await shoot('signin-short-code', 'Вход: код короче шести знаков');
    await app.submitCode('VEYRA-NOSUCH-1');
    await app.waitFor(shows('Такой код не найден'));
    await shoot('signin-wrong-code', 'Вход: код не найден');

    await press(app, 'Помощь');
    await app.waitFor(() => document.querySelector('[role="dialog"] textarea') !== null);
    await shoot('signin-assistant', 'Окно помощника');
    await ask(app, 'Куда ввести код доступа?', '[role="dialog"]');
    await app.waitFor(shows('Код доступа вводится на первом экране'), 20_000);
    await shoot('signin-assistant-answered', 'Окно помощника: ответ');
    await app.click('button[aria-label="Закрыть"]');

    await app.submitCode('VEYRA-FULL');
    await app.waitFor(shows('Достигнут лимит устройств'));
    await shoot('signin-device-limit', 'Вход: лимит устройств');
    await press(app, '← Назад к коду');
    // The demo account, with an e-mail address to show in the sidebar.
    await signIn(app, backend.demoCode);
  });

  it('home in every connection state', async () => {
    await shoot('home-disconnected', 'Главная: отключено');

    // The host waits up to three seconds for the controller's port before it starts the core.
    await shootEach('home-connecting', 'Главная: подключение', async (png) => {
      const port = await holdControllerPort();
      try {
        await app.click(TOGGLE);
        await app.waitFor(labelIs('Подключение…'));
        await app.pictureAt(png);
      } finally {
        port.close();
      }
      await app.waitFor(labelIs('Защищено'), 30_000);
      await app.click(TOGGLE);
      await app.waitFor(labelIs('Отключён'), 15_000);
    });
    await app.click(TOGGLE);
    await app.waitFor(labelIs('Защищено'), 30_000);
    await app.waitFor(() => document.querySelector('[data-figure="Пинг"]')?.textContent !== '—', 15_000);
    await sleep(1500);
    await shoot('home-connected', 'Главная: защищено, цифры идут');

    await shootEach('home-disconnecting', 'Главная: отключение', async (png) => {
      await heldPicture(png, TOGGLE, 'Отключение…');
      await restoreConnected();
    });

    writeFileSync(switchFile, JSON.stringify({ exit_after: 0, exit_lines: ['FATAL[0000] start service: open /dev/net/tun: permission denied'] }));
    process.kill(corePid(app), 'SIGKILL');
    await app.waitFor(labelIs('Переподключение…'), 10_000);
    await shoot('home-reconnecting', 'Главная: переподключение');
    // Four attempts, 2 + 4 + 8 + 15 seconds apart, each with a core that stops at once.
    await app.waitFor(labelIs('Ошибка'), 60_000);
    await shoot('home-error', 'Главная: ошибка после четырёх попыток');
    unlinkSync(switchFile);
    await press(app, 'Остановить подключение и попробовать снова');
    await app.waitFor(labelIs('Защищено'), 30_000);
  });

  it('locations, DNS, exclusions and settings', async () => {
    await admin(backend, '/__admin/locations/fi-hel', { status: 'down' });
    await admin(backend, '/__admin/locations/tr-ist', { status: 'unknown' });
    await open(app, 'Локации', 'servers');
    await app.waitFor(() => document.querySelectorAll('[data-testid="location-group"]').length === 5);
    // The delays are measured one location after another.
    await sleep(4000);
    await shoot('locations', 'Локации: статусы и задержки');
    await app.run(() => document.querySelector('[data-key="fi-hel"]')!.scrollIntoView({ block: 'start' }));
    await shoot('locations-statuses', 'Локации: не работает, нет данных');
    await shootEnd('locations-end', 'Локации: конец списка, быстрые точки');

    await open(app, 'DNS', 'dns');
    await shoot('dns', 'DNS');
    await app.click('[data-preset="google"]');
    await app.waitFor(() => document.querySelector('[data-testid="reconnect-reminder"]') !== null);
    await shoot('dns-changed-connected', 'DNS: выбран другой, напоминание о переподключении');

    await open(app, 'Исключения', 'exclusions');
    await shoot('exclusions-empty', 'Исключения: пусто');
    const domains = ['bank.example.ru', 'gosuslugi.example.ru', 'a-very-long-subdomain-name.of-some-regional-service.example.ru'];
    // Predicates run in the page as text, so each count is written out.
    const listed = [
      () => document.querySelector('[data-testid="list-head"]')?.textContent === 'В списке · 1',
      () => document.querySelector('[data-testid="list-head"]')?.textContent === 'В списке · 2',
      () => document.querySelector('[data-testid="list-head"]')?.textContent === 'В списке · 3',
    ];
    for (const [i, domain] of domains.entries()) {
      await app.run((d: string) => {
        const field = document.querySelector('input[aria-label="Домен"]') as HTMLInputElement;
        field.value = d;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.form!.requestSubmit();
      }, domain);
      // Each entry is in the list before the next is typed, as a user sees it before going on;
      // a missing one then fails here, naming the domain.
      await app.waitFor(listed[i]);
    }
    await shoot('exclusions-list', 'Исключения: список');

    await open(app, 'Настройки', 'settings');
    await shoot('settings', 'Настройки');
  });

  it('account and support', async () => {
    await app.click('button[data-testid="account-button"]');
    await app.waitFor(onPage('account'));
    await app.waitFor(shows('Активна до'), 15_000);
    await shoot('account-active', 'Аккаунт: подписка активна');
    await shootEnd('account-active-end', 'Аккаунт: устройства и выход');
    await app.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Выйти из аккаунта'))!.click());
    await app.waitFor(shows('Выйти из аккаунта на этом устройстве?'));
    await shootEnd('account-sign-out-question', 'Аккаунт: вопрос перед выходом');
    await press(app, 'Отмена');

    await open(app, 'Поддержка', 'support');
    await ask(app, 'Сколько стоит подписка?');
    await app.waitFor(shows('Подписка на месяц — 299 ₽'), 20_000);
    await shoot('support-chat', 'Поддержка: чат');

    await press(app, 'Диагностика');
    await app.waitFor(() => document.querySelector('[data-check="core"]')?.getAttribute('data-status') === 'ok', 60_000);
    await shoot('support-diagnostics', 'Поддержка: диагностика');
    await app.run(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'остановить')!.click());
    await app.waitFor(() => document.querySelector('[data-testid="stop-outcome"]') !== null, 20_000);
    await app.waitFor(() => document.querySelector('[data-check="core"]') !== null, 30_000);
    await shootEnd('support-diagnostics-stopped', 'Поддержка: диагностика после принудительной остановки');
    await open(app, 'Главная', 'home');
    await app.click(TOGGLE).catch(() => undefined);
    await app.waitFor(labelIs('Защищено'), 30_000).catch(() => undefined);
  });

  it('every subscription status, on the home banner and the account page', async () => {
    const statuses: [string, number, string][] = [
      ['expiring', 3, 'заканчивается'],
      ['expired', -2, 'закончилась'],
      ['none', 0, 'без срока'],
      ['unknown-word', 0, 'неизвестный статус'],
    ];
    for (const [status, days, caption] of statuses) {
      await setSubscription(status, days);
      await restart();
      await app.waitFor(labelIs('Отключён'), 20_000).catch(() => undefined);
      if (status === 'expiring' || status === 'expired') {
        await app.waitFor(() => document.querySelector('[role="status"]') !== null, 20_000);
        await shoot(`home-banner-${status}`, `Главная: подписка ${caption}`);
      }
      await app.click('button[data-testid="account-button"]');
      await app.waitFor(onPage('account'));
      await app.waitFor(() => /Проверено в/.test(document.body.textContent ?? ''), 20_000);
      await shoot(`account-${status === 'unknown-word' ? 'unknown' : status}`, `Аккаунт: подписка ${caption}`);
    }
    await setSubscription('active');
  });

  it('the update banner: offered, downloading, failed', async () => {
    // A package spoiled in transfer: it streams slowly, then fails its signature check.
    await admin(backend, '/__admin/release', {
      version: '1.9.0',
      notes: 'Исправления',
      file: RELEASE,
      chunkBytes: 1024 * 1024,
      chunkDelayMs: 400,
      flipByte: 4096,
    });
    await restart();
    await app.waitFor(() => document.querySelector('[data-testid="update-banner"]') !== null, 20_000);
    await shoot('update-offered', 'Обновление: предложено');
    await app.click('[data-testid="update-install"]');
    await app.waitFor(() => /^Загрузка \d+%$/.test(document.querySelector('[data-testid="update-install"]')?.textContent ?? ''), 20_000);
    await shoot('update-downloading', 'Обновление: загрузка');
    await app.waitFor(() => (document.querySelector('[data-testid="update-text"]')?.textContent ?? '').startsWith('Не удалось обновить'), 60_000);
    await shoot('update-failed', 'Обновление: не удалось');
  });

  it('signed out by the backend: the notice on the sign-in screen', async () => {
    await admin(backend, `/__admin/accounts/${backend.demoCode}/revoke-devices`);
    await focus(app);
    await app.waitFor(shows('Доступ к этому устройству отозван'), 45_000);
    await shoot('signin-notice', 'Вход: устройство отозвано');
    expect(backend.state.unknown).toEqual([]);
  });
});

function indexPage(list: Shot[]): string {
  const rows = list
    .map(
      (s) => `<section id="${s.name}"><h2>${s.caption} <code>${s.name}</code></h2>${s.notes.map((n) => `<p class="note">${n}</p>`).join('')}
<a href="${s.name}-dark.png"><img src="${s.name}-dark.png" alt="${s.name}, тёмная тема" width="390"></a>
<a href="${s.name}-light.png"><img src="${s.name}-light.png" alt="${s.name}, светлая тема" width="390"></a></section>`,
    )
    .join('\n');
  const toc = list.map((s) => `<li><a href="#${s.name}">${s.caption}</a></li>`).join('');
  return `<!DOCTYPE html>
<html lang="ru"><head><meta charset="utf-8"><title>Veyra — все экраны</title>
<style>body{font-family:system-ui,sans-serif;margin:2rem;background:#f4f4f5;color:#18181b}
section{margin:0 0 2rem}h2{font-size:1rem;font-weight:600}code{color:#71717a;font-weight:400}
img{border:1px solid #d4d4d8;margin-right:1rem;vertical-align:top}.note{color:#a16207;font-size:.85rem;margin:.2rem 0}ul{columns:3}</style></head>
<body><h1>Veyra — все экраны (${list.length}, в тёмной и светлой теме)</h1><ul>${toc}</ul>
${rows}
</body></html>
`;
}

