#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes docs/rbdump-view.png: the page that `rbdump view` writes for the bundled sample database,
# as headless Chromium shows it. Run by hand after a change to the page (tools/rbdump/view):
#   bash docs/view-screenshot.sh [BUILD_DIR]      (default build/default)
# The browser is RBFILTER_BROWSER when set, else chromium on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rbdump="$root/${1:-build/default}/tools/rbdump"
browser=${RBFILTER_BROWSER:-$(command -v chromium || command -v chromium-browser || true)}
[ -x "$rbdump" ] || { echo "view-screenshot: no rbdump at $rbdump: build first" >&2; exit 1; }
[ -n "$browser" ] || { echo "view-screenshot: no chromium: install it or set RBFILTER_BROWSER" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/sample/SHOP2.RBF examples/sample/SHOP1.RBF "$work/"
(cd "$work" && "$rbdump" view SHOP2.RBF)  # the header then names the files without a path
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)  # root has no sandbox
"$browser" --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
  --hide-scrollbars --window-size=1100,760 --virtual-time-budget=5000 \
  --screenshot="$root/docs/rbdump-view.png" "file://$work/SHOP2.html" 2>/dev/null
echo "docs/rbdump-view.png written"
