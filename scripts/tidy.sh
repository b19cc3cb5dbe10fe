#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every source of src/: the core (platform,
# engine, pagetext, history, settings, alerts, promo and commands without Qt)
# and the Qt code (src/ui and the Qt halves of settings, alerts and promo),
# with the compile commands of a configured and built folder (default
# build/). The Qt sources get the checks with the options that suit Qt
# (.clang-tidy-qt): Qt's own containers and signals by value.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
list() {
  python3 - "$build/compile_commands.json" "$1" <<'PY'
import json, re, sys
seen = set()
for entry in json.load(open(sys.argv[1])):
    name = entry["file"]
    if not re.search(r"/src/(platform|engine|pagetext|history|settings|alerts|promo|commands|ui)/[^/]+\.cpp$", name):
        continue
    qt = "-DQT_" in entry.get("command", " ".join(entry.get("arguments", [])))
    if qt == (sys.argv[2] == "qt"):
        seen.add(name)
print("\n".join(sorted(seen)))
PY
}
mapfile -t files < <(list core)
mapfile -t qtFiles < <(list qt)
echo "clang-tidy: ${#files[@]} sources of the core, ${#qtFiles[@]} with Qt"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${files[@]}" >"$log" 2>&1 || status=$?
run-clang-tidy -quiet -p "$build" -j "$(nproc)" -config "$(cat .clang-tidy-qt)" "${qtFiles[@]}" >>"$log" 2>&1 ||
  status=$?
# Only the findings, without colours, per-file command lines and counts.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)' || true
exit "$status"
