#!/usr/bin/env bash
# Brands the program inside a built Debian package and writes a new package:
#   brand-deb.sh IN.deb OUT.deb [rs-brand options...]
# The rs-brand options are those of `rs-brand --help` (the file is the
# packaged program). RS_BRAND names the branding tool when it is not on PATH.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 IN.deb OUT.deb --reseller-id N [--title TEXT] [--name TEXT] [--link URL] ..." >&2
  exit 2
fi
in=$1 out=$2
shift 2
brand=${RS_BRAND:-rs-brand}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$in" "$work/pkg"
"$brand" "$@" "$work/pkg/usr/bin/ridge-sentinel"
# The package's checksums must match the branded program.
(cd "$work/pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum > DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$work/pkg" "$out" >/dev/null
echo "$out: branded"
