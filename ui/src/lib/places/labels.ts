// How a location and a Profile are named and labelled wherever they are shown.
import type { LocationStatus } from '$lib/api';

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

interface KindLabels {
  role: string;
  kind: string;
  description: string;
  /** The short protocol badge of the home screen's location card. */
  badge: string;
}

const VLESS_LABELS: KindLabels = {
  role: 'Основной',
  kind: 'VLESS+Reality',
  description: 'Быстрый — подходит для большинства сетей',
  badge: 'Reality',
};

const KIND_LABELS: Readonly<Record<string, KindLabels>> = {
  amneziawg: {
    role: 'Устойчивый',
    kind: 'AmneziaWG',
    description: 'Работает там, где обычное подключение нестабильно',
    badge: 'AWG',
  },
  hysteria2: {
    role: 'Скоростной',
    kind: 'Hysteria2',
    description: 'Держит скорость на потерях — но требует, чтобы в сети был открыт UDP',
    badge: 'HY2',
  },
};

// Every kind the table does not name is shown as the VLESS one.
const labelsOf = (kind: unknown): KindLabels =>
  (typeof kind === 'string' && Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : undefined) ?? VLESS_LABELS;

export const roleLabel = (kind: unknown): string => labelsOf(kind).role;
export const kindLabel = (kind: unknown): string => labelsOf(kind).kind;
export const kindDescription = (kind: unknown): string => labelsOf(kind).description;
export const transportBadge = (kind: unknown): string => labelsOf(kind).badge;

interface Named {
  name?: unknown;
  country?: unknown;
  kind?: unknown;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** "—" is what the backend's missing country or city turns into. */
export const isSet = (v: unknown): v is string => typeof v === 'string' && v !== '' && v !== '—';

/** The Russian name of a two-letter country code in any case, when the table has it. */
export function countryName(code: unknown): string | undefined {
  const upper = text(code).toUpperCase();
  return Object.hasOwn(COUNTRY_NAMES, upper) ? COUNTRY_NAMES[upper] : undefined;
}

/** The country's name, else a country word before "·" in the name, else the code, else "Сервер". */
export function locationTitle(profile: Named): string {
  const known = countryName(profile.country);
  if (known) return known;
  const name = text(profile.name);
  const dot = name.indexOf('·');
  if (dot >= 0) {
    const head = name.slice(0, dot).trim();
    if (head && head !== name) return head;
  }
  if (isSet(profile.country)) return profile.country;
  return 'Сервер';
}

// Names that only repeat the protocol say nothing beside the labels.
const PROTOCOL_NAMES = new Set(['VLESS', 'AmneziaWG', 'VLESS+Reality', 'Hysteria2']);

/** The Profile's own name when it adds something to its group title and labels; else "". */
export function extraName(profile: Named, title: string): string {
  const name = text(profile.name).trim();
  if (
    name === '' ||
    name === title ||
    name.startsWith(`${title} ·`) ||
    name === roleLabel(profile.kind) ||
    name === kindLabel(profile.kind) ||
    PROTOCOL_NAMES.has(name)
  ) {
    return '';
  }
  return name;
}

const VANTAGES: Readonly<Record<string, string>> = {
  'ru-edge': ' · проверено из России',
  'control-plane': ' · проверено из Европы',
  '': '',
};

function vantageSuffix(vantage: string): string {
  return Object.hasOwn(VANTAGES, vantage) ? VANTAGES[vantage] : ` · проверено: ${vantage}`;
}

export type ShortStatus = { text: 'работает' | 'не отвечает' | 'нет данных'; tone: 'green' | 'rose' | 'grey' };

/** The full sentence about a location's health, used as the short status's tooltip. */
export function statusText(status: LocationStatus | null | undefined): string {
  if (!status || (status.status !== 'up' && status.status !== 'down')) return 'состояние неизвестно';
  return (status.status === 'up' ? 'работает' : 'не отвечает') + vantageSuffix(status.vantage ?? '');
}

export function shortStatus(status: LocationStatus | null | undefined): ShortStatus {
  if (status?.status === 'up') return { text: 'работает', tone: 'green' };
  if (status?.status === 'down') return { text: 'не отвечает', tone: 'rose' };
  return { text: 'нет данных', tone: 'grey' };
}

export const DOWN_ADVICE = '. Выберите другую локацию — эта сейчас не пропускает трафик.';
