# shellcheck shell=bash
# The real servers the tests run against: MariaDB, Mosquitto, RabbitMQ and sshd, each a child
# process on loopback with ports nobody else listens on and all of its data in one temporary
# folder, so a run never meets a server the machine already has and leaves nothing behind.
#
# Source this file (from bash), then:
#   test_servers_start        makes the folder, starts the servers at once, waits for each
#                             (bounded by TEST_SERVERS_TIMEOUT seconds, default 60) and exports
#                             TEST_SERVERS_DIR and the TEST_* variables of tests/README.md. When
#                             a server does not come up it prints the tail of that server's log,
#                             stops what it started and returns non-zero.
#   test_servers_stop [DIR]   stops the servers of DIR (default: $TEST_SERVERS_DIR) and removes
#                             the folder. Safe to call twice, or when nothing was started.
#   test_servers_stop_on_exit traps the calling script's end (any exit, Ctrl-C, TERM, HUP) to
#                             stop the servers it started; the script keeps its exit status.
#   test_servers_run CMD...   runs CMD against the servers and returns its status; a signal
#                             that ends the script ends CMD and its children too.
#
# The folder holds `env` (the exports; mode 600, as it holds the passwords) and `state` (pids,
# ports, node name), so another shell can use the servers or stop them. Passwords are made
# fresh for every start and are never printed, nor passed on a command line.

# Assigned through namerefs and read from the state file, which shellcheck cannot follow.
# shellcheck disable=SC2034,SC2154

_ts_say() { echo "test-servers: $*" >&2; }

# 32 hex digits from the kernel's random source; safe inside URLs, SQL and config files.
_ts_secret() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; }

_ts_port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# _ts_pick_port VAR [SPAN]: a port (SPAN ports in a row) nobody listens on and that this start
# has not handed out yet. The range lies below Linux's ephemeral ports, where outgoing
# connections would otherwise hold them at random.
_ts_pick_port() {
  local -n out=$1
  local span=${2:-1} tries p i ok
  for ((tries = 0; tries < 200; tries++)); do
    p=$((20000 + RANDOM % (12000 - span)))
    ok=1
    for ((i = p; i < p + span; i++)); do
      if [[ " $_ts_taken " == *" $i "* ]] || ! _ts_port_free "$i"; then
        ok=""
        break
      fi
    done
    if [[ -n $ok ]]; then
      for ((i = p; i < p + span; i++)); do _ts_taken+=" $i"; done
      out=$p
      return 0
    fi
  done
  _ts_say "found no free port on 127.0.0.1"
  return 1
}

_ts_alive() { [[ -n ${1:-} ]] && kill -0 "$1" 2>/dev/null; }

# _ts_spawn VAR LOG COMMAND...: runs COMMAND in the background in a session of its own, its
# output to LOG (or this shell's output when LOG is empty). So a Ctrl-C in the terminal reaches
# this script, which then stops everything in order, and not the servers themselves. Without
# job control the child is no process-group leader, so setsid execs in place and $! is
# COMMAND itself, and the leader of its own process group.
_ts_spawn() {
  local -n pid_out=$1
  local log=$2
  shift 2
  local monitor=""
  if [[ $- == *m* ]]; then monitor=1; set +m; fi
  if [[ -n $log ]]; then
    setsid "$@" </dev/null >"$log" 2>&1 &
  else
    setsid "$@" </dev/null &
  fi
  pid_out=$!
  if [[ -n $monitor ]]; then set -m; fi
}

_ts_show_log() {
  local f
  for f in "$@"; do
    [[ -s $f ]] || continue
    echo "---- last lines of $f" >&2
    tail -n 30 "$f" >&2
  done
}

# _ts_wait NAME PID CHECK LOGS...: polls CHECK until it succeeds, the process dies, or the
# deadline passes.
_ts_wait() {
  local name=$1 pid=$2 check=$3
  shift 3
  _ts_deadline=$((SECONDS + ${TEST_SERVERS_TIMEOUT:-60}))
  while ((SECONDS < _ts_deadline)); do
    if ! _ts_alive "$pid"; then
      _ts_say "$name exited during start-up"
      _ts_show_log "$@"
      return 1
    fi
    if "$check"; then return 0; fi
    sleep 0.1
  done
  _ts_say "$name did not come up within ${TEST_SERVERS_TIMEOUT:-60} s"
  _ts_show_log "$@"
  return 1
}

