import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, processRunning, waitUntil } from './webdriver';

interface WindowFacts {
  title: string;
  width: number;
  height: number;
  x: number;
  y: number;
  screenWidth: number;
  screenHeight: number;
  resizable: boolean;
  pid: number;
  xid: number;
}

function xprop(xid: number, property: string): string {
  return execFileSync('xprop', ['-id', String(xid), property], { encoding: 'utf8' });
}

describe('the main window', () => {
  let app: App;
  beforeAll(async () => {
    app = await App.start();
  });
  afterAll(async () => {
    await app?.close();
  });

  it('is 780 × 620, centred, titled "Veyra", and its hints forbid resizing and maximizing', async () => {
    const w = (await app.invoke<WindowFacts>('automation.window')) as { ok: true; value: WindowFacts };
    expect(w.ok).toBe(true);
    const f = w.value;
    expect([f.width, f.height]).toEqual([780, 620]);
    expect(f.title).toBe('Veyra');
    expect(f.resizable).toBe(false);
    expect(Math.abs(f.x - (f.screenWidth - 780) / 2)).toBeLessThanOrEqual(1);
    expect(Math.abs(f.y - (f.screenHeight - 620) / 2)).toBeLessThanOrEqual(1);

    const hints = xprop(f.xid, 'WM_NORMAL_HINTS');
    expect(hints).toMatch(/minimum size: 780 by 620/);
    expect(hints).toMatch(/maximum size: 780 by 620/);
    // Motif hints: flags, then functions (2 resize, 4 move, 8 minimize, 16 maximize, 32 close).
    const motif = xprop(f.xid, '_MOTIF_WM_HINTS').match(/= (.*)$/m)?.[1].split(',').map((s) => Number(s.trim()));
    expect(motif).toBeDefined();
    const functions = motif![1];
    expect(functions & 1).toBe(0);
    expect(functions & (2 | 16)).toBe(0);
    expect(functions & (4 | 8 | 32)).toBe(4 | 8 | 32);
    expect(xprop(f.xid, '_NET_WM_NAME')).toMatch(/"Veyra"/);
    expect(await app.run<string>('return document.title')).toBe('Veyra');
  });

  it('shows the embedded front end on the app scheme as a secure context', async () => {
    expect(await app.url()).toBe('app://veyra/index.html');
    // The bundle ran (the root is mounted) and its style sheet loaded under the policy.
    await app.waitFor(() => (document.getElementById('app')?.childElementCount ?? 0) > 0);
    const page = await app.run<{ secure: boolean; lang: string; rules: number }>(`
      const link = document.querySelector('link[rel=stylesheet]');
      return {
        secure: window.isSecureContext,
        lang: document.documentElement.lang,
        rules: link && link.sheet ? link.sheet.cssRules.length : 0,
      };`);
    expect(page.secure).toBe(true);
    expect(page.lang).toBe('ru');
    expect(page.rules).toBeGreaterThan(0);
  });

  it('serves each embedded file with its type and the policy header, and nothing else', async () => {
    const heads = await app.runAsync<Record<string, { status: number; type: string | null; csp: string | null; size: number }>>(async () => {
      const script = (document.querySelector('script[src]') as HTMLScriptElement).src;
      const style = (document.querySelector('link[rel=stylesheet]') as HTMLLinkElement).href;
      const get = async (u: string) => {
        const r = await fetch(u);
        const body = await r.text();
        return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), size: body.length };
      };
      return {
        root: await get('app://veyra/'),
        script: await get(script),
        style: await get(style),
        missing: await get('app://veyra/assets/missing.js'),
        escape: await get('app://veyra/assets/%2e%2e/%2e%2e/etc/passwd'),
      };
    });
    expect(heads.root).toMatchObject({ status: 200, type: 'text/html; charset=utf-8' });
    expect(heads.script).toMatchObject({ status: 200, type: 'text/javascript; charset=utf-8' });
    expect(heads.style).toMatchObject({ status: 200, type: 'text/css; charset=utf-8' });
    expect(heads.script.size).toBeGreaterThan(1000);
    for (const h of Object.values(heads)) expect(h.csp).toMatch(/^default-src 'self'; /);
    expect(heads.missing.status).toBe(404);
    expect(heads.escape.status).toBe(404);
  });

  it('round-trips a command over the bridge', async () => {
    expect(await app.invoke('get_status')).toEqual({ ok: true, value: 'disconnected' });
    expect(await app.invoke('app.info')).toEqual({
      ok: true,
      value: {
        name: 'Veyra',
        version: '1.8.0',
        identifier: 'com.korrin.vpn.client.desktop',
        description: 'Veyra — клиент защищённого подключения',
      },
    });
  });

  it('runs commands concurrently and answers each call', async () => {
    const answers = await app.runAsync<unknown[]>(() => {
      const v = (window as unknown as { __veyra: { invoke(n: string, a?: unknown): Promise<unknown> } }).__veyra;
      return Promise.all(Array.from({ length: 20 }, (_, i) => v.invoke(i % 2 ? 'get_status' : 'app.info').then((x) => (i % 2 ? x : 'info'))));
    });
    expect(answers).toEqual(Array.from({ length: 20 }, (_, i) => (i % 2 ? 'disconnected' : 'info')));
  });

  it('rejects names outside the permission set with an Error', async () => {
    for (const name of ['no_such', 'shell.execute', 'store.unlink', 'fs.read_file', '']) {
      const r = await app.invoke(name);
      expect(r).toEqual({ ok: false, error: `command ${name} not found`, isError: true });
    }
  });

  it('answers bad input with an argument error and keeps serving', async () => {
    type Probe = { ok: boolean; error?: string };
    const results = await app.runAsync<Record<string, Probe>>(() => {
      const post = (m: unknown) =>
        (window as unknown as { webkit: { messageHandlers: { veyra: { postMessage(m: unknown): Promise<unknown> } } } }).webkit.messageHandlers.veyra
          .postMessage(m)
          .then(
            () => ({ ok: true }),
            (e: Error) => ({ ok: false, error: e.message }),
          );
      const v = (window as unknown as { __veyra: { invoke(n: string, a?: unknown): Promise<unknown> } }).__veyra;
      const call = (n: string, a?: unknown) =>
        v.invoke(n, a).then(
          () => ({ ok: true }),
          (e: Error) => ({ ok: false, error: e.message }),
        );
      let deep: unknown = 1;
      for (let i = 0; i < 200; i++) deep = [deep];
      return Promise.all([
        post('{"cmd":'),
        post({ cmd: 'get_status' }),
        post('[1,2]'),
        post('{"cmd":42}'),
        post('x'.repeat(9 * 1024 * 1024)),
        call('resolve_host', { host: deep }),
        call('connect', {}),
        call('probe_tcp', { host: 'a', port: 70000 }),
        call('probe_tcp', { host: 'a', port: 'x' }),
        call('get_status', 'not an object' as never),
        call('store.load', { file: '../../etc/passwd' }),
        call('opener.open', { url: 'file:///etc/passwd' }),
        call('get_status', { pad: 'x'.repeat(9 * 1024 * 1024) }),
      ]).then(([malformed, notText, noCmd, cmdNotText, huge, deepArgs, missingKey, bigPort, portType, argsType, escape, fileUrl, hugeArgs]) => ({
        malformed, notText, noCmd, cmdNotText, huge, deepArgs, missingKey, bigPort, portType, argsType, escape, fileUrl, hugeArgs,
      }));
    });
    // Frames posted past the shim carry no key and are refused before they are read.
    const raw = ['malformed', 'notText', 'noCmd', 'cmdNotText', 'huge'];
    for (const [label, r] of Object.entries(results)) {
      expect(r.ok, label).toBe(false);
      if (raw.includes(label)) expect(r.error, label).toBe(label === 'notText' ? 'invalid args: the request must be JSON text' : "refused: the calling frame is not the application's page");
      else expect(r.error, label).toMatch(/^invalid args/);
    }
    expect(results.missingKey.error).toBe('invalid args `configJson` for command `connect`: command connect missing required key configJson');
    expect(results.bigPort.error).toMatch(/^invalid args `port` for command `probe_tcp`: /);
    expect(results.escape.error).toMatch(/^invalid args `file` for command `store.load`/);
    expect(results.hugeArgs.error).toBe('invalid args: the request is larger than 8388608 bytes');
    expect(app.opened()).toEqual([]);
    expect(await app.invoke('get_status')).toEqual({ ok: true, value: 'disconnected' });
  });

  it('refuses an inline script through the security policy header', async () => {
    const outcome = await app.runAsync<{ ran: boolean; directive: string; policy: string }>(
      () =>
        new Promise((resolve) => {
          const w = window as unknown as { __inlineRan?: boolean };
          document.addEventListener(
            'securitypolicyviolation',
            (e) => resolve({ ran: !!w.__inlineRan, directive: e.effectiveDirective, policy: e.originalPolicy }),
            { once: true },
          );
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.body.appendChild(s);
          setTimeout(() => resolve({ ran: !!w.__inlineRan, directive: '', policy: '' }), 3000);
        }),
    );
    expect(outcome.ran).toBe(false);
    expect(outcome.directive).toMatch(/^script-src/);
    expect(outcome.policy).toMatch(/^default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; connect-src 'self' http:\/\/127\.0\.0\.1:8080/);
  });

  it('sends a _blank web link to the system handler and stays on the app', async () => {
    await app.run(`
      document.querySelectorAll('a.e2e').forEach((a) => a.remove());
      const add = (id, href, target) => {
        const a = document.createElement('a');
        a.className = 'e2e'; a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target;
        a.style.cssText = 'position:fixed;z-index:99999;left:10px;width:200px;height:30px;display:block;top:' + (10 + 40 * document.querySelectorAll('a.e2e').length) + 'px';
        document.body.appendChild(a);
      };
      add('blank-https', 'https://veyra.example.com/cabinet', '_blank');
      add('blank-mailto', 'mailto:support@veyra.example.com', '_blank');
      add('blank-file', 'file:///etc/passwd', '_blank');
      add('same-https', 'https://veyra.example.com/elsewhere', '');
    `);
    await app.click('#blank-https');
    await app.click('#blank-mailto');
    await app.click('#blank-file');
    await app.click('#same-https');
    expect(await waitUntil(() => app.opened().length >= 2, 5000)).toBe(true);
    await new Promise((r) => setTimeout(r, 500));
    expect(app.opened()).toEqual(['https://veyra.example.com/cabinet', 'mailto:support@veyra.example.com']);
    expect(await app.url()).toBe('app://veyra/index.html');
    expect(await app.run<number>('return document.querySelectorAll("a.e2e").length')).toBe(4);
  });

  it('keeps the top view on the app when the page tries to leave', async () => {
    await app.run('window.__stay = 1; location.href = "https://veyra.example.com/"; return null;');
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.url()).toBe('app://veyra/index.html');
    expect(await app.run<number>('return window.__stay')).toBe(1);
  });

  it('the key-value store writes a user-only file in the app data directory', async () => {
    expect((await app.invoke('store.load', { file: 'korrin.store.json', options: { autoSave: true } })).ok).toBe(true);
    expect((await app.invoke('store.set', { file: 'korrin.store.json', key: 'state', value: { version: 1, theme: 'dark' } })).ok).toBe(true);
    const path = join(app.dataDir, 'korrin.store.json');
    expect(JSON.parse(readFileSync(path, 'utf8'))).toEqual({ state: { version: 1, theme: 'dark' } });
    expect(statSync(path).mode & 0o777).toBe(0o600);
    expect(await app.invoke('store.get', { file: 'korrin.store.json', key: 'state' })).toEqual({
      ok: true,
      value: { found: true, value: { version: 1, theme: 'dark' } },
    });
  });

  it('the opener facility hands web, mail and phone addresses to the system handler, and nothing else', async () => {
    const allowed = ['http://veyra.example.com/a', 'https://veyra.example.com/b?c=d', 'mailto:support@veyra.example.com', 'tel:+70000000000'];
    const refused = [
      'javascript:alert(1)',
      'file:///etc/passwd',
      'data:text/html,<b>x</b>',
      'ftp://veyra.example.com/',
      'app://veyra/index.html',
      'about:blank',
      'blob:app://veyra/0',
      'sms:+70000000000',
      'smb://host/share',
      'https://veyra.example.com/ x',
      ' https://veyra.example.com/',
      'https://',
    ];
    const before = app.opened().length;
    for (const url of allowed) expect((await app.invoke('opener.open', { url })).ok, url).toBe(true);
    for (const url of refused) {
      const r = await app.invoke('opener.open', { url });
      expect(r.ok, url).toBe(false);
      expect((r as { error: string }).error, url).toMatch(/^invalid args `url` for command `opener.open`/);
    }
    expect(app.opened().slice(before)).toEqual(allowed);
  });
});

