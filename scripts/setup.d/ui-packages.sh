#!/usr/bin/env bash
# Installs the npm packages of desktop/ui/package.json (fonts and icons the
# interfaces build in, playwright-core, pngjs and pixelmatch for the browser
# tests, which drive Debian's Chromium and never download a browser, and
# esbuild, typescript and eslint for the page modules) into .deps/ui, pinned
# by its lockfile. Install scripts are not run (esbuild's binary comes in its
# platform package).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
src="$root/desktop/ui"
dest="$root/.deps/ui"
stamp=$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ -d "$dest/node_modules" ] && [ "$(cat "$dest/stamp" 2>/dev/null || true)" = "$stamp" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm
fi
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
(cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "$stamp" > "$dest/stamp"