# ---- MariaDB

_ts_mysql_args() {
  local d=$_ts_dir/mysql
  # --no-defaults keeps the machine's /etc/mysql out; the character set is the one Debian's
  # own server configuration sets, so tests see what a deployment sees.
  printf '%s\n' --no-defaults "--datadir=$d/data" "--tmpdir=$d" \
    --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M
  if [[ $(id -u) == 0 ]]; then echo --user=root; fi
}

_ts_start_mysql() {
  local d=$_ts_dir/mysql args
  mkdir -p "$d"
  mapfile -t args < <(_ts_mysql_args)
  # Accounts are made by the server itself at start (the bootstrap of install-db runs without
  # grant tables). Root stays reachable only through its Unix socket by the OS user root.
  cat >"$d/init.sql" <<EOF
CREATE USER '$TEST_MYSQL_USER'@'localhost' IDENTIFIED BY '$TEST_MYSQL_PASSWORD';
CREATE USER '$TEST_MYSQL_USER'@'127.0.0.1' IDENTIFIED BY '$TEST_MYSQL_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_MYSQL_USER'@'localhost' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$TEST_MYSQL_USER'@'127.0.0.1' WITH GRANT OPTION;
EOF
  cat >"$d/client.cnf" <<EOF
[client]
host=127.0.0.1
port=$TEST_MYSQL_PORT
user=$TEST_MYSQL_USER
password=$TEST_MYSQL_PASSWORD
EOF
  if ! mariadb-install-db "${args[@]}" --auth-root-authentication-method=socket --skip-test-db \
    >"$d/install.log" 2>&1; then
    _ts_say "mariadb-install-db failed"
    _ts_show_log "$d/install.log"
    return 1
  fi
  _ts_spawn _ts_mysql_pid "$d/mariadbd.out" mariadbd "${args[@]}" \
    --bind-address=127.0.0.1 "--port=$TEST_MYSQL_PORT" "--socket=$TEST_MYSQL_SOCKET" \
    "--pid-file=$d/mariadbd.pid" "--log-error=$d/mariadbd.log" "--init-file=$d/init.sql"
}

_ts_mysql_ready() {
  mariadb "--defaults-file=$_ts_dir/mysql/client.cnf" -e 'SELECT 1' >/dev/null 2>&1
}

# ---- Mosquitto

_ts_start_mqtt() {
  local d=$_ts_dir/mosquitto
  mkdir -p "$d"
  # Written in plain text and hashed in place, so the password never shows on a command line.
  printf '%s:%s\n' "$TEST_MQTT_USER" "$TEST_MQTT_PASSWORD" >"$d/passwd"
  if ! mosquitto_passwd -U "$d/passwd" >"$d/passwd.log" 2>&1; then
    _ts_say "mosquitto_passwd failed"
    _ts_show_log "$d/passwd.log"
    return 1
  fi
  # `user` keeps the broker as the running user: as root it would switch to "mosquitto",
  # which may not read this folder.
  cat >"$d/mosquitto.conf" <<EOF
per_listener_settings false
listener $TEST_MQTT_PORT 127.0.0.1
allow_anonymous false
password_file $d/passwd
persistence false
user $(id -un)
log_dest stderr
log_type error
log_type warning
log_type notice
log_type information
connection_messages true
EOF
  _ts_spawn _ts_mqtt_pid "$d/mosquitto.log" mosquitto -c "$d/mosquitto.conf"
}

_ts_mqtt_ready() {
  grep -q 'mosquitto version .* running' "$_ts_dir/mosquitto/mosquitto.log" &&
    ! _ts_port_free "$TEST_MQTT_PORT"
}

# ---- RabbitMQ

