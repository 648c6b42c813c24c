# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. The tests of rbdump view open its pages in headless Chromium (Debian's chromium);
# docs/view-screenshot.sh uses it too.
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends chromium
fi
