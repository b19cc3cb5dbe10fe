#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the core: every source of src/platform,
# engine, pagetext, history, settings, alerts, promo and commands that is
# compiled without Qt, with the compile commands of a configured and built folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
mapfile -t files < <(python3 - "$build/compile_commands.json" <<'PY'
import json, re, sys
seen = set()
for entry in json.load(open(sys.argv[1])):
    name = entry["file"]
    if re.search(r"/src/(platform|engine|pagetext|history|settings|alerts|promo|commands)/[^/]+\.cpp$", name) \
            and "-DQT_" not in entry.get("command", " ".join(entry.get("arguments", []))):
        seen.add(name)
print("\n".join(sorted(seen)))
PY
)
echo "clang-tidy: ${#files[@]} sources of the core"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${files[@]}" >"$log" 2>&1 || status=$?
# Only the findings, without colours, per-file command lines and counts.
sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)' || true
exit "$status"