# The environment of a RabbitMQ command (server or CLI) for this folder's node: its own epmd
# port, cookie (through HOME), config, data and logs, and none of /etc/rabbitmq. Callers run
# "${_ts_rabbit_env[@]}" "$_ts_rabbit_bin/<command>"; the /usr/sbin wrappers are avoided as
# they switch to the rabbitmq user.
_ts_rabbit_bin=/usr/lib/rabbitmq/bin
_ts_set_rabbit_env() {
  local d=$_ts_dir/rabbitmq
  _ts_rabbit_env=(env HOME="$d"
    RABBITMQ_CONF_ENV_FILE="$d/rabbitmq-env.conf"
    RABBITMQ_NODENAME="$_ts_rabbit_node"
    RABBITMQ_DIST_PORT="$_ts_rabbit_dist_port"
    RABBITMQ_CTL_DIST_PORT_MIN="$_ts_rabbit_ctl_port"
    RABBITMQ_CTL_DIST_PORT_MAX="$((_ts_rabbit_ctl_port + 4))"
    ERL_EPMD_PORT="$_ts_epmd_port"
    ERL_EPMD_ADDRESS=127.0.0.1
    RABBITMQ_CONFIG_FILE="$d/rabbitmq.conf"
    RABBITMQ_ADVANCED_CONFIG_FILE="$d/advanced.config"
    RABBITMQ_ENABLED_PLUGINS_FILE="$d/enabled_plugins"
    RABBITMQ_MNESIA_BASE="$d/mnesia"
    RABBITMQ_LOG_BASE="$d/log"
    RABBITMQ_PID_FILE="$d/rabbitmq.pid"
    RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}")
}

_ts_start_amqp() {
  local d=$_ts_dir/rabbitmq
  mkdir -p "$d/log" "$d/mnesia"
  : >"$d/rabbitmq-env.conf"
  echo '[].' >"$d/enabled_plugins"
  # Made before the node starts, so the node and the CLI never race to create it.
  _ts_secret >"$d/.erlang.cookie"
  chmod 400 "$d/.erlang.cookie"
  # The test account replaces guest as the broker's first user; the disk limit is low so a
  # nearly full build machine does not block publishers without a word.
  cat >"$d/rabbitmq.conf" <<EOF
listeners.tcp.default = 127.0.0.1:$_ts_amqp_port
default_vhost = /
default_user = $_ts_amqp_user
default_pass = $_ts_amqp_password
default_user_tags.administrator = true
default_permissions.configure = .*
default_permissions.read = .*
default_permissions.write = .*
disk_free_limit.absolute = 8MB
log.file.level = info
EOF
  _ts_set_rabbit_env
  _ts_write_amqp_ctl
  _ts_spawn _ts_amqp_pid "$d/startup.log" "${_ts_rabbit_env[@]}" "$_ts_rabbit_bin/rabbitmq-server"
}

# $TEST_AMQP_CTL: rabbitmqctl against this folder's node (its name, epmd port and cookie,
# through HOME), for tests that count a queue's messages, delete a queue or close the
# broker's connections. It holds no secret: the cookie stays in its file.
_ts_write_amqp_ctl() {
  local a
  {
    echo '#!/bin/bash'
    echo '# rabbitmqctl against the test node of this folder; arguments as rabbitmqctl takes.'
    printf 'exec'
    for a in "${_ts_rabbit_env[@]}" "$_ts_rabbit_bin/rabbitmqctl" -n "$_ts_rabbit_node"; do
      printf ' %q' "$a"
    done
    printf ' "$@"\n'
  } >"$TEST_AMQP_CTL"
  chmod 700 "$TEST_AMQP_CTL"
}

_ts_amqp_registered() {
  [[ $(env ERL_EPMD_PORT="$_ts_epmd_port" epmd -names 2>/dev/null) == \
    *"name ${_ts_rabbit_node%@*} at port"* ]]
}

_ts_amqp_ready() {
  _ts_amqp_registered || return 1
  # Once the node is known to epmd, this returns when the broker is up (or the time is over).
  "${_ts_rabbit_env[@]}" "$_ts_rabbit_bin/rabbitmqctl" -q -n "$_ts_rabbit_node" await_startup \
    --timeout "$((_ts_deadline - SECONDS + 1))" >>"$_ts_dir/rabbitmq/ctl.log" 2>&1
}

