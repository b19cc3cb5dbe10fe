#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Quiet and idempotent: on a ready machine it only asks dpkg and returns.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev libsqlite3-dev sqlite3 zlib1g-dev
  # Mail over TLS, and the login's password in the desktop's Secret Service.
  libssl-dev libsecret-1-dev
  libxml2-dev libdtl-dev
  # Per-site filters' line patterns, and the import's YAML reader.
  libpcre2-dev libyaml-dev
  # The printed diffs of page texts are applied with GNU patch in a test;
  # the page text bench holds the extraction against w3m -dump.
  patch w3m
  # https sites need the CA store; --no-install-recommends can leave it out.
  ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  python3 python3-aiosmtpd
  # The mail tests: a test CA, and a keyring on a private session bus.
  openssl gnome-keyring libsecret-tools libglib2.0-bin
  clang-16 libclang-rt-16-dev libfuzzer-16-dev llvm-16
  # Static analysis of the core and the coverage report.
  clang-tidy gcovr
  xvfb xauth fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev xdg-utils lintian
  trayer xdotool x11-utils dbus-daemon openbox
  # A Wayland session for the process test: a headless compositor and Qt's
  # Wayland platform.
  weston qt6-wayland
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
