// The lint of the main window's modules (eslint -c desktop/ui/eslint.config.mjs),
// with the type information of tsconfig.json: a promise nobody awaits or
// catches, an empty handler that drops an error without saying why, and a
// name nobody uses fail it.
import { createRequire } from 'node:module';
import path from 'node:path';

// The npm packages live in .deps/ui (scripts/setup), not beside this file.
const tseslint = createRequire(path.join(import.meta.dirname, '../../.deps/ui/node_modules/'))('typescript-eslint');

export default [
  {
    files: ['web/app/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { '@typescript-eslint': tseslint.plugin },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      // An empty function (`.catch(() => {})`) must hold a comment saying why no failure can be handled.
      'no-empty-function': 'error',
      'no-empty': 'error',
      'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
    },
  },
];
