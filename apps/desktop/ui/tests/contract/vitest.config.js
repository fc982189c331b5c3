// The page/backend contract tests: the page's modules under Vite's transform
// (the kit's texts are JSX modules), in node, against the backend's programs.
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: resolve(import.meta.dirname, '../..'),
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: {
    environment: 'node',
    include: ['tests/contract/**/*.test.js'],
    testTimeout: 60_000,
  },
});
