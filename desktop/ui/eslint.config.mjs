// The lint of every page file (eslint -c desktop/ui/eslint.config.mjs): the
// modules of app.js and of the Open Door screens, and the classic scripts the
// pages load beside them, with the type information of the two type checks
// (tsconfig.json, the main window's; tsconfig.helpers.json, the helper
// windows'): a promise nobody awaits or catches, an empty handler that drops
// an error without saying why, and a name nobody uses fail it.
import { createRequire } from 'node:module';
import path from 'node:path';

// The npm packages live in .deps/ui (scripts/setup), not beside this file.
const tseslint = createRequire(path.join(import.meta.dirname, '../../.deps/ui/node_modules/'))('typescript-eslint');

const rules = {
  '@typescript-eslint/no-floating-promises': 'error',
  // An empty function (`.catch(() => {})`) must hold a comment saying why no failure can be handled.
  'no-empty-function': 'error',
  'no-empty': 'error',
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
};

function pageFiles(files, sourceType) {
  return {
    files,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType,
      parser: tseslint.parser,
      parserOptions: { project: ['./tsconfig.json', './tsconfig.helpers.json'], tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { '@typescript-eslint': tseslint.plugin },
    rules,
  };
}

export default [
  pageFiles(['web/app/*.js', 'web/opendoor/*.js'], 'module'),
  // Each publishes what it shares on the page's global object.
  pageFiles(['web/*.js'], 'script'),
];
