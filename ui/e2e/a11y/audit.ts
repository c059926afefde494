// What the accessibility layer asks of a page: axe-core's WCAG 2.1 A and AA rules, and a walk
// with the Tab key that must reach every control and show where the focus is.
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { ARTIFACTS } from '../preview/browser';

const require = createRequire(import.meta.url);
const AXE_SOURCE = require.resolve('axe-core/axe.min.js');

export const A11Y_ARTIFACTS = ARTIFACTS.replace(/preview$/, 'a11y');

/** One rule broken on one view, with the elements that break it. */
export interface Finding {
  rule: string;
  impact: string;
  nodes: { target: string; summary: string }[];
}

/**
 * Serious and critical findings of the WCAG 2.1 A/AA rules on the page as it is now, and
 * placeholders below 4.5:1, which axe-core does not look at.
 */
export async function audit(page: Page): Promise<Finding[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE_SOURCE });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: unknown[] }> } }).axe;
    const result = await axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
    });
    return result.violations as { id: string; impact: string; nodes: { target: string[]; failureSummary: string }[] }[];
  });
  const findings = violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => ({
      rule: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary.replace(/\s+/g, ' ').trim() })),
    }));
  await ensureContrast(page);
  const placeholders = await page.evaluate(placeholderFindings);
  if (placeholders.length > 0) findings.push({ rule: 'placeholder-contrast', impact: 'serious', nodes: placeholders });
  return findings;
}

/** Findings by view and theme, kept as the layer's record (build/test-artifacts/a11y). */
export class Ledger {
  readonly rows: { view: string; theme: string; findings: Finding[] }[] = [];

  add(view: string, theme: string, findings: Finding[]): void {
    this.rows.push({ view, theme, findings });
  }

  /** A table of serious and critical nodes per view and theme, by rule. */
  table(): string {
    const lines = ['| view | theme | nodes | by rule |', '|---|---|---|---|'];
    for (const { view, theme, findings } of this.rows) {
      const total = findings.reduce((n, f) => n + f.nodes.length, 0);
      const rules = findings.map((f) => `${f.rule} ${f.nodes.length}`).join(', ');
      lines.push(`| ${view} | ${theme} | ${total} | ${rules} |`);
    }
    return lines.join('\n');
  }

  write(): void {
    mkdirSync(A11Y_ARTIFACTS, { recursive: true });
    writeFileSync(`${A11Y_ARTIFACTS}/axe.json`, JSON.stringify(this.rows, null, 2));
    writeFileSync(`${A11Y_ARTIFACTS}/axe.md`, `${this.table()}\n`);
  }
}

/** One stop of the focus on a walk with Tab. */
export interface Stop {
  id: string;
  what: string;
  /** Why the focus could not be seen there; empty when it could. */
  unseen: string;
}

/**
 * Presses Tab until the focus comes round again, and tells which of the
 * page's controls were never reached and where the focused element showed no ring that stands
 * out 3:1 from what is behind it.
 */
export async function walk(page: Page): Promise<{ unreached: string[]; stops: Stop[] }> {
  const controls = await page.evaluate(() => {
    const selector = 'a[href], button, input, select, textarea, [tabindex], [role="switch"], [role="tab"], [contenteditable="true"]';
    const found: string[] = [];
    let n = 0;
    for (const el of document.querySelectorAll<HTMLElement>(selector)) {
      el.removeAttribute('data-kb');
      const disabled = (el as HTMLButtonElement).disabled === true || el.closest('[inert]') !== null;
      const hidden = el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden';
      // A tab list is reached through its selected tab; the others follow the arrow keys.
      const roving = el.getAttribute('role') === 'tab' && el.tabIndex < 0;
      if (disabled || hidden || roving || (el.hasAttribute('tabindex') && el.tabIndex < 0)) continue;
      el.dataset.kb = String(n++);
      found.push(`${el.tagName.toLowerCase()} «${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}»`);
    }
    return found;
  });

  await ensureContrast(page);
  // The ring is judged as it settles: a colour transition would be read at its first frame.
  const still = await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  const stops: Stop[] = [];
  const seen = new Set<string>();
  // The walk goes on from wherever the focus was last, and passes through the browser's own
  // controls between the end of the page and its start: it ends where it first comes round.
  let outside = 0;
  for (let i = 0; i < 2 * controls.length + 10 && outside < 4; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(focusedStop);
    if (stop === null) {
      outside++;
      continue;
    }
    outside = 0;
    if (seen.has(stop.id)) break;
    seen.add(stop.id);
    stops.push(stop);
  }
  await still.evaluate((el) => (el as Element).remove());
  const unreached = controls.filter((_, i) => !seen.has(String(i)));
  return { unreached, stops };
}

/** Runs in the page: the focused element and whether its ring can be seen. */
function focusedStop(): Stop | null {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return null;
  const what = `${el.tagName.toLowerCase()} «${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}»`;
  const { rgba, over, ratio, behind } = (window as unknown as { __contrast: Contrast }).__contrast;
  const style = getComputedStyle(el);
  let unseen = '';
  if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 1) {
    unseen = 'no outline';
  } else {
    const under = behind(el.parentElement);
    const r = ratio(over(rgba(style.outlineColor), under), under);
    if (r < 3) unseen = `outline ${r.toFixed(2)}:1 against its background`;
  }
  return { id: el.dataset.kb ?? `unlisted ${what}`, what, unseen };
}

/** Runs in the page: placeholders below 4.5:1 against their field, which axe-core leaves out. */
function placeholderFindings(): { target: string; summary: string }[] {
  const { rgba, over, ratio, behind } = (window as unknown as { __contrast: Contrast }).__contrast;
  const found: { target: string; summary: string }[] = [];
  for (const el of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input[placeholder], textarea[placeholder]')) {
    if (el.getClientRects().length === 0 || el.placeholder === '') continue;
    const field = behind(el);
    const r = ratio(over(rgba(getComputedStyle(el, '::placeholder').color), field), field);
    if (r < 4.5) {
      const name = el.getAttribute('aria-label') ?? el.id ?? el.tagName.toLowerCase();
      found.push({ target: `${el.tagName.toLowerCase()} «${name}»`, summary: `placeholder «${el.placeholder}» at ${r.toFixed(2)}:1` });
    }
  }
  return found;
}

interface Contrast {
  rgba(css: string): number[];
  over(top: number[], under: number[]): number[];
  ratio(a: number[], b: number[]): number;
  /** The colour an element's backgrounds and its ancestors' make together, laid one over another. */
  behind(el: Element | null): number[];
}

/** Runs in the page: the colour arithmetic the checks above share, as window.__contrast. */
function installContrast(): void {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  // Any CSS colour, oklch and color-mix included, as 8-bit sRGB with alpha from 0 to 1.
  const rgba = (css: string) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = '#000';
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const luminance = (c: number[]) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a: number[], b: number[]) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const behind = (el: Element | null) => {
    const layers: number[][] = [];
    for (let node = el; node; node = node.parentElement) layers.push(rgba(getComputedStyle(node).backgroundColor));
    let colour = [255, 255, 255, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  (window as unknown as { __contrast: Contrast }).__contrast = { rgba, over, ratio, behind };
}

async function ensureContrast(page: Page): Promise<void> {
  if (!(await page.evaluate(() => '__contrast' in window))) await page.evaluate(installContrast);
}
