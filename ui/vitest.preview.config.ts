// Preview mode in Chromium: the built front end served from loopback, driven by playwright-core.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/preview/**/*.e2e.ts'],
    globalSetup: ['e2e/preview/global-setup.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
