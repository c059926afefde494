// Accessibility in preview mode: axe-core's WCAG 2.1 A/AA rules over every page and state in
// both themes, and a keyboard walk of each page, in Debian's Chromium under playwright-core.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/a11y/**/*.a11y.ts'],
    globalSetup: ['e2e/preview/global-setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
