import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import {
  AmneziaWgParseError,
  Hysteria2ParseError,
  parseAmneziaWg,
  parseHysteria2,
  parseVless,
  serverEndpointOf,
  VlessParseError,
} from './index';
import { vpnText, wgText, withScheme } from './testing/arbitraries';

function outcome(parse: (t: string) => unknown, own: new (...a: never[]) => Error, decoderErrorAllowed: boolean) {
  return (text: string) => {
    try {
      parse(text);
    } catch (e) {
      const ok = e instanceof own || (decoderErrorAllowed && e instanceof URIError);
      if (!ok) throw new Error(`unexpected ${String(e)} for ${JSON.stringify(text)}`);
      if (e instanceof own) expect(e.name).toBe(own.name);
    }
  };
}

describe('each parser returns a record or fails with its own error', () => {
  it('parseVless', () => {
    fc.assert(fc.property(withScheme(['vless://', 'VLESS://']), outcome(parseVless, VlessParseError, true)), { numRuns: 3000 });
  });

  it('parseHysteria2', () => {
    fc.assert(fc.property(withScheme(['hy2://', 'hysteria2://', ' HY2://']), outcome(parseHysteria2, Hysteria2ParseError, true)), { numRuns: 3000 });
  });

  it('parseAmneziaWg', () => {
    fc.assert(fc.property(fc.oneof(fc.string(), wgText, vpnText, withScheme(['vpn://'])), outcome(parseAmneziaWg, AmneziaWgParseError, false)), {
      numRuns: 3000,
    });
  });

  it('serverEndpointOf never fails', () => {
    const kind = fc.constantFrom('vless', 'hysteria2', 'amneziawg', 'other');
    fc.assert(
      fc.property(kind, fc.oneof(withScheme(['vless://', 'hy2://', 'vpn://']), wgText), (k, rawConfig) => {
        const ep = serverEndpointOf({ kind: k as 'vless', rawConfig });
        if (ep !== null) expect(Number.isInteger(ep.port) && ep.port >= 1 && ep.port <= 65535).toBe(true);
      }),
      { numRuns: 2000 },
    );
  });
});
