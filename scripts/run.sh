#!/usr/bin/env bash
# Builds Tarnwell (release) and starts it. Without a display it runs under Xvfb: it waits for the page, saves a
# screenshot, closes the window (Tarnwell then exits 0) and prints the screenshot's path.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWEFT_BUILD_TESTS=OFF >/dev/null
ninja -C build/release tarnwell
app=$root/build/release/src/tarnwell

if [[ -n ${DISPLAY:-} ]]; then
  exec "$app"
fi

shot=$root/build/tarnwell-screenshot.png
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -u
  app=$1 shot=$2 closer=$3
  "$app" & pid=$!
  window=""
  for _ in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name "^Tarnwell$" 2>/dev/null | head -n 1 || true)
    [[ -n $window ]] && break
    sleep 0.2
  done
  if [[ -z $window ]]; then echo "run: no Tarnwell window appeared" >&2; kill $pid; exit 1; fi
  # Give the page time to load (or to show the engine'"'"'s error page when the host is unreachable).
  sleep 6
  import -window root "$shot"
  python3 "$closer" "$window"
  wait $pid; status=$?
  echo "run: tarnwell exited with status $status" >&2
  exit $status
' run "$app" "$shot" "$root/scripts/x11_close_window.py"
echo "$shot"
