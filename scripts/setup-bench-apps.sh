#!/usr/bin/env bash
# Installs the real applications of the benchmark's "Real applications" row (docs/performance.md) into a cache
# folder under build/, so that nothing comes from the internet while the benchmark runs:
#   * Excalidraw (npm @excalidraw/excalidraw, MIT) with React 18 (MIT), bundled for production by esbuild
#     (MIT) around the host page bench/apps/excalidraw/main.jsx, fonts and lazy chunks included;
#   * Cockpit (Debian cockpit-ws, cockpit-bridge, cockpit-system, LGPL-2.1), a server app whose web shell is
#     served over loopback (needs root or the packages already installed);
#   * with --chromium, Debian's chromium (the browser the row compares with; optional at run time).
# Usage: setup-bench-apps.sh [--chromium] CACHE_DIR   (bench/run.sh --apps calls it with build/bench/apps)
# A second run finds what is there and does nothing (a stamp per application).
set -euo pipefail

with_chromium=0
if [[ "${1:-}" == "--chromium" ]]; then
  with_chromium=1
  shift
fi
cache=${1:?usage: setup-bench-apps.sh [--chromium] CACHE_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
apps=$(dirname "$here")/bench/apps
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

say() { echo "setup-bench-apps: $*" >&2; }

apt_install() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    say "not root: install ${missing[*]} with apt-get to measure them"
    return 1
  fi
  say "apt-get install ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >&2
}

# Excalidraw: npm ci from the lock kept next to the host page, then one esbuild bundle.
excalidraw=$cache/excalidraw
stamp=$(cat "$apps/excalidraw/package.json" "$apps/excalidraw/package-lock.json" "$apps/excalidraw/main.jsx" |
  sha256sum | cut -c1-16)
if [[ "$(cat "$excalidraw/stamp" 2>/dev/null)" != "$stamp" ]]; then
  say "Excalidraw: npm ci and bundle into $excalidraw"
  rm -rf "$excalidraw"
  mkdir -p "$excalidraw/npm"
  cp "$apps/excalidraw/package.json" "$apps/excalidraw/package-lock.json" "$apps/excalidraw/main.jsx" "$excalidraw/npm/"
  (cd "$excalidraw/npm" && npm ci --no-audit --no-fund --loglevel=error >&2)
  package=$excalidraw/npm/node_modules/@excalidraw/excalidraw
  # The app's stylesheet names its fonts as ./fonts/...: kept as they are and copied next to the bundle.
  (cd "$excalidraw/npm" && ./node_modules/.bin/esbuild main.jsx --bundle --minify --splitting --format=esm \
    --conditions=production --define:process.env.NODE_ENV='"production"' --external:'*.woff2' \
    --outdir="$excalidraw/site" --log-level=warning >&2)
  cp -r "$package/dist/prod/fonts" "$excalidraw/site/fonts"
  cp "$package/package.json" "$excalidraw/site/excalidraw-package.json"
  echo "$stamp" >"$excalidraw/stamp"
fi

# Cockpit: Debian's packages, system-wide (cockpit-ws is started by the runner on loopback, not as a service).
apt_install cockpit-ws cockpit-bridge cockpit-system || true

if [[ $with_chromium -eq 1 ]]; then
  apt_install chromium || true
fi

# What is installed, for the table's notes.
{
  echo "excalidraw $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
    "$excalidraw/site/excalidraw-package.json")"
  echo "cockpit $(dpkg-query -W -f='${Version}' cockpit-ws 2>/dev/null || echo none)"
  echo "chromium $(dpkg-query -W -f='${Version}' chromium 2>/dev/null || echo none)"
} >"$cache/versions.txt"
cat "$cache/versions.txt" >&2
