import { describe, expect, it } from 'vitest';
import { type ProfileLike, chooseActiveProfile } from './lifecycle';

const p = (id: string, name: string, kind: string, locationId?: string): ProfileLike => ({ id, name, kind, ...(locationId ? { locationId } : {}) });

describe('the active Profile after a refresh', () => {
  const received = [
    p('n1', 'Амстердам', 'vless', 'nl-ams'),
    p('n2', 'Амстердам', 'amneziawg', 'nl-ams'),
    p('n3', 'Франкфурт', 'amneziawg', 'de-fra'),
    p('n4', 'Вена', 'vless'),
  ];
  it.each([
    ['same location and kind', p('o', 'other', 'amneziawg', 'nl-ams'), 'n2'],
    ['location gone: same name and kind', p('o', 'Вена', 'vless', 'at-vie'), 'n4'],
    ['no location: same name and kind', p('o', 'Франкфурт', 'amneziawg'), 'n3'],
    ['only the kind matches', p('o', 'Осло', 'amneziawg', 'no-osl'), 'n2'],
    ['nothing matches: the first', p('o', 'Осло', 'hysteria2', 'no-osl'), 'n1'],
    ['nothing was active: the first', null, 'n1'],
    ['a location id alone is not enough', p('o', 'x', 'hysteria2', 'nl-ams'), 'n1'],
  ])('%s', (_l, old, id) => {
    expect(chooseActiveProfile(old, received)?.id).toBe(id);
  });

  it('an empty list gives none', () => {
    expect(chooseActiveProfile(p('o', 'x', 'vless'), [])).toBeNull();
  });
});
