// Closing the real window while a core runs: the exit path stops the core and removes core.pid.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { App, processRunning, waitUntil } from './webdriver';

// The smallest document the stand-in core accepts, with the two placeholders the host fills.
const config = JSON.stringify({
  log: { level: 'fatal' },
  route: { rule_set: [{ tag: 'geoip-ru', type: 'local', format: 'binary', path: '__GEOIP_RU_PATH__' }] },
  experimental: { clash_api: { external_controller: '127.0.0.1:9090', secret: '__CLASH_API_SECRET__' } },
});

describe('closing the window while connected', () => {
  it('leaves no core process and no core.pid behind', async () => {
    const app = await App.start();
    try {
      const connected = await app.invoke('connect', { configJson: config });
      expect(connected).toEqual({ ok: true, value: null });
      expect(await app.invoke('get_status')).toEqual({ ok: true, value: 'connected' });
      const pidFile = join(app.dataDir, 'core.pid');
      const corePid = Number(readFileSync(pidFile, 'utf8'));
      expect(processRunning(corePid)).toBe(true);
      const w = (await app.invoke<{ pid: number }>('automation.window')) as { ok: true; value: { pid: number } };

      await app.closeWindow();
      expect(await waitUntil(() => !processRunning(w.value.pid), 15_000)).toBe(true);
      expect(processRunning(corePid)).toBe(false);
      expect(existsSync(pidFile)).toBe(false);
    } finally {
      await app.close();
    }
  });
});
