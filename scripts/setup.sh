#!/bin/sh
# Installs what the build and the tests need on a fresh Debian machine when run
# as root; otherwise names the missing packages and stops. 'setup.sh demo'
# installs only what the renderer and the native machine library need,
# 'setup.sh install' that and the LV2 and Xlib headers for the plug-in's
# bundle and its face, 'setup.sh dist' what make dist needs besides (the
# MinGW cross-compiler for the DLL, debhelper and lintian for the Debian
# package, zip for the archive), and 'setup.sh screenshot' what `make test`
# needs and the host, the JACK server and the tools of scripts/ui-screenshot.
set -eu

demo_packages="cmake ninja-build g++ make pkg-config libsndfile1-dev libcli11-dev libcairo2-dev"
case "${1:-all}" in
  demo) packages="$demo_packages" ;;
  install) packages="$demo_packages lv2-dev libx11-dev" ;;
  dist) packages="$demo_packages lv2-dev libx11-dev g++-mingw-w64-i686 binutils-mingw-w64-i686
  debhelper dpkg-dev lintian zip unzip" ;;
  all | screenshot) packages="$demo_packages googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 wine wine32:i386 sox valgrind
  clang libclang-rt-14-dev binutils-mingw-w64-i686 clang-format python3-mpmath
  lv2-dev liblilv-dev lilv-utils sordi lv2file libx11-dev libxtst-dev xvfb xauth parallel"
    [ "${1:-all}" = screenshot ] && packages="$packages jalv jackd2 imagemagick xdotool" ;;
  *) echo "usage: $0 [demo|install|dist|all|screenshot]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages:$missing" >&2
  echo "install them as root (wine32:i386 needs 'dpkg --add-architecture i386' first), or run 'make test' as root" >&2
  exit 1
fi

# What is installed and why, before apt-get takes its minute; then apt's own
# progress, and a line when it is done.
case "${1:-all}" in
  demo) purpose="for the renderer" ;;
  install) purpose="for the renderer and the LV2 bundle" ;;
  *) purpose="for the build and the tests" ;;
esac
# shellcheck disable=SC2086
count=$(set -- $missing; echo $#)
echo "setup: installing $count packages $purpose with apt-get:$missing"
case "$missing" in
  *":i386"*) dpkg --add-architecture i386 ;;
esac
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
echo "setup: installed$missing"
