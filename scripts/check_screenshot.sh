#!/usr/bin/env bash
# Checks that a screenshot saved by scripts/run.sh shows the Tarnwell window: on the black Xvfb root, the
# window's area is 1280 pixels wide, at least 860 high (the page plus the menu bar) and has real content.
# Usage: check_screenshot.sh PNG
set -euo pipefail
shot=$1
[[ -s $shot ]] || { echo "check_screenshot: no screenshot at '$shot'" >&2; exit 1; }
# A black border first, so that trimming always starts from the root's colour even when the window sits in a
# corner of the screen.
read -r width height colours < <(convert "$shot" -bordercolor black -border 1 -trim +repage -format '%w %h %k\n' info:)
echo "check_screenshot: window area ${width}x${height}, ${colours} colours"
if ((width != 1280 || height < 860 || height > 1000 || colours < 3)); then
  echo "check_screenshot: $shot does not show the 1280x860 Tarnwell window" >&2
  exit 1
fi
