#!/usr/bin/env bash
# Runs the built programs as an operator would: the version answers, a bad flag, -h.
# Usage: check-command-lines.sh BIN_DIR
set -u
bin=$1
passed=0
failed=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

check() {  # name, expected status, expected stdout ("-" to skip), command...
  local name=$1 want_status=$2 want_out=$3
  shift 3
  local out status
  out=$("$@" 2>"$err")
  status=$?
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: status $status, want $want_status"; failed=$((failed + 1)); return
  fi
  if [ "$want_out" != "-" ] && [ "$out" != "$want_out" ]; then
    echo "FAIL $name: stdout [$out], want [$want_out]"; failed=$((failed + 1)); return
  fi
  passed=$((passed + 1))
}

check "quarn-ticketd -version" 0 $'quarn-ticketd version: 0.7.3\nBuild date: 2025-02-04 08:38:00' \
  "$bin/quarn-ticketd" -version
check "tessard -version" 0 $'Quarn NB-IoT\nVersion: 0.8.5' "$bin/tessard" -version -migrate
check "vellord -version" 0 'Version: 0.6.2' "$bin/vellord" -version -env /nonexistent.env
check "vpnaudit -version" 0 $'vpnaudit\nVersion: 1.1.3' "$bin/vpnaudit" -version

for p in quarn-ticketd tessard vellord vpnaudit mqgauge; do
  check "$p unknown flag" 2 "" "$bin/$p" -no-such-flag
  if ! grep -q "^Usage of $p:" "$err"; then
    echo "FAIL $p unknown flag: no usage text on standard error"; failed=$((failed + 1))
  fi
  check "$p -h" 0 "" "$bin/$p" -h
done

# A bad value is no default swapped in: the usage, status 2.
for bad in "vpnaudit -workers x" "vpnaudit -workers 257" "mqgauge -port abc"; do
  read -r p flag value <<<"$bad"
  check "$bad" 2 "" "$bin/$p" "$flag" "$value"
  if ! grep -q "^Usage of $p:" "$err"; then
    echo "FAIL $bad: no usage text on standard error"; failed=$((failed + 1))
  fi
done

# A password flag's value never shows in the usage.
"$bin/mqgauge" -password s3cr3t-value -no-such-flag 2>"$err"
if grep -q s3cr3t-value "$err"; then
  echo "FAIL mqgauge usage shows the password"; failed=$((failed + 1))
else
  passed=$((passed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
