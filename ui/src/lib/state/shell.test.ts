import { afterEach, describe, expect, it, vi } from 'vitest';

const seam = vi.hoisted(() => ({
  isInsideShell: () => false,
  openExternal: undefined as undefined | ((url: string) => Promise<void>),
}));
vi.mock('$lib/host', () => seam);

import { openExternal } from './shell';

afterEach(() => {
  seam.openExternal = undefined;
});

describe('openExternal', () => {
  it('hands the address to the host seam when it has an opener', async () => {
    const opened: string[] = [];
    seam.openExternal = async (url) => void opened.push(url);
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openExternal('https://veyra.example.com/cabinet');
    expect(opened).toEqual(['https://veyra.example.com/cabinet']);
    expect(open).not.toHaveBeenCalled();
  });

  it('opens a new window without opener or referrer when the seam has none', async () => {
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openExternal('mailto:support@veyra.example.com');
    expect(open).toHaveBeenCalledWith('mailto:support@veyra.example.com', '_blank', 'noopener,noreferrer');
  });
});
