// The support page's diagnostics as the running front end wires them: in preview mode the one
// environment check, inside the shell every check over the bridge.
import { afterEach, describe, expect, it } from 'vitest';
import { backendBaseUrls } from '$lib/api';
import { supportDeps } from './index';

const input = { profile: null, version: '1.8.0' };

const ANSWERS: Record<string, unknown> = {
  is_elevated: true,
  core_alive: true,
  probe_http: { ok: true, status: 200, ms: 12, error: '' },
  proxy_env_vars: [],
  geoip_available: true,
  get_last_error: null,
  get_recent_errors: [],
};

afterEach(() => {
  delete (window as { __veyra?: unknown }).__veyra;
});

describe('diagnostics of the running front end', () => {
  it('in preview mode answer the one environment check', async () => {
    expect(await supportDeps.runDiagnostics(input)).toEqual({
      checks: [
        {
          id: 'environment',
          title: 'Среда',
          status: 'na',
          detail: 'предпросмотр в браузере — проверки недоступны',
          advice: 'Откройте установленное приложение.',
        },
      ],
      lastCoreError: null,
      coreLog: [],
    });
  });

  it('inside the shell ask the host over the bridge, one check after another', async () => {
    const sent: string[] = [];
    (window as { __veyra?: unknown }).__veyra = {
      invoke: async (name: string) => {
        sent.push(name);
        if (!(name in ANSWERS)) throw new Error(`unexpected command ${name}`);
        return ANSWERS[name];
      },
    };
    const result = await supportDeps.runDiagnostics(input);
    expect(sent).toEqual([
      'is_elevated',
      'core_alive',
      ...backendBaseUrls().map(() => 'probe_http'),
      'proxy_env_vars',
      'geoip_available',
      'get_last_error',
      'get_recent_errors',
    ]);
    expect(result.checks.map((c) => c.id)[0]).toBe('admin');
    expect(result.checks.find((c) => c.id === 'geoip')?.status).toBe('ok');
  });
});
