import { describe, expect, it } from 'vitest';
import { CORE_VERSION_UNKNOWN, coreVersionLabel, loadCoreVersion } from './core-version';

describe('the core version as the settings page names it', () => {
  it.each<[string, unknown, string]>([
    ['the core’s own line', 'sing-box version 1.13.19', 'sing-box 1.13.19'],
    ['a note after the number', 'sing-box version 1.13.0 (stand-in core: no traffic is tunnelled)', 'sing-box 1.13.0'],
    ['a pre-release', 'sing-box version 1.14.0-beta.2', 'sing-box 1.14.0-beta.2'],
    ['a leading v and blanks', '  sing-box version v1.13.19\n', 'sing-box 1.13.19'],
    ['no word "version"', 'sing-box 1.13.19', 'sing-box 1.13.19'],
    ['no name', 'version 1.13.19', CORE_VERSION_UNKNOWN],
    ['no number', 'sing-box version unknown', CORE_VERSION_UNKNOWN],
    ['an empty line', '', CORE_VERSION_UNKNOWN],
    ['not text', null, CORE_VERSION_UNKNOWN],
  ])('%s', (_l, line, shown) => {
    expect(coreVersionLabel(line)).toBe(shown);
  });

  it('a host that cannot run the core reads as unknown', async () => {
    expect(await loadCoreVersion(() => Promise.reject(new Error('failed to run sing-box version: not found')))).toBe(CORE_VERSION_UNKNOWN);
    expect(await loadCoreVersion(async () => 'sing-box version 1.13.19')).toBe('sing-box 1.13.19');
  });
});
