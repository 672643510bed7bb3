#!/usr/bin/env bash
# Builds the dashboard into web/dist for the server to embed. Without a usable Node.js (20.19 or
# later, as Vite needs) or without the npm packages it says so and leaves the server to build
# without the dashboard; a dashboard that fails to compile fails the build.
set -euo pipefail
web="$(cd "$(dirname "$0")" && pwd)"
skip() {
  echo "build: $1; building the server without the dashboard"
  exit 0
}
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || skip "Node.js or npm is not installed"
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' ||
  skip "Node.js $(node --version) is older than 20.19"
[ -x "$web/node_modules/.bin/vite" ] || skip "the dashboard's npm packages are not installed (npm ci in web/)"
cd "$web"

# Nothing changed since the last build: keep dist as it is, so the server is not relinked.
stamp=.dist-built
if [ -f "$stamp" ] && [ -f dist/index.html ] &&
  [ -z "$(find src public index.html package.json package-lock.json vite.config.ts tsconfig.json -newer "$stamp" -print -quit)" ]; then
  exit 0
fi

next=.dist-next
rm -rf "$next"
if ! out="$(npm run build --silent -- --outDir "$next" --emptyOutDir 2>&1)"; then
  echo "$out"
  echo "build: the dashboard (web/) failed to build"
  rm -rf "$next"
  exit 1
fi
# Into dist file by file: an unchanged file keeps its time, so only real changes reach the server.
mkdir -p dist
(cd "$next" && find . -type f) | while read -r f; do
  if ! cmp -s "$next/$f" "dist/$f"; then
    mkdir -p "dist/$(dirname "$f")"
    cp "$next/$f" "dist/$f"
  fi
done
(cd dist && find . -type f) | while read -r f; do
  [ -e "$next/$f" ] || rm -f "dist/$f"
done
rm -rf "$next"
touch "$stamp"
