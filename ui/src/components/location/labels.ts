// How a location is named and labelled wherever a Profile is shown.

export const COUNTRY_NAMES: Readonly<Record<string, string>> = {
  NL: 'Нидерланды',
  RU: 'Россия',
  DE: 'Германия',
  FI: 'Финляндия',
  SE: 'Швеция',
  FR: 'Франция',
  US: 'США',
  TR: 'Турция',
  KZ: 'Казахстан',
  AM: 'Армения',
  AT: 'Австрия',
  EE: 'Эстония',
};

interface Named {
  name?: unknown;
  country?: unknown;
  kind?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function locationTitle(profile: Named): string {
  const country = text(profile.country);
  const known = COUNTRY_NAMES[country.toUpperCase()];
  if (known) return known;
  const name = text(profile.name);
  const dot = name.indexOf('·');
  if (dot >= 0) {
    const head = name.slice(0, dot).trim();
    if (head && head !== name) return head;
  }
  if (country && country !== '—') return country;
  return 'Сервер';
}

export function roleLabel(kind: unknown): string {
  if (kind === 'amneziawg') return 'Устойчивый';
  if (kind === 'hysteria2') return 'Скоростной';
  return 'Основной';
}

/** The short protocol badge of the home screen's location card. */
export function transportBadge(kind: unknown): string {
  if (kind === 'amneziawg') return 'AWG';
  if (kind === 'hysteria2') return 'HY2';
  return 'Reality';
}
