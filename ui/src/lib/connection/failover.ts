// Moving the user to a location that works when theirs stops carrying traffic. A censor blocks a
// protocol or a server's address, not the user's need: once the location in use is lost and one
// quick attempt at it fails, the other locations are tried, each proven by traffic through a core
// of its own, and the first that carries traffic is kept. These rules choose the order, the
// limits and the words; the runner in controller.ts starts the cores.

import type { ProfileKind } from '$lib/state/profile';

/** The one attempt at the lost location before others are tried starts at once: the host has
 *  already watched its core fail for seconds before calling the tunnel lost. */
export const SAME_LOCATION_DELAY_MS = 0;
/** How long that attempt's core has to pass a request: less than a candidate, since a location
 *  that just stopped answering rarely answers late, and every second here delays the search. */
export const SAME_LOCATION_VERIFY_MS = 3_000;
/** How long a candidate's core has to pass a request. A working server passes the host's first
 *  test within a second or two; a blocked one never does, and each one tried costs this much on
 *  top of the core's start (3–4 s in the lab). */
export const CANDIDATE_VERIFY_MS = 4_000;

export const NO_LOCATION_ANSWERS =
  'Ни одна локация не отвечает: похоже, доступ к серверам заблокирован. Нажмите кнопку, чтобы попробовать снова.';

/** The give-up text, with what the last location tried showed: a core that could not start at
 *  all reads differently from servers that stayed silent. */
export function noLocationAnswersMessage(lastSaw: string | null = null): string {
  const saw = lastSaw?.trim() ?? '';
  if (saw === '') return NO_LOCATION_ANSWERS;
  return `${NO_LOCATION_ANSWERS} Последняя попытка: ${saw}${/[.!?…]$/.test(saw) ? '' : '.'}`;
}

export interface Candidate {
  readonly id: string;
  readonly country: string;
  readonly kind: ProfileKind;
  /** The last measured delay in milliseconds; null when never measured or not answered. */
  readonly delayMs: number | null;
}

/**
 * The locations to try after `lost`, in order: another protocol of the same country first
 * (the same servers' country, reached differently), then every other by its last measured
 * delay, the unmeasured last. Among equal delays a protocol other than the lost one comes
 * first: a censor blocks a protocol more often than a server. Locations already tried in this
 * search are left out.
 */
export function candidateOrder(lost: Candidate, all: readonly Candidate[], tried: ReadonlySet<string> = new Set()): Candidate[] {
  const rank = (c: Candidate) => (c.country === lost.country && c.kind !== lost.kind ? 0 : 1);
  const delay = (c: Candidate) => (c.delayMs !== null && Number.isFinite(c.delayMs) && c.delayMs > 0 ? c.delayMs : Number.POSITIVE_INFINITY);
  const sameKind = (c: Candidate) => (c.kind === lost.kind ? 1 : 0);
  return all
    .map((c, index) => ({ c, index }))
    .filter(({ c }) => c.id !== lost.id && !tried.has(c.id))
    .sort((a, b) => rank(a.c) - rank(b.c) || delay(a.c) - delay(b.c) || sameKind(a.c) - sameKind(b.c) || a.index - b.index)
    .map(({ c }) => c);
}

/** What the search does after a candidate failed (or before the first one). */
export type SearchStep = { kind: 'try'; candidate: Candidate } | { kind: 'give-up'; message: string };

/**
 * The next step of a search that started from `lost`: the next untried candidate, or, once every
 * location has been tried, the end with a text that says none answers. A search never goes round
 * twice: the retry is the user's, from the main button.
 */
export function nextSearchStep(lost: Candidate, all: readonly Candidate[], tried: ReadonlySet<string>, lastSaw: string | null = null): SearchStep {
  const [next] = candidateOrder(lost, all, tried);
  return next ? { kind: 'try', candidate: next } : { kind: 'give-up', message: noLocationAnswersMessage(lastSaw) };
}

const KIND_NAMES: Record<ProfileKind, string> = {
  vless: 'VLESS+Reality',
  hysteria2: 'Hysteria2',
  amneziawg: 'AmneziaWG',
};

export function kindName(kind: ProfileKind): string {
  return KIND_NAMES[kind] ?? kind;
}

/** What the lost location's checks saw, as the notice says it. */
export function seenClause(seen: string): string {
  const s = seen.trim().replace(/^трафик не проходит через туннель:\s*/, '');
  return s === '' ? 'не отвечает' : s.replace(/^сервер\s+/, '');
}

export interface Named {
  readonly name: string;
  readonly kind: ProfileKind;
}

/** The locations page's mark on a location whose core carried no traffic when last tried. */
export function blockedText(kind: ProfileKind, seen: string): string {
  return `${kindName(kind)}: сейчас не пропускает трафик (${seenClause(seen)})`;
}

/** The home screen's notice after a move: where the user now is and why. */
export function movedNotice(to: Named, from: Named, seen: string): string {
  return `Переключено на ${to.name} (${kindName(to.kind)}): ${from.name} — ${seenClause(seen)}`;
}

/** The line a search leaves in the journal, one per location tried. */
export function journalLine(event: 'lost' | 'failed' | 'moved' | 'gave-up' | 'back', who: Named | null, seen = ''): string {
  const where = who ? `${who.name} (${kindName(who.kind)})` : '';
  switch (event) {
    case 'lost':
      return `Смена локации: ${where} не пропускает трафик (${seenClause(seen)}), ищем рабочую`;
    case 'failed':
      return `Смена локации: ${where} не подошла (${seenClause(seen)})`;
    case 'moved':
      return `Смена локации: подключено через ${where}`;
    case 'gave-up':
      return 'Смена локации: ни одна локация не ответила';
    case 'back':
      return `Смена локации: ${where} снова пропускает трафик, предложено вернуться`;
  }
}