describe('closing the window', () => {
  it('ends the process after the exit handler has stopped the core', async () => {
    const app = await App.start();
    try {
      const w = (await app.invoke<WindowFacts>('automation.window')) as { ok: true; value: WindowFacts };
      const pid = w.value.pid;
      expect(processRunning(pid)).toBe(true);
      await app.closeWindow();
      expect(await waitUntil(() => !processRunning(pid), 15_000)).toBe(true);
      expect(readFileSync(app.exitLog, 'utf8')).toBe('stop_core done\nexit 0\n');
    } finally {
      await app.close();
    }
  });

  it('process.exit from the page ends it the same way', async () => {
    const app = await App.start();
    try {
      const w = (await app.invoke<WindowFacts>('automation.window')) as { ok: true; value: WindowFacts };
      // Called after the script returns, so the driver's answer does not race the exit.
      await app.run('setTimeout(() => window.__veyra.invoke("process.exit", { code: 0 }), 200); return null;');
      expect(await waitUntil(() => !processRunning(w.value.pid), 15_000)).toBe(true);
      expect(readFileSync(app.exitLog, 'utf8')).toBe('stop_core done\nexit 0\n');
    } finally {
      await app.close();
    }
  });
});

describe('requests from the page', () => {
  it('reach the development backend origin over loopback http and nothing else the policy does not list', async () => {
    const { createServer } = await import('node:http');
    const seen: string[] = [];
    const srv = createServer((req, res) => {
      seen.push(`${req.method} ${req.url} ${req.headers.origin}`);
      res.writeHead(200, {
        'access-control-allow-origin': req.headers.origin ?? '*',
        'access-control-allow-headers': 'content-type',
        'content-type': 'application/json',
      });
      res.end('{"status":"ok"}');
    });
    await new Promise<void>((ok, fail) => {
      srv.once('error', (e) => fail(new Error(`127.0.0.1:8080 must be free for this test: ${e.message}`)));
      srv.listen(8080, '127.0.0.1', () => ok());
    });
    const app = await App.start();
    try {
      const answers = await app.runAsync<{ allowed: string; other: string; directive: string }>(async () => {
        let directive = '';
        document.addEventListener('securitypolicyviolation', (e) => (directive = e.effectiveDirective));
        const text = (u: string, init?: RequestInit) => fetch(u, init).then((r) => r.text(), (e: Error) => `failed: ${e.message}`);
        const allowed = await text('http://127.0.0.1:8080/api/v1/health', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: '{}',
        });
        const other = await text('http://127.0.0.1:8081/api/v1/health');
        return { allowed, other, directive };
      });
      expect(answers.allowed).toBe('{"status":"ok"}');
      expect(answers.other).toMatch(/^failed/);
      expect(answers.directive).toBe('connect-src');
      // The page's origin as a backend sees it, preflight included (the host's own update
      // check at start-up reaches this address too, without an origin).
      expect(seen.filter((r) => !r.startsWith('GET /api/v1/update/'))).toEqual([
        'OPTIONS /api/v1/health app://veyra',
        'POST /api/v1/health app://veyra',
      ]);
    } finally {
      await app.close();
      srv.close();
    }
  });
});

