# The nginx peer of the benchmarks, sourced by their scripts.
#
# nginx_conf <work folder> <lines for the http block>: writes <work>/nginx.conf with what every
# benchmark shares (two workers, no access log, sendfile, every temporary file under <work>/tmp)
# and the given lines (server blocks and any further settings).
nginx_conf() {
  local work=$1 http=$2
  mkdir -p "$work/tmp"
  cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
$http
}
CONF
}

# nginx_start <work folder>: runs nginx on <work>/nginx.conf in a background job; sets nginx_pid.
nginx_start() {
  nginx -c "$1/nginx.conf" -p "$1" -g 'daemon off;' 2>/dev/null &
  nginx_pid=$!
}
