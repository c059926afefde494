// The trust boundaries of the real window: only the application's own page, in the top
// frame, reaches the host; the page runs under the strict security policy.
import { createServer, type Server } from 'node:http';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App } from './webdriver';

/** A page of another origin on loopback; it records every request it gets. */
async function foreignSite(): Promise<{ server: Server; origin: string; seen: string[] }> {
  const seen: string[] = [];
  const server = createServer((req, res) => {
    seen.push(req.url ?? '');
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', () => ok()));
  const addr = server.address();
  const port = typeof addr === 'object' && addr ? addr.port : 0;
  return { server, origin: `http://127.0.0.1:${port}`, seen };
}

type FrameOutcome = { shim: string; post: string; url: string };

describe('the bridge answers the top frame of the app only', () => {
  let app: App;
  let site: Awaited<ReturnType<typeof foreignSite>>;
  beforeAll(async () => {
    site = await foreignSite();
    app = await App.start();
  });
  afterAll(async () => {
    await app?.close();
    site?.server.close();
  });

  it('gives an iframe nothing, whatever it holds: the app, srcdoc, about:blank or another origin', async () => {
    const store = 'frame-trial.json';
    const outcomes = await app.runAsync<Record<string, FrameOutcome>>(
      async (foreign: string, file: string) => {
        const frame = (label: string, set: (f: HTMLIFrameElement) => void) =>
          new Promise<HTMLIFrameElement>((ok) => {
            const f = document.createElement('iframe');
            f.id = `trial-${label}`;
            let done = false;
            const finish = () => {
              if (!done) {
                done = true;
                ok(f);
              }
            };
            f.addEventListener('load', finish);
            setTimeout(finish, 3000);
            set(f);
            document.body.appendChild(f);
          });
        // What the frame's own window can do: the shim, and the raw handler every frame sees.
        const attempt = async (f: HTMLIFrameElement): Promise<FrameOutcome> => {
          let w: (Window & { __veyra?: unknown; webkit?: { messageHandlers?: Record<string, { postMessage(m: unknown): Promise<unknown> }> } }) | null;
          try {
            w = f.contentWindow as typeof w;
            void w?.location.href;
          } catch {
            return { shim: 'unreachable', post: 'unreachable', url: 'cross-origin' };
          }
          const url = w?.location.href ?? '';
          const shim = typeof w?.__veyra;
          const handler = w?.webkit?.messageHandlers?.veyra;
          if (!handler) return { shim, post: 'no handler', url };
          const request = JSON.stringify({ cmd: 'store.load', args: { file, options: { autoSave: true } } });
          const post = await handler.postMessage(request).then(
            (v) => `answered ${JSON.stringify(v)}`,
            (e: Error) => `refused: ${e.message}`,
          );
          return { shim, post, url };
        };
        const frames = {
          app: await frame('app', (f) => (f.src = 'app://veyra/index.html?in-a-frame')),
          srcdoc: await frame('srcdoc', (f) => (f.srcdoc = '<p>inside</p>')),
          blank: await frame('blank', (f) => (f.src = 'about:blank')),
          foreign: await frame('foreign', (f) => (f.src = `${foreign}/framed.html`)),
        };
        const out: Record<string, FrameOutcome> = {};
        for (const [label, f] of Object.entries(frames)) out[label] = await attempt(f);
        return out;
      },
      site.origin,
      store,
    );
    for (const [label, o] of Object.entries(outcomes)) {
      expect(o.shim, label).not.toBe('object');
      expect(o.post, label).toMatch(/^(refused: refused: the calling frame is not the application's page|no handler|unreachable)$/);
    }
    // The app's own page in a frame is allowed to load; the other origin never is.
    expect(outcomes.app.url).toBe('app://veyra/index.html?in-a-frame');
    expect(outcomes.app.post).toBe("refused: refused: the calling frame is not the application's page");
    expect(outcomes.srcdoc.post).toBe("refused: refused: the calling frame is not the application's page");
    expect(site.seen).toEqual([]);
    // Nothing reached the store.
    expect(existsSync(join(app.dataDir, store))).toBe(false);
    // The top frame still reaches the host through its shim, and only through it.
    expect(await app.invoke('get_status')).toEqual({ ok: true, value: 'disconnected' });
    const raw = await app.runAsync<string>(() =>
      (window as unknown as { webkit: { messageHandlers: { veyra: { postMessage(m: unknown): Promise<unknown> } } } }).webkit.messageHandlers.veyra
        .postMessage(JSON.stringify({ cmd: 'get_status', args: null }))
        .then((v) => `answered ${JSON.stringify(v)}`, (e: Error) => e.message),
    );
    expect(raw).toBe("refused: the calling frame is not the application's page");
    // invoke's own text does not give the key away to code that can read it.
    const source = await app.run<string>('return window.__veyra.invoke.toString()');
    expect(source).not.toMatch(/[0-9a-f]{64}/);
  });

  it('gives a page navigated elsewhere nothing', async () => {
    let navigated: string;
    try {
      await app.run((u: string) => {
        location.href = u;
        return null;
      }, `${site.origin}/left.html`);
      await new Promise((r) => setTimeout(r, 500));
      navigated = await app.url();
    } catch {
      navigated = await app.url();
    }
    // The view stays on the app and the other origin is never asked.
    expect(navigated).toBe('app://veyra/index.html');
    expect(site.seen).toEqual([]);
  });
});

describe('the security policy in the real window', () => {
  let app: App;
  beforeAll(async () => {
    app = await App.start();
  });
  afterAll(async () => {
    await app?.close();
  });

  it('is the strict one and refuses inline and evaluated script', async () => {
    const outcome = await app.runAsync<{ policy: string; refused: Record<string, string>; violations: string[]; ran: string[] }>(
      () =>
        new Promise((resolve) => {
          const w = window as unknown as { __ran: string[] };
          w.__ran = [];
          const violations: string[] = [];
          let policy = '';
          document.addEventListener('securitypolicyviolation', (e) => {
            violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
            policy = e.originalPolicy;
          });
          const refused: Record<string, string> = {};
          const tryIt = (label: string, f: () => void) => {
            try {
              f();
              refused[label] = 'ran';
            } catch (e) {
              refused[label] = (e as Error).name;
            }
          };
          tryIt('eval', () => (0, eval)('window.__ran.push("eval")'));
          tryIt('Function', () => new Function('window.__ran.push("Function")')());
          tryIt('setTimeout text', () => (setTimeout as unknown as (code: string, ms: number) => void)('window.__ran.push("setTimeout")', 0));
          const s = document.createElement('script');
          s.textContent = 'window.__ran.push("inline")';
          document.body.appendChild(s);
          const handlerHost = document.createElement('div');
          handlerHost.setAttribute('onclick', 'window.__ran.push("attribute")');
          document.body.appendChild(handlerHost);
          handlerHost.click();
          const js = document.createElement('a');
          js.href = 'javascript:window.__ran.push("javascript-url")';
          document.body.appendChild(js);
          js.click();
          setTimeout(() => resolve({ policy, refused, violations, ran: w.__ran }), 1500);
        }),
    );
    expect(outcome.ran).toEqual([]);
    expect(outcome.refused.eval).toBe('EvalError');
    expect(outcome.refused.Function).toBe('EvalError');
    expect(outcome.violations.filter((v) => v.startsWith('script-src')).length).toBeGreaterThanOrEqual(4);
    // Connections beyond the development backend are the backends a deployment names.
    expect(outcome.policy).toMatch(
      /^default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data:; connect-src 'self' http:\/\/127\.0\.0\.1:8080( https?:\/\/[^ ;']+)*$/,
    );
  });
});