describe('restarting', () => {
  it('runs the exit path, then the same program starts again with a new window', async () => {
    const app = await App.start();
    let pid = 0;
    try {
      const w = (await app.invoke<WindowFacts>('automation.window')) as { ok: true; value: WindowFacts };
      pid = w.value.pid;
      const before = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      await app.run('setTimeout(() => window.__veyra.invoke("process.restart"), 200); return null;');
      expect(await waitUntil(() => existsSync(app.exitLog), 15_000)).toBe(true);
      expect(readFileSync(app.exitLog, 'utf8')).toBe('stop_core done\n');
      // The program replaces itself in place: same process, same arguments, a fresh window.
      const windows = () => {
        try {
          return execFileSync('xdotool', ['search', '--all', '--pid', String(pid), '--name', '^Veyra$'], { encoding: 'utf8' })
            .split('\n')
            .filter(Boolean)
            .map(Number);
        } catch {
          return [];
        }
      };
      expect(await waitUntil(() => windows().some((id) => id !== w.value.xid), 20_000)).toBe(true);
      const cmdline = () => {
        try {
          return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        } catch {
          return '';
        }
      };
      expect(await waitUntil(() => cmdline() === before, 10_000)).toBe(true);
      expect(processRunning(pid)).toBe(true);
    } finally {
      if (pid && processRunning(pid)) process.kill(pid, 'SIGKILL');
      await app.close();
    }
  });
});