# ---- OpenSSH (the docks)

# One sshd plays the docks 127.0.0.2 to 127.0.0.9, all on one port, for a test account of this
# run only (never root). Its forced command is a shim that records each command in the dock's
# command log and runs it with "/etc/mosquitto" moved into the dock's own root, so the docks'
# fixed commands never reach the machine's files. It needs root (a system account, password
# logins); without root it is left out, and the tests that need it fail naming TEST_SSH_HOST.
_ts_sshd_docks=(2 3 4 5 6 7 8 9)

_ts_start_sshd() {
  local d=$_ts_dir/sshd n key
  if [[ $(id -u) != 0 ]]; then
    _ts_say "not root: no dock sshd, so the tests that need TEST_SSH_HOST will fail"
    return 0
  fi
  # The test account reaches its home, the shim and the docks through these two folders;
  # everything else in them stays closed to it (mode 700 or 600).
  chmod 711 "$_ts_dir"
  mkdir -p "$d/home" "$d/docks"
  chmod 711 "$d"
  _ts_ssh_user=vpnaudit-dock-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
  if ! useradd --no-create-home --home-dir "$d/home" --shell /bin/bash --user-group \
    "$_ts_ssh_user" >"$d/account.log" 2>&1; then
    _ts_say "useradd failed"
    _ts_show_log "$d/account.log"
    _ts_ssh_user=""
    return 1
  fi
  export TEST_SSH_USER=$_ts_ssh_user
  if ! printf '%s:%s\n' "$_ts_ssh_user" "$TEST_SSH_PASSWORD" | chpasswd >>"$d/account.log" 2>&1
  then
    _ts_say "chpasswd failed"
    _ts_show_log "$d/account.log"
    return 1
  fi
  for n in "${_ts_sshd_docks[@]}"; do mkdir -p "$d/docks/127.0.0.$n"; done
  chown -R "$_ts_ssh_user:" "$d/home" "$d/docks"
  ssh-keygen -q -t ed25519 -N '' -C dock -f "$d/host_key" >/dev/null &&
    ssh-keygen -q -t ed25519 -N '' -C impostor -f "$d/other_key" >/dev/null || return 1
  # The good docks' key; a different key for 127.0.0.6; no entry for 127.0.0.7.
  for n in "${_ts_sshd_docks[@]}"; do
    case $n in
      6) key=$d/other_key.pub ;;
      7) continue ;;
      *) key=$d/host_key.pub ;;
    esac
    printf '[127.0.0.%s]:%s %s\n' "$n" "$TEST_SSH_PORT" "$(cut -d' ' -f1,2 "$key")"
  done >"$d/known_hosts"
  chmod 644 "$d/known_hosts"
  cat >"$d/shim" <<EOF
#!/bin/bash
# A dock's shell: the command into the dock's log, then run against the dock's own files.
dock=$d/docks/\$(cut -d' ' -f3 <<<"\$SSH_CONNECTION")
printf '%s\n' "\$SSH_ORIGINAL_COMMAND" >>"\$dock/commands.log" || exit 97
from=/etc/mosquitto
to=\$dock/etc/mosquitto
exec /bin/bash -c "\${SSH_ORIGINAL_COMMAND//"\$from"/"\$to"}"
EOF
  chmod 755 "$d/shim"
  {
    for n in "${_ts_sshd_docks[@]}"; do echo "ListenAddress 127.0.0.$n:$TEST_SSH_PORT"; done
    cat <<EOF
HostKey $d/host_key
PidFile $d/sshd.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
PermitRootLogin no
AllowUsers $_ts_ssh_user
PermitEmptyPasswords no
UseDNS no
StrictModes no
PrintMotd no
PrintLastLog no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
MaxStartups 100
MaxSessions 50
LogLevel VERBOSE
Match User $_ts_ssh_user
  ForceCommand $d/shim
EOF
  } >"$d/sshd_config"
  # sshd's compiled-in privilege separation folder, which the package's service would make.
  if [[ ! -d /run/sshd ]]; then mkdir -p -m 755 /run/sshd; fi
  _ts_spawn _ts_sshd_pid "$d/sshd.out" /usr/sbin/sshd -D -f "$d/sshd_config" \
    -E "$d/docks/sshd.log"
  export TEST_SSH_HOST=127.0.0.2 TEST_SSH_PORT TEST_SSH_PASSWORD
  export TEST_SSH_KNOWN_HOSTS=$d/known_hosts TEST_SSH_DOCKS=$d/docks
}

