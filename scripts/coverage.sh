#!/usr/bin/env bash
# Line coverage of src/ per folder: builds the coverage preset (gcc
# --coverage, Debug) in build-coverage/, runs every test and prints how many
# lines of each folder the tests ran. A report, with no threshold.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset coverage >/dev/null
cmake --build --preset coverage
# Counts of an earlier run would add up with this one's.
find build-coverage -name '*.gcda' -delete
ctest --preset coverage || echo "coverage: some tests failed; the figures are those of this run"

# Headers are compiled through the link tree of build-coverage/include; the
# table counts them under their real folder, each line once.
report=build-coverage/coverage.json
gcovr --root . --filter 'src/' --filter 'build-coverage/include/' --object-directory build-coverage \
  --exclude-directories 'build-coverage/CMakeFiles' \
  -j "$(nproc)" --json "$report" --html-details build-coverage/coverage.html
python3 - "$report" <<'PY'
import collections, json, os, sys
source = os.path.realpath("src")
lines = collections.defaultdict(dict)
for entry in json.load(open(sys.argv[1]))["files"]:
    real = os.path.realpath(entry["file"])
    if not real.startswith(source + os.sep):
        continue
    seen = lines[os.path.relpath(real)]
    for line in entry["lines"]:
        if not line.get("gcovr/noncode"):
            number = line["line_number"]
            seen[number] = seen.get(number, False) or line["count"] > 0
totals = collections.defaultdict(lambda: [0, 0])
for name, seen in lines.items():
    for key in (os.path.dirname(name), "all of src"):
        totals[key][0] += sum(seen.values())
        totals[key][1] += len(seen)
print(f"{'folder':<16} {'lines':>7} {'run':>7} {'cover':>7}")
for folder in sorted(totals, key=lambda f: (f == "all of src", f)):
    run, count = totals[folder]
    print(f"{folder:<16} {count:>7} {run:>7} {100.0 * run / max(count, 1):>6.1f}%")
PY
echo "Per file: build-coverage/coverage.html"
