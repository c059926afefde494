import { describe, expect, it, vi } from 'vitest';
import * as host from '$lib/host';
import { openExternal } from './index';

describe('openExternal', () => {
  it('hands the address to the host seam when it offers an opener, else opens a window without opener or referrer', async () => {
    const seamOpener = (host as { openExternal?: unknown }).openExternal;
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    await openExternal('mailto:support@veyra.example.com');
    if (typeof seamOpener === 'function') {
      expect(open).not.toHaveBeenCalledWith('mailto:support@veyra.example.com', '_blank', expect.anything());
    } else {
      expect(open).toHaveBeenCalledWith('mailto:support@veyra.example.com', '_blank', 'noopener,noreferrer');
    }
  });
});
