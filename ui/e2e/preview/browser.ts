// Debian's Chromium under playwright-core, one fresh profile per test file.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { type BrowserContext, type Page, chromium } from 'playwright-core';
import { type DevBackend, startDevBackend } from '../../../tools/dev-backend/server.mjs';


export const ARTIFACTS = resolve(__dirname, '../../../build/test-artifacts/preview');

export interface Browser {
  context: BrowserContext;
  page: Page;
  errors: string[];
  close(): Promise<void>;
}

export async function openBrowser(): Promise<Browser> {
  const dir = mkdtempSync(join(tmpdir(), 'veyra-preview-'));
  mkdirSync(ARTIFACTS, { recursive: true });
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 780, height: 620 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  return {
    context,
    page,
    errors,
    async close() {
      await context.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** Opens the app with a saved client state in local storage, as an earlier run would have left it. */
export async function openWithState(page: Page, url: string, state: Record<string, unknown> | null): Promise<void> {
  await page.goto(url);
  await page.evaluate((s) => {
    localStorage.clear();
    if (s) localStorage.setItem('korrin-state-v1', JSON.stringify(s));
  }, state);
  await page.reload();
}

export const PROFILE = {
  id: 'p-nl',
  name: 'Нидерланды · Амстердам',
  locationId: 'nl-ams',
  country: 'NL',
  city: 'Амстердам',
  address: '203.0.113.5:443',
  transport: 'VLESS+Reality',
  rawConfig: 'vless://6f1d6f3e-2a5b-4c7d-9e8f-0a1b2c3d4e01@203.0.113.5:443?type=tcp&security=reality&pbk=abc&sni=example.org&fp=chrome&encryption=none#nl',
  kind: 'vless',
};

export function signedInState(theme: 'dark' | 'light' = 'dark'): Record<string, unknown> {
  return {
    version: 1,
    onboardingComplete: true,
    profiles: [PROFILE],
    activeProfileId: PROFILE.id,
    theme,
    bootstrapUserId: 'u-1',
    bootstrapEmail: 'user@example.org',
    bootstrapDeviceId: 'd-1',
    bootstrapInviteCode: 'DEMO2024CODE',
  };
}

/** The development backend where a build that names no backend looks for it. */
export function startBackendOnFallback(): Promise<DevBackend> {
  return startDevBackend({ port: 8080, host: '127.0.0.1', quiet: true }).catch((e: Error) => {
    throw new Error(`127.0.0.1:8080 must be free for this test: ${e.message}`);
  });
}

/** Flips a switch of the development backend over its admin endpoint. */
export async function adminPost(backend: DevBackend, path: string, body: unknown): Promise<void> {
  const res = await fetch(`${backend.url}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
}
