// Real-window end-to-end tests: WebKitGTK's WebDriver drives the built application under a
// display (./test provides Xvfb). The binary comes from VEYRA_BIN_DIR, else ../build/dev/bin.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/window/**/*.e2e.ts'],
    setupFiles: ['e2e/window/evidence.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    maxConcurrency: 1,
    pool: 'forks',
  },
});
