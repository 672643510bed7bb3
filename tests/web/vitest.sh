#!/usr/bin/env bash
# The dashboard's Vitest run (front-end logic and components); 77 when Node.js (20.19 or later)
# or the dashboard's npm packages are missing.
set -euo pipefail
web="$1"
command -v node >/dev/null 2>&1 || { echo "skipped: Node.js is not installed"; exit 77; }
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
  { echo "skipped: Node.js $(node --version) is older than 20.19"; exit 77; }
[ -x "$web/node_modules/.bin/vitest" ] || { echo "skipped: the dashboard's npm packages are not installed"; exit 77; }
cd "$web"
exec node_modules/.bin/vitest run --reporter=dot
