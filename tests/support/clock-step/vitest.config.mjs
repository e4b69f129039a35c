// The runner of step.test.js alone, in a child process of its own.
import { defineConfig } from 'vitest/config';

export default defineConfig({ test: { include: ['step.test.js'], pool: 'forks' } });
