# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by .ci/deps: once with --before-update (nothing to do then), once after the main
# install. What .ci/check-packaging.sh needs: pkg-config for the second consumer build,
# dpkg-shlibdeps (dpkg-dev) for the Debian package's Depends, readelf (binutils), gzip for the
# manual page.
if [ "${1:-}" != "--before-update" ]; then
  apt-get install -y --no-install-recommends pkg-config dpkg-dev binutils file gzip
fi
