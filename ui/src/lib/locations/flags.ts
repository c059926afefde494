// Drawings of the country flags in a 3 × 2 unit box.

export type FlagShape =
  | { kind: 'rect'; x: number; y: number; w: number; h: number; fill: string; transform?: string }
  | { kind: 'circle'; cx: number; cy: number; r: number; fill: string }
  | { kind: 'polygon'; points: string; fill: string; transform?: string };

const horizontal = (a: string, b: string, c: string): FlagShape[] =>
  [a, b, c].map((fill, i) => ({ kind: 'rect', x: 0, y: (i * 2) / 3, w: 3, h: 2 / 3, fill }));

const vertical = (a: string, b: string, c: string): FlagShape[] =>
  [a, b, c].map((fill, i) => ({ kind: 'rect', x: i, y: 0, w: 1, h: 2, fill }));

const nordic = (field: string, cross: string): FlagShape[] => [
  { kind: 'rect', x: 0, y: 0, w: 3, h: 2, fill: field },
  { kind: 'rect', x: 0, y: 0.78, w: 3, h: 0.44, fill: cross },
  { kind: 'rect', x: 0.86, y: 0, w: 0.44, h: 2, fill: cross },
];

function starsAndStripes(): FlagShape[] {
  const shapes: FlagShape[] = [{ kind: 'rect', x: 0, y: 0, w: 3, h: 2, fill: '#ffffff' }];
  for (let k = 0; k <= 6; k++) shapes.push({ kind: 'rect', x: 0, y: (k * 4) / 13, w: 3, h: 2 / 13, fill: '#b22234' });
  shapes.push({ kind: 'rect', x: 0, y: 0, w: 1.235, h: 14 / 13, fill: '#3c3b6e' });
  for (let row = 0; row < 4; row++) {
    for (let col = 0; col < 5; col++) {
      shapes.push({
        kind: 'circle',
        cx: 0.13 + col * 0.245 + (row % 2 === 1 ? 0.1225 : 0),
        cy: 0.14 + row * 0.25,
        r: 0.052,
        fill: '#ffffff',
      });
    }
  }
  return shapes;
}

function crescent(field: string, ink: string): FlagShape[] {
  return [
    { kind: 'rect', x: 0, y: 0, w: 3, h: 2, fill: field },
    { kind: 'circle', cx: 1.15, cy: 1, r: 0.42, fill: ink },
    { kind: 'circle', cx: 1.29, cy: 1, r: 0.34, fill: field },
    {
      kind: 'polygon',
      points: '1.86,1 1.66,0.93 1.79,0.76 1.79,0.97 1.66,1.07',
      fill: ink,
      // Read right to left: 0.02 left, scaled by 1.35, then moved by (−0.47, −0.26).
      transform: 'translate(-0.47 -0.26) scale(1.35) translate(-0.02 0)',
    },
  ];
}

function sun(field: string, ink: string): FlagShape[] {
  const shapes: FlagShape[] = [
    { kind: 'rect', x: 0, y: 0, w: 3, h: 2, fill: field },
    { kind: 'circle', cx: 1.5, cy: 0.92, r: 0.3, fill: ink },
  ];
  for (let k = 0; k < 12; k++) {
    shapes.push({ kind: 'rect', x: 1.47, y: 0.5, w: 0.06, h: 0.14, fill: ink, transform: `rotate(${k * 30} 1.5 0.92)` });
  }
  return shapes;
}

export type FlagDrawing =
  | { drawing: 'horizontal' | 'vertical'; colours: readonly [string, string, string] }
  | { drawing: 'nordic'; field: string; cross: string }
  | { drawing: 'stars-and-stripes' }
  | { drawing: 'crescent' | 'sun'; field: string; ink: string };

/** The flags drawn, by upper-cased country code; any other code is shown as a globe. */
export const FLAGS: Readonly<Record<string, FlagDrawing>> = {
  RU: { drawing: 'horizontal', colours: ['#ffffff', '#0039a6', '#d52b1e'] },
  NL: { drawing: 'horizontal', colours: ['#ae1c28', '#ffffff', '#21468b'] },
  DE: { drawing: 'horizontal', colours: ['#000000', '#dd0000', '#ffce00'] },
  AM: { drawing: 'horizontal', colours: ['#d90012', '#0033a0', '#f2a800'] },
  AT: { drawing: 'horizontal', colours: ['#ed2939', '#ffffff', '#ed2939'] },
  EE: { drawing: 'horizontal', colours: ['#0072ce', '#000000', '#ffffff'] },
  FR: { drawing: 'vertical', colours: ['#002395', '#ffffff', '#ed2939'] },
  FI: { drawing: 'nordic', field: '#ffffff', cross: '#003580' },
  SE: { drawing: 'nordic', field: '#006aa7', cross: '#fecc00' },
  US: { drawing: 'stars-and-stripes' },
  TR: { drawing: 'crescent', field: '#e30a17', ink: '#ffffff' },
  KZ: { drawing: 'sun', field: '#00afca', ink: '#fec50c' },
};

function shapesOf(flag: FlagDrawing): FlagShape[] {
  switch (flag.drawing) {
    case 'horizontal':
      return horizontal(...flag.colours);
    case 'vertical':
      return vertical(...flag.colours);
    case 'nordic':
      return nordic(flag.field, flag.cross);
    case 'stars-and-stripes':
      return starsAndStripes();
    case 'crescent':
      return crescent(flag.field, flag.ink);
    case 'sun':
      return sun(flag.field, flag.ink);
  }
}

/** The drawing for a country code, or null when the code has none (a globe is drawn instead). */
export function flagShapes(code: unknown): FlagShape[] | null {
  if (typeof code !== 'string' || !/^[A-Za-z]{2}$/.test(code)) return null;
  const upper = code.toUpperCase();
  return Object.hasOwn(FLAGS, upper) ? shapesOf(FLAGS[upper]) : null;
}
