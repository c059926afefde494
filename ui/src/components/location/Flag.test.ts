import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { FLAGS } from '$lib/locations';
import Flag from './Flag.svelte';

afterEach(cleanup);

/** The drawn picture as plain records: element name and the attributes that place and colour it. */
function drawing(code: string, width?: number) {
  render(Flag, { code, width });
  const svg = screen.getByRole('img', { name: code.toUpperCase() });
  const parts = [...svg.children].map((el) => {
    const a = (name: string) => el.getAttribute(name);
    const num = (name: string) => Number(a(name));
    switch (el.tagName) {
      case 'rect':
        return { tag: 'rect', x: num('x'), y: num('y'), w: num('width'), h: num('height'), fill: a('fill'), transform: a('transform') };
      case 'circle':
        return { tag: 'circle', cx: num('cx'), cy: num('cy'), r: num('r'), fill: a('fill') };
      default:
        return { tag: el.tagName, points: a('points'), fill: a('fill'), transform: a('transform') };
    }
  });
  const frame = parts.pop()!;
  return { svg, parts, frame, frameEl: svg.lastElementChild! };
}

const close = (a: number, b: number) => Math.abs(a - b) < 1e-9;

describe('flag drawings', () => {
  const bands = (Object.entries(FLAGS) as [string, (typeof FLAGS)[string]][]).filter(([, f]) => f.drawing === 'horizontal' || f.drawing === 'vertical');

  it.each(bands)('%s: three bands in its colours, in order', (code, flag) => {
    const { parts } = drawing(code);
    const colours = 'colours' in flag ? flag.colours : [];
    expect(parts.map((p) => p.fill)).toEqual([...colours]);
    for (const [i, p] of parts.entries()) {
      if (flag.drawing === 'horizontal') expect(p).toMatchObject({ x: 0, w: 3 }), expect(close((p as { y: number }).y, (i * 2) / 3) && close((p as { h: number }).h, 2 / 3)).toBe(true);
      else expect(p).toMatchObject({ x: i, y: 0, w: 1, h: 2 });
    }
  });

  it.each([
    ['FI', '#ffffff', '#003580'],
    ['SE', '#006aa7', '#fecc00'],
  ])('%s: a Nordic cross, bars at y 0.78 and x 0.86, 0.44 wide', (code, field, cross) => {
    expect(drawing(code).parts).toEqual([
      { tag: 'rect', x: 0, y: 0, w: 3, h: 2, fill: field, transform: null },
      { tag: 'rect', x: 0, y: 0.78, w: 3, h: 0.44, fill: cross, transform: null },
      { tag: 'rect', x: 0.86, y: 0, w: 0.44, h: 2, fill: cross, transform: null },
    ]);
  });

  it('US: white field, seven red stripes, the blue canton and four rows of five stars', () => {
    const { parts } = drawing('US');
    expect(parts[0]).toMatchObject({ tag: 'rect', w: 3, h: 2, fill: '#ffffff' });
    const stripes = parts.slice(1, 8);
    expect(stripes.every((s) => s.tag === 'rect' && s.fill === '#b22234' && s.w === 3)).toBe(true);
    stripes.forEach((s, k) => {
      const r = s as { y: number; h: number };
      expect(close(r.y, (k * 4) / 13) && close(r.h, 2 / 13)).toBe(true);
    });
    const canton = parts[8] as { x: number; y: number; w: number; h: number; fill: string };
    expect([canton.x, canton.y, canton.w, canton.fill]).toEqual([0, 0, 1.235, '#3c3b6e']);
    expect(close(canton.h, 14 / 13)).toBe(true);
    const stars = parts.slice(9) as { tag: string; cx: number; cy: number; r: number; fill: string }[];
    expect(stars).toHaveLength(20);
    stars.forEach((star, i) => {
      const row = Math.floor(i / 5);
      const col = i % 5;
      expect([star.tag, star.r, star.fill]).toEqual(['circle', 0.052, '#ffffff']);
      expect(close(star.cx, 0.13 + col * 0.245 + (row % 2 ? 0.1225 : 0))).toBe(true);
      expect(close(star.cy, 0.14 + row * 0.25)).toBe(true);
    });
  });

  it('TR: an ink disc cut by a field disc, and the star moved, scaled and moved again', () => {
    expect(drawing('TR').parts).toEqual([
      { tag: 'rect', x: 0, y: 0, w: 3, h: 2, fill: '#e30a17', transform: null },
      { tag: 'circle', cx: 1.15, cy: 1, r: 0.42, fill: '#ffffff' },
      { tag: 'circle', cx: 1.29, cy: 1, r: 0.34, fill: '#e30a17' },
      {
        tag: 'polygon',
        points: '1.86,1 1.66,0.93 1.79,0.76 1.79,0.97 1.66,1.07',
        fill: '#ffffff',
        transform: 'translate(-0.47 -0.26) scale(1.35) translate(-0.02 0)',
      },
    ]);
  });

  it('KZ: the sun disc and twelve rays turned by 30° steps about its centre', () => {
    const { parts } = drawing('KZ');
    expect(parts.slice(0, 2)).toEqual([
      { tag: 'rect', x: 0, y: 0, w: 3, h: 2, fill: '#00afca', transform: null },
      { tag: 'circle', cx: 1.5, cy: 0.92, r: 0.3, fill: '#fec50c' },
    ]);
    const rays = parts.slice(2);
    expect(rays.map((r) => (r as { transform: string }).transform)).toEqual(Array.from({ length: 12 }, (_, k) => `rotate(${k * 30} 1.5 0.92)`));
    expect(rays.every((r) => r.tag === 'rect' && (r as { x: number }).x === 1.47 && (r as { y: number }).y === 0.5 && (r as { w: number }).w === 0.06 && (r as { h: number }).h === 0.14 && r.fill === '#fec50c')).toBe(true);
  });

  it('every flag is a 3 : 2 box with a thin dark frame, sized from its width', () => {
    for (const code of Object.keys(FLAGS)) {
      const { svg, frameEl } = drawing(code.toLowerCase(), 26);
      expect([svg.getAttribute('viewBox'), svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['0 0 3 2', '26', '17']);
      expect([frameEl.getAttribute('fill'), frameEl.getAttribute('stroke'), frameEl.getAttribute('stroke-width')]).toEqual(['none', 'rgb(0 0 0 / 0.28)', '0.06']);
      cleanup();
    }
    render(Flag, { code: 'NL' });
    const svg = screen.getByRole('img', { name: 'NL' });
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['20', '13']);
  });

  it.each(['XX', 'NLD', 'N', '', '1A', 'hasOwnProperty', '—'])('%j is drawn as the globe named "Локация"', (code) => {
    const { container } = render(Flag, { code, width: 22 });
    const globe = screen.getByRole('img', { name: 'Локация' });
    expect(globe.querySelector('svg')).toBeTruthy();
    expect(container.querySelector('rect[fill]')).toBeNull();
  });
});
