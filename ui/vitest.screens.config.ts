// ./screens: every page and state pictured in the real window (not part of ./test). The binary
// comes from VEYRA_BIN_DIR, else ../build/dev/bin; the pictures go to ../build/screens/.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/window/screens/**/*.screens.ts'],
    setupFiles: ['e2e/window/evidence.ts'],
    testTimeout: 300_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    maxConcurrency: 1,
    pool: 'forks',
  },
});
