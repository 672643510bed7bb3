# The olvenk serve of the benchmarks, sourced by their scripts.
#
# olvenk_config <folder> <port>: writes <folder>/config.json and the settings of an installation
# in <folder>/data and <folder>/content where only the web server runs (on 127.0.0.1:<port>): no
# network boot services, no downloads, no backups.
olvenk_config() {
  local dir=$1 port=$2
  mkdir -p "$dir/data/db" "$dir/content"
  cat >"$dir/data/db/settings.json" <<JSON
{"setupDone":true,"bootMode":"off","tftp":false,"internet":false,"backup":{"enabled":false,"hour":1,"keep":14,"dir":""}}
JSON
  cat >"$dir/config.json" <<JSON
{"dataDir":"$dir/data","contentDir":"$dir/content","httpPort":$port,"httpsPort":0,"listenAddr":"127.0.0.1"}
JSON
}
