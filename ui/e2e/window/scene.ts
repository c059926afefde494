// What the real-window scenarios share: the development backend on the address the embedded
// front end falls back to, its admin switches, the page predicates and presses a user makes,
// and the core's files in the app data directory.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { type DevBackend, startDevBackend } from '../../../tools/dev-backend/server.mjs';
import type { App } from './webdriver';

export type { DevBackend };

/** The development backend on 127.0.0.1:8080, where the front end looks when the build names no backend. */
export function startBackend(): Promise<DevBackend> {
  return startDevBackend({ port: 8080, host: '127.0.0.1', quiet: true }).catch((e: Error) => {
    throw new Error(`127.0.0.1:8080 must be free for this test: ${e.message}`);
  });
}

/** One admin switch of the development backend (POST, JSON body). */
export async function admin(backend: DevBackend, path: string, body: unknown = {}): Promise<unknown> {
  const res = await fetch(`${backend.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

/** A page predicate with one argument baked in, for `App.waitFor`. */
export const holds = (body: string, arg: unknown) =>
  new Function(`const arg = ${JSON.stringify(arg)}; return (${body});`) as () => boolean;

/** The connect button's state label reads `text`. */
export const labelIs = (text: string) => holds(`document.querySelector('[data-testid="state-label"]')?.textContent === arg`, text);

/** The page with this id is shown in the main area. */
export const onPage = (id: string) => holds(`document.querySelector('[data-page="' + arg + '"]') !== null`, id);

/** The visible text of the document contains `text`. */
export const shows = (text: string) => holds(`(document.body.textContent ?? '').includes(arg)`, text);

export const TOGGLE = 'button[data-state]';

export const stateLabel = (app: App) =>
  app.run<string | null>(`return document.querySelector('[data-testid="state-label"]')?.textContent ?? null`);

/** Presses, as a user does (a WebDriver click), the first element under `scope` whose own text is `text`. */
export async function press(app: App, text: string, scope = 'button'): Promise<void> {
  const found = await app.run<boolean>(
    (selector: string, label: string) => {
      for (const b of document.querySelectorAll('[data-e2e-target]')) b.removeAttribute('data-e2e-target');
      const button = [...document.querySelectorAll<HTMLElement>(selector)].find((b) => b.textContent?.trim() === label);
      button?.setAttribute('data-e2e-target', '');
      return button !== undefined;
    },
    scope,
    text,
  );
  expect(found, `a button reading "${text}"`).toBe(true);
  await app.click('[data-e2e-target]');
}

/** Opens a page through the sidebar's navigation and waits until it is shown. */
export async function open(app: App, label: string, id: string): Promise<void> {
  await press(app, label, 'nav[aria-label="Разделы"] button');
  await app.waitFor(onPage(id));
}

/** Types a question into the chat under `scope` and sends it with the send button. */
export async function ask(app: App, question: string, scope = 'body'): Promise<void> {
  await app.run(
    (q: string, within: string) => {
      const field = document.querySelector(`${within} textarea`) as HTMLTextAreaElement;
      field.value = q;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    },
    question,
    scope,
  );
  await app.click(`${scope} button[aria-label="Отправить"]`);
}

/** The window gains focus: the account check (and the throttled update check) run now. */
export const focus = (app: App) => app.run(() => window.dispatchEvent(new Event('focus')));

/** Signs in with a code from the sign-in screen and waits for the home screen. */
export async function signIn(app: App, code: string): Promise<void> {
  await app.submitCode(code);
  await app.waitFor(labelIs('Отключён'), 20_000);
}

export interface CoreConfig {
  dns: { servers: { tag: string; server: string }[] };
  outbounds: { tag: string; server?: string }[];
  inbounds: { route_exclude_address?: string[] }[];
  route: { rules: { domain_suffix?: string[] }[] };
}

export const configPath = (app: App) => join(app.dataDir, 'singbox-config.json');
export const readConfig = (app: App): CoreConfig => JSON.parse(readFileSync(configPath(app), 'utf8'));
export const corePid = (app: App) => Number(readFileSync(join(app.dataDir, 'core.pid'), 'utf8').trim());
export const proxyServer = (c: CoreConfig) => c.outbounds.find((o) => o.tag === 'vpn-out')?.server;
