#!/usr/bin/env bash
# Starts the release build with a local installation under ./.olvenk (HTTP 8080, HTTPS 8443).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
state="$top/.olvenk"
mkdir -p "$state"
if [ ! -f "$state/config.json" ]; then
  cat >"$state/config.json" <<JSON
{
  "dataDir": "$state/data",
  "contentDir": "$state/content",
  "httpPort": 8080,
  "httpsPort": 8443,
  "listenAddr": ""
}
JSON
fi
echo "OLVENK dashboard: http://localhost:8080/  (Ctrl+C stops the server)"
exec "$top/build/release/olvenk" serve --config "$state/config.json"
