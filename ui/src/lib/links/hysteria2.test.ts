import { describe, expect, it } from 'vitest';
import { Hysteria2ParseError, parseHysteria2 } from './index';

describe('parseHysteria2 rejects', () => {
  it.each([
    ['', 'ожидалась схема hy2:// или hysteria2://'],
    ['hy2:/pw@h:443', 'ожидалась схема hy2:// или hysteria2://'],
    ['tuic://pw@h:443', 'ожидалась схема hy2:// или hysteria2://'],
    ['hy2://', 'после схемы ничего нет'],
    ['  hysteria2://  ', 'после схемы ничего нет'],
    ['hy2://h:443', 'не указан пароль перед @'],
    ['hy2://h:443?sni=a@b', 'не указан пароль перед @'],
    ['hy2://@h:443', 'пустой пароль'],
    ['hy2://pw@[2001:db8::1:443', 'у адреса IPv6 нет закрывающей скобки'],
    ['hy2://pw@[2001:db8::1]', 'после адреса IPv6 нет :порта'],
    ['hy2://pw@host', 'не указан :порт'],
    ['hy2://pw@:443', 'пустой хост'],
    ['hy2://pw@h:443-450', 'недопустимый порт: 443-450'],
    ['hy2://pw@h:443,444', 'недопустимый порт: 443,444'],
    ['hy2://pw@h:443/?sni=s', 'недопустимый порт: 443/'],
    ['hy2://pw@h:70000', 'недопустимый порт: 70000'],
    ['hy2://pw@h:443?obfs=salamander', 'obfs=salamander без obfs-password'],
    ['hy2://pw@h:443?obfs=salamander&obfs-password=&obfs_password=x', 'obfs=salamander без obfs-password'],
    ['hy2://pw@h:443?obfs=%20XOR%20', 'неизвестный obfs: xor'],
  ])('%s → %s', (text, detail) => {
    let caught: unknown;
    try {
      parseHysteria2(text);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(Hysteria2ParseError);
    expect((caught as Error).name).toBe('Hysteria2ParseError');
    expect((caught as Error).message).toBe(`Некорректная ссылка hy2://: ${detail}`);
  });

  it('a malformed escape in the password fails with the decoder error', () => {
    expect(() => parseHysteria2('hy2://p%zz@h:443')).toThrow(URIError);
  });
});

describe('parseHysteria2 reads', () => {
  it('every member in order', () => {
    const link = parseHysteria2(
      ' HYSTERIA2://p%40ss@edge.example.net:8443?sni=%20sni.example%20&insecure=%20TRUE&alpn=h3,%20,h3-29&obfs=Salamander&obfs_password=ob#%D0%94%D0%B5 ',
    );
    expect(JSON.stringify(link)).toBe(
      JSON.stringify({
        password: 'p@ss',
        host: 'edge.example.net',
        port: 8443,
        remark: 'Де',
        sni: 'sni.example',
        insecure: true,
        alpn: ['h3', 'h3-29'],
        obfs: { type: 'salamander', password: 'ob' },
      }),
    );
  });

  it.each([
    ['HY2 capital scheme', 'HY2://pw@h.example:443', { host: 'h.example', sni: 'h.example', insecure: false }],
    ['password split at the last @', 'hy2://a@b@c@h.example:443', { password: 'a@b@c', host: 'h.example' }],
    ['escaped @ in the password', 'hy2://a%40b@h:443', { password: 'a@b', host: 'h' }],
    ['bracketed IPv6', 'hy2://pw@[2001:db8::2]:443', { host: '2001:db8::2', port: 443 }],
    ['bare IPv6', 'hy2://pw@2001:db8::2:443', { host: '2001:db8::2', port: 443 }],
    ['blank sni falls back to host', 'hy2://pw@h:443?sni=%20', { sni: 'h' }],
    ['insecure=1', 'hy2://pw@h:443?insecure=1', { insecure: true }],
    ['insecure=yes is not insecure', 'hy2://pw@h:443?insecure=yes', { insecure: false }],
    ['malformed remark kept raw', 'hy2://pw@h:443#%E0%A4x', { remark: '%E0%A4x' }],
    ['hex port', 'hy2://pw@h:0x1BB', { port: 443 }],
  ])('%s', (_n, text, want) => {
    expect(parseHysteria2(text)).toMatchObject(want);
  });

  it.each([
    ['no obfs', '', undefined],
    ['obfs=none', 'obfs=none', undefined],
    ['empty obfs', 'obfs=', undefined],
    ['hyphen password preferred', 'obfs=salamander&obfs-password=a&obfs_password=b', { type: 'salamander', password: 'a' }],
    ['underscore spelling when hyphen absent', 'obfs=SALAMANDER&obfs_password=b', { type: 'salamander', password: 'b' }],
  ])('obfs: %s', (_n, query, obfs) => {
    const link = parseHysteria2(`hy2://pw@h:443?${query}`);
    expect(link.obfs).toEqual(obfs);
    expect('obfs' in link).toBe(obfs !== undefined);
  });

  it('an alpn of a single comma leaves no alpn member', () => {
    expect('alpn' in parseHysteria2('hy2://pw@h:443?alpn=,')).toBe(false);
  });
});
