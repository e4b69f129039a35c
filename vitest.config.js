// Unit tests of the page modules (jsdom).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['tests/web/**/*.test.js'],
  },
});