_ts_sshd_ready() {
  (exec 3<>"/dev/tcp/127.0.0.2/$TEST_SSH_PORT") 2>/dev/null &&
    (exec 3<>"/dev/tcp/127.0.0.9/$TEST_SSH_PORT") 2>/dev/null
}

# Removes the test account: only one of this file's, and only while it exists.
_ts_remove_ssh_user() {
  if [[ ${_ts_ssh_user:-} == vpnaudit-dock-* ]] && getent passwd "$_ts_ssh_user" >/dev/null; then
    userdel "$_ts_ssh_user" >/dev/null 2>&1 || _ts_say "could not remove account $_ts_ssh_user"
  fi
}

# ---- the socket path of the MySQL clients' default

# The migration's "localhost" road reaches MariaDB through the socket path that MySQL clients
# use by default. That path becomes a link to the test server's socket only when nothing is
# there (another server's socket, another run's link), and goes at stop only while it still
# points here. Without it the tests that need it fail and say so.
_ts_system_socket=/var/lib/mysql/mysql.sock

_ts_link_socket() {
  local parent
  # Servers kept for work by hand can leave the path to a whole run: TEST_SERVERS_LINK_SOCKET=no.
  if [[ ${TEST_SERVERS_LINK_SOCKET:-yes} == no ]]; then return 0; fi
  parent=$(dirname "$_ts_system_socket")
  if [[ -e $_ts_system_socket || -L $_ts_system_socket ]]; then
    _ts_say "$_ts_system_socket is taken; the tests of the localhost migration will fail"
    return 0
  fi
  if [[ ! -d $parent ]]; then
    mkdir -p "$parent" 2>/dev/null && _ts_socket_dir_made=$parent
  fi
  if ln -s "$TEST_MYSQL_SOCKET" "$_ts_system_socket" 2>/dev/null; then
    _ts_socket_link=$_ts_system_socket
  else
    _ts_say "cannot link $_ts_system_socket; the tests of the localhost migration will fail"
  fi
}

_ts_unlink_socket() {
  if [[ -n ${_ts_socket_link:-} && -L $_ts_socket_link &&
    $(readlink "$_ts_socket_link") == "$_ts_dir/mysql/mysqld.sock" ]]; then
    rm -f "$_ts_socket_link"
  fi
  if [[ -n ${_ts_socket_dir_made:-} ]]; then rmdir "$_ts_socket_dir_made" 2>/dev/null || true; fi
}

# ---- the whole set

_ts_write_files() {
  local d=$_ts_dir v
  {
    for v in TEST_SERVERS_DIR TEST_MYSQL_HOST TEST_MYSQL_PORT TEST_MYSQL_SOCKET TEST_MYSQL_USER \
      TEST_MYSQL_PASSWORD TEST_MQTT_HOST TEST_MQTT_PORT TEST_MQTT_USER TEST_MQTT_PASSWORD \
      TEST_AMQP_URL TEST_AMQP_CTL TEST_SSH_HOST TEST_SSH_PORT TEST_SSH_USER TEST_SSH_PASSWORD \
      TEST_SSH_KNOWN_HOSTS TEST_SSH_DOCKS; do
      [[ -v $v ]] || continue
      printf 'export %s=%q\n' "$v" "${!v}"
    done
  } >"$d/env"
  declare -p _ts_mysql_pid _ts_mqtt_pid _ts_amqp_pid _ts_sshd_pid _ts_ssh_user _ts_rabbit_node \
    _ts_rabbit_dist_port _ts_rabbit_ctl_port _ts_epmd_port _ts_socket_link _ts_socket_dir_made \
    >"$d/state"
}

