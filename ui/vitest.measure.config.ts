// Measurements through the real window (./bench resume): WebKitGTK's WebDriver drives the built
// application under a display. Figures, not pass/fail checks.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/measure/resume.measure.ts'],
    testTimeout: 1_800_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    maxConcurrency: 1,
    pool: 'forks',
  },
});
