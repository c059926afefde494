import { describe, expect, it } from 'vitest';
import { openRenewal } from './renewal';

const CABINET = 'https://site.example.com/cabinet.html';

describe('renewal shortcut', () => {
  it.each([
    ['code and renew address', 'CODE42', 'https://pay.example.com/r/1', true, ['copy CODE42', 'open https://pay.example.com/r/1'], true],
    ['empty renew address falls back to the cabinet', 'CODE42', '', true, ['copy CODE42', `open ${CABINET}`], true],
    ['no code: nothing copied', null, undefined, true, [`open ${CABINET}`], false],
    ['clipboard refused: still opens, no confirmation', 'CODE42', undefined, false, [`open ${CABINET}`], false],
  ])('%s', async (_l, code, renewUrl, clipboardWorks, log, confirmed) => {
    const seen: string[] = [];
    const copied = await openRenewal({
      inviteCode: () => code,
      renewUrl: () => renewUrl,
      cabinetUrl: CABINET,
      copy: async (t) => {
        if (!clipboardWorks) throw new Error('denied');
        seen.push(`copy ${t}`);
      },
      openExternal: async (u) => {
        seen.push(`open ${u}`);
      },
    });
    expect(seen).toEqual(log);
    expect(copied).toBe(confirmed);
  });

  it('copies before opening, because the cabinet asks for the code', async () => {
    const seen: string[] = [];
    await openRenewal({
      inviteCode: () => 'C',
      renewUrl: () => undefined,
      cabinetUrl: CABINET,
      copy: () => new Promise((r) => setTimeout(() => (seen.push('copied'), r()), 5)),
      openExternal: async () => void seen.push('opened'),
    });
    expect(seen).toEqual(['copied', 'opened']);
  });
});