test_servers_start() {
  local old_umask
  old_umask=$(umask)
  umask 077
  _ts_start || {
    umask "$old_umask"
    if [[ -n $_ts_dir ]]; then test_servers_stop "$_ts_dir"; fi
    return 1
  }
  umask "$old_umask"
}

_ts_start() {
  _ts_dir="" _ts_taken=""
  _ts_mysql_pid="" _ts_mqtt_pid="" _ts_amqp_pid="" _ts_socket_link="" _ts_socket_dir_made=""
  _ts_sshd_pid="" _ts_ssh_user=""
  _ts_amqp_port="" _ts_rabbit_dist_port="" _ts_rabbit_ctl_port="" _ts_epmd_port=""
  _ts_rabbit_node=quarn_test@localhost
  _ts_amqp_user=quarn_test
  _ts_dir=$(mktemp -d "${TMPDIR:-/tmp}/quarn-test-servers.XXXXXX") || return 1
  export TEST_SERVERS_DIR=$_ts_dir
  _ts_pick_port TEST_MYSQL_PORT && _ts_pick_port TEST_MQTT_PORT &&
    _ts_pick_port _ts_amqp_port && _ts_pick_port _ts_rabbit_dist_port &&
    _ts_pick_port _ts_rabbit_ctl_port 5 && _ts_pick_port _ts_epmd_port &&
    _ts_pick_port TEST_SSH_PORT || return 1

  export TEST_MYSQL_HOST=127.0.0.1 TEST_MYSQL_PORT
  export TEST_MYSQL_SOCKET=$_ts_dir/mysql/mysqld.sock
  export TEST_MYSQL_USER=quarn_test
  export TEST_MYSQL_PASSWORD
  TEST_MYSQL_PASSWORD=$(_ts_secret)
  export TEST_MQTT_HOST=127.0.0.1 TEST_MQTT_PORT
  export TEST_MQTT_USER=quarn_test
  export TEST_MQTT_PASSWORD
  TEST_MQTT_PASSWORD=$(_ts_secret)
  _ts_amqp_password=$(_ts_secret)
  export TEST_AMQP_URL="amqp://$_ts_amqp_user:$_ts_amqp_password@127.0.0.1:$_ts_amqp_port/"
  export TEST_AMQP_CTL=$_ts_dir/rabbitmqctl
  TEST_SSH_PASSWORD=$(_ts_secret)

  # The slowest first; MariaDB's data folder is made while the broker boots.
  _ts_start_amqp && _ts_start_mqtt && _ts_start_mysql && _ts_start_sshd || return 1
  _ts_write_files

  local d=$_ts_dir
  _ts_wait Mosquitto "$_ts_mqtt_pid" _ts_mqtt_ready "$d/mosquitto/mosquitto.log" &&
    _ts_wait MariaDB "$_ts_mysql_pid" _ts_mysql_ready "$d/mysql/mariadbd.log" \
      "$d/mysql/mariadbd.out" &&
    _ts_wait RabbitMQ "$_ts_amqp_pid" _ts_amqp_ready "$d/rabbitmq/startup.log" \
      "$d/rabbitmq/ctl.log" || return 1
  if [[ -n $_ts_sshd_pid ]]; then
    _ts_wait sshd "$_ts_sshd_pid" _ts_sshd_ready "$d/sshd/docks/sshd.log" "$d/sshd/sshd.out" ||
      return 1
  fi
  _ts_link_socket
  _ts_write_files
  local sshd=""
  if [[ -n $_ts_sshd_pid ]]; then sshd=", sshd on 127.0.0.2-9:$TEST_SSH_PORT"; fi
  _ts_say "MariaDB on 127.0.0.1:$TEST_MYSQL_PORT, Mosquitto on 127.0.0.1:$TEST_MQTT_PORT," \
    "RabbitMQ on 127.0.0.1:$_ts_amqp_port$sshd; data in $d"
}

