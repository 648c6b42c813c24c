# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. What .ci/check-shellcheck.sh and .ci/check-format.sh need: shellcheck, and
# clang-format 14, whose output the formatting of the tree follows.
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends shellcheck clang-format-14
fi
