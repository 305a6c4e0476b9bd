#!/usr/bin/env bash
# Installs the ONNX Runtime shared library that halvern-voice-translate loads at
# run time. Debian has no package of it; the npm package onnxruntime-node ships
# the library. Its install script (which would download more) is not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=1.23.2
dest="$root/.deps/onnxruntime"
lib="$dest/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"
if [ -f "$lib" ] && [ "$(cat "$dest/version" 2>/dev/null || true)" = "$version" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  # Debian's npm; a machine whose nodejs already ships npm skips this.
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends npm
fi
mkdir -p "$dest"
npm install --ignore-scripts --no-save --no-audit --no-fund --loglevel=error \
  --prefix "$dest" "onnxruntime-node@$version"
[ -f "$lib" ] || { echo "onnxruntime: $lib missing after install" >&2; exit 1; }
echo "$version" > "$dest/version"