# _ts_end PID...: waits (bounded) for the processes to end, then kills what is left, with the
# process group each leads (RabbitMQ's pid is a shell over the Erlang VM).
_ts_end() {
  local deadline=$((SECONDS + 30)) pid left
  while ((SECONDS < deadline)); do
    left=""
    for pid in "$@"; do if _ts_alive "$pid"; then left=1; fi; done
    [[ -z $left ]] && return 0
    sleep 0.1
  done
  for pid in "$@"; do
    if _ts_alive "$pid"; then
      _ts_say "process $pid did not stop; killing it"
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null
    fi
  done
}

# Stops the servers named by the _ts_ variables in scope.
_ts_stop_servers() {
  local pid
  for pid in "$_ts_mysql_pid" "$_ts_mqtt_pid" "${_ts_sshd_pid:-}"; do
    if _ts_alive "$pid"; then kill -TERM "$pid" 2>/dev/null; fi
  done
  if _ts_alive "$_ts_amqp_pid"; then
    _ts_set_rabbit_env
    "${_ts_rabbit_env[@]}" "$_ts_rabbit_bin/rabbitmqctl" -q -n "$_ts_rabbit_node" stop \
      >>"$_ts_dir/rabbitmq/ctl.log" 2>&1 ||
      kill -TERM "$_ts_amqp_pid" 2>/dev/null
  fi
  _ts_end "$_ts_amqp_pid" "$_ts_mysql_pid" "$_ts_mqtt_pid" ${_ts_sshd_pid:+"$_ts_sshd_pid"}
  _ts_remove_ssh_user
  _ts_unlink_socket
  # The node started an epmd on a port nobody else used; it outlives the node.
  if [[ -n $_ts_amqp_pid ]]; then
    env ERL_EPMD_PORT="$_ts_epmd_port" epmd -kill >/dev/null 2>&1 || true
  fi
}

test_servers_stop() {
  local dir=${1:-${TEST_SERVERS_DIR:-}}
  [[ -n $dir ]] || return 0
  # Only ever remove a folder this file made.
  if [[ $(basename "$dir") != quarn-test-servers.* || ! -d $dir ]]; then
    _ts_say "not a test-servers folder: $dir"
    return 1
  fi
  # The shell that started the servers knows them, also halfway through a start; another
  # shell reads them from the state file.
  if [[ $dir != "${_ts_dir:-}" ]]; then
    local _ts_dir=$dir _ts_rabbit_env _ts_mysql_pid="" _ts_mqtt_pid="" _ts_amqp_pid="" \
      _ts_sshd_pid="" _ts_ssh_user="" \
      _ts_rabbit_node="" _ts_rabbit_dist_port="" _ts_rabbit_ctl_port="" _ts_epmd_port="" \
      _ts_socket_link="" _ts_socket_dir_made=""
    # shellcheck source=/dev/null
    if [[ -f $dir/state ]]; then source "$dir/state"; fi
  fi
  _ts_stop_servers
  rm -rf "$dir"
  if [[ ${TEST_SERVERS_DIR:-} == "$dir" ]]; then unset TEST_SERVERS_DIR; fi
}

# test_servers_run COMMAND...: runs COMMAND (stdin from /dev/null) in a session of its own
# and returns its status. When this shell is told to end (Ctrl-C, TERM from a CI time-out,
# HUP), test_servers_stop_on_exit ends COMMAND and all its children first, so no test goes on
# against servers that are being stopped.
test_servers_run() {
  local status=0
  _ts_spawn _ts_child "" "$@"
  wait "$_ts_child" || status=$?
  _ts_child=""
  return "$status"
}

_ts_on_exit() {
  local status=$?
  if _ts_alive "${_ts_child:-}"; then
    kill -TERM -- "-$_ts_child" 2>/dev/null
    _ts_end "$_ts_child"
  fi
  if [[ -n ${_ts_dir:-} && -d $_ts_dir ]]; then test_servers_stop "$_ts_dir" || true; fi
  exit "$status"
}

test_servers_stop_on_exit() {
  trap _ts_on_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
