#!/usr/bin/env bash
# Builds the Debian package, validates its desktop entry and metainfo, installs it and starts the installed
# tarnwell under Xvfb. Usage: package_test.sh <build-dir>
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
app_id=co.mossgate.tarnwell

desktop-file-validate "$source_dir/packaging/$app_id.desktop"
appstreamcli validate --no-net "$source_dir/packaging/$app_id.metainfo.xml"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null)
deb=$(ls "$out"/tarnwell_0.1.0_*.deb)
echo "built $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkitgtk-6.0-4' || { echo "Depends lacks WebKitGTK 6.0: $(dpkg-deb -f "$deb" Depends)"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'libgtk-4-1' || { echo "Depends lacks GTK 4"; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$out/apt.log" 2>&1 ||
  { cat "$out/apt.log"; exit 1; }
cleanup_package() { DEBIAN_FRONTEND=noninteractive apt-get remove -y tarnwell >/dev/null 2>&1 || true; rm -rf "$out"; }
trap cleanup_package EXIT

listing=$(dpkg -L tarnwell)
for path in /usr/bin/tarnwell /usr/share/applications/$app_id.desktop /usr/share/metainfo/$app_id.metainfo.xml \
  /usr/share/icons/hicolor/32x32/apps/$app_id.png /usr/share/icons/hicolor/128x128/apps/$app_id.png \
  /usr/share/icons/hicolor/256x256/apps/$app_id.png; do
  grep -qx "$path" <<<"$listing" || { echo "dpkg -L lacks $path"; exit 1; }
done
# The shell's web-process extension, in the package's own library folder.
grep -qxE "/usr/lib/([^/]+/)?tarnwell/web-extensions/libtarnwell-web-extension.so" <<<"$listing" ||
  { echo "dpkg -L lacks the web-process extension"; exit 1; }

# The installed binary opens the Tarnwell window.
# Its own home and runtime directory, and no session bus: one instance per user must not find another
# Tarnwell (a developer's, or another test's) to hand over to.
export XDG_DATA_HOME="$out/data" XDG_CACHE_HOME="$out/cache" HOME="$out/home" XDG_RUNTIME_DIR="$out/runtime"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" && mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  /usr/bin/tarnwell & pid=$!
  for i in $(seq 1 100); do
    if xdotool search --onlyvisible --name "^Tarnwell$" >/dev/null 2>&1; then break; fi
    sleep 0.2
  done
  window=$(xdotool search --onlyvisible --name "^Tarnwell$" | head -n 1)
  if [[ -z $window ]]; then echo "no Tarnwell window"; kill $pid; exit 1; fi
  class=$(xprop -id "$window" WM_CLASS)
  echo "window $window: $class"
  # The web process of this instance runs the installed web-process extension (found beside the installed
  # executable, never in a build tree).
  loaded=""
  for i in $(seq 1 50); do
    for web in $(pgrep WebKitWebProces); do
      up=$web
      while [[ -n $up && $up -gt 1 && $up != "$pid" ]]; do up=$(ps -o ppid= -p "$up" | tr -d " "); done
      if [[ $up == "$pid" ]]; then loaded=$(grep -h "libtarnwell-web-extension.so" "/proc/$web/maps" | head -n 1); fi
    done
    if [[ -n $loaded ]]; then break; fi
    sleep 0.2
  done
  echo "extension: $loaded"
  kill $pid; wait $pid || true
  grep -q "co.mossgate.tarnwell" <<<"$class" || { echo "window class is not the application id"; exit 1; }
  grep -qE " /usr/lib/([^/ ]+/)?tarnwell/web-extensions/libtarnwell-web-extension.so$" <<<"$loaded" ||
    { echo "the web process did not load the installed extension"; exit 1; }
'
echo "package test passed"
