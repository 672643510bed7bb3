#!/usr/bin/env bash
# The dashboard end to end in Chromium against this build's olvenk; 77 when Node.js is missing or
# older than 20.19 (the dashboard cannot have been built then). run.mjs itself answers 77 for a
# missing Chromium, playwright-core or media tool.
set -euo pipefail
command -v node >/dev/null 2>&1 || { echo "skipped: Node.js is not installed"; exit 77; }
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
  { echo "skipped: Node.js $(node --version) is older than 20.19"; exit 77; }
exec node "$(dirname "$0")/e2e/run.mjs" "$@"
