// A request to end from outside (SIGTERM, SIGINT, SIGHUP) while connected takes the same way
// out as closing the window: the core is stopped, core.pid removed, and the exit status is 0.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { App, processRunning, waitUntil } from './webdriver';

const config = JSON.stringify({
  log: { level: 'fatal' },
  experimental: { clash_api: { external_controller: '127.0.0.1:9090', secret: '__CLASH_API_SECRET__' } },
});

describe('a request to end from outside while connected', () => {
  it.each(['SIGTERM', 'SIGINT', 'SIGHUP'] as const)('%s stops the core on the normal exit path', async (signal) => {
    const app = await App.start();
    try {
      expect(await app.invoke('connect', { configJson: config })).toEqual({ ok: true, value: null });
      const pidFile = join(app.dataDir, 'core.pid');
      const corePid = Number(readFileSync(pidFile, 'utf8'));
      const w = (await app.invoke('automation.window')) as { ok: true; value: { pid: number } };

      process.kill(w.value.pid, signal);
      expect(await waitUntil(() => !processRunning(w.value.pid), 15_000)).toBe(true);
      expect(processRunning(corePid)).toBe(false);
      expect(existsSync(pidFile)).toBe(false);
      expect(readFileSync(app.exitLog, 'utf8').split('\n').filter(Boolean)).toEqual(['stop_core done', 'exit 0']);
    } finally {
      await app.close();
    }
  });
});
