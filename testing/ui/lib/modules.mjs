// The page-side npm packages, installed into .deps/ui by the setup step.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../../..');
export const modulesDir = process.env.HV_UI_MODULES || path.join(sourceDir, '.deps/ui/node_modules');
const require = createRequire(path.join(modulesDir, 'noop.js'));

export async function load(name) {
  return import(require.resolve(name));
}
