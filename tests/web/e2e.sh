#!/usr/bin/env bash
# The dashboard end to end in Chromium against an olvenk program; 77 when Node.js is missing or
# older than 20.19 (the dashboard cannot have been built then). The suite itself answers 77 for a
# missing Chromium, playwright-core or media tool.
#   e2e.sh [--suite <name>] <olvenk> <screenshot folder>   (suites: run, the default; bench_day)
set -euo pipefail
command -v node >/dev/null 2>&1 || { echo "skipped: Node.js is not installed"; exit 77; }
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
  { echo "skipped: Node.js $(node --version) is older than 20.19"; exit 77; }
suite=run
if [ "${1:-}" = --suite ]; then
  suite="$2"
  shift 2
fi
exec node "$(dirname "$0")/e2e/$suite.mjs" "$@"
