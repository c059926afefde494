// The front end's configurations against the real core: every document the builder can write
// is loaded by `sing-box check`. The core comes from VEYRA_CORE, else ../build/dev/real/sing-box.
import { defineConfig } from 'vitest/config';
import base from './vite.config';

export default defineConfig({
  ...base,
  test: {
    include: ['e2e/core/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
  },
});
