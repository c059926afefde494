// Each parser fails with its own class so callers can tell a bad link from anything else.

export class VlessParseError extends Error {
  override name = 'VlessParseError';
  constructor(readonly detail: string) {
    super(`Invalid vless:// URL: ${detail}`);
  }
}

export class Hysteria2ParseError extends Error {
  override name = 'Hysteria2ParseError';
  constructor(readonly detail: string) {
    super(`Некорректная ссылка hy2://: ${detail}`);
  }
}

export class AmneziaWgParseError extends Error {
  override name = 'AmneziaWgParseError';
  constructor(readonly detail: string) {
    super(`Invalid AmneziaWG config: ${detail}`);
  }
}

export function isLinkParseError(e: unknown): e is VlessParseError | Hysteria2ParseError | AmneziaWgParseError {
  return e instanceof VlessParseError || e instanceof Hysteria2ParseError || e instanceof AmneziaWgParseError;
}
