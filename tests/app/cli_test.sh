#!/usr/bin/env bash
# The executable's bridge-mode command line: usage errors and the relative connection file.
set -u
exe="$1"
fail=0
usage="quorvane MCP: Usage: quorvane --mcp --connection <connection-file>"
check() {  # expected-status expected-stderr args...
  local want_status="$1" want_err="$2"; shift 2
  local out err status
  out=$("$exe" "$@" 2>/tmp/qv-cli-err.$$); status=$?
  err=$(cat /tmp/qv-cli-err.$$)
  if [ "$status" != "$want_status" ] || [ "$err" != "$want_err" ] || [ -n "$out" ]; then
    echo "FAILED: quorvane $*: status $status, stderr '$err', stdout '$out'"
    fail=1
  fi
}
check 1 "$usage" --mcp
check 1 "$usage" --mcp --connection
check 1 "$usage" --mcp --connection /a /b
check 1 "$usage" --mcp --Connection /a
check 1 "quorvane MCP: Connection file path must be absolute" --mcp --connection relative.json
# A missing connection file does not stop the start; input that ends before initialize does.
check 1 "quorvane MCP: the input ended before initialization" --mcp --connection /nonexistent/c.json </dev/null
rm -f /tmp/qv-cli-err.$$
[ $fail = 0 ] && echo "cli: all checks passed"
exit $fail
