#!/usr/bin/env bash
# The account, AI credits and updates in the real editor against the fake services on loopback over
# https: the Account tab shows nobody signed in; "Sign in" opens the sign-in page in the system
# browser, which hands the result back through a quorvane:// link, and the tab shows the session;
# the Generative AI tab shows the fake wallet's balance; the launch's update check offers a newer
# version, and "Download Update" refuses it because its signature does not verify, leaving the
# installed editor as it was. No file the run wrote holds one of the fake's tokens.
# The editor trusts the test's certificate authority as a system that installed it would: in a
# mount namespace of the test's own the system's bundle holds it too. Without user namespaces the
# test is skipped.
# Needs ffmpeg, xdotool, gdbus, gnome-keyring-daemon, openssl, unshare and python3.
set -u
if [ -z "${QV_E2E_IN_NAMESPACE:-}" ]; then
  unshare -rm true 2>/dev/null || { echo "SKIPPED: this system gives no user and mount namespaces"; exit 77; }
  QV_E2E_IN_NAMESPACE=1 exec unshare -rm "$0" "$@"
fi
built=$(realpath -m -- "$1")
artefacts="${2:-$(mktemp -d)}/account-update"
. "$(dirname "$0")/session.sh" gdbus gnome-keyring-daemon openssl

# The editor runs from an installed copy, so that a wrongly accepted update could only change that.
mkdir -p "$work/install"
cp "$built" "$work/install/quorvane" || fail "could not copy the editor"
exe="$work/install/quorvane"
installed=$(sha256sum "$exe" | cut -d' ' -f1)

export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
printf "test-keyring" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null ||
  fail "the keyring daemon did not start"

# The fakes serve until their standard input closes.
mkfifo "$work/fake.in"
python3 "$here/../services/fake_services.py" <"$work/fake.in" >"$work/fake.out" 2>>"$work/servers.txt" &
exec 7>"$work/fake.in"
# Closing its input ends the fake, before the session's end waits for what the test started.
trap 'exec 7>&-; end_session' EXIT
within 30 grep -q port "$work/fake.out" || fail "the fake services did not start: $(cat "$work/servers.txt")"
read -r port ca < <(python3 -c 'import json,sys; d=json.loads(open(sys.argv[1]).readline()); print(d["port"], d["ca"])' "$work/fake.out")
base="https://127.0.0.1:$port"
cat /etc/ssl/certs/ca-certificates.crt "$ca" >"$work/bundle.pem"
mount --bind "$work/bundle.pem" /etc/ssl/certs/ca-certificates.crt || fail "could not add the test CA to the system's bundle"

# An update signed with another key: a minisign public key and a well-formed signature whose
# bytes were never made with it.
read -r key signature < <(python3 - <<'PY'
import base64, os
b = lambda x: base64.b64encode(x).decode()
kid = os.urandom(8)
public = "untrusted comment: test key\n" + b(b"Ed" + kid + os.urandom(32)) + "\n"
sig = ("untrusted comment: signature\n" + b(b"ED" + kid + os.urandom(64)) + "\n" +
       "trusted comment: timestamp:1 file:quorvane.tar.gz\n" + b(os.urandom(64)) + "\n")
print(b(public.encode()), b(sig.encode()))
PY
)
answer() {  # path status body-json [times]
  local i
  for (( i = 0; i < ${4:-1}; i++ )); do
    python3 - "$base" "$ca" "$1" "$2" "$3" <<'PY' || fail "the fake took no answer for $1"
import json, ssl, sys, urllib.request
base, ca, path, status, body = sys.argv[1:]
req = urllib.request.Request(base + "/__fake/answer", method="POST",
                             data=json.dumps({"path": path, "status": int(status), "body": body}).encode())
urllib.request.urlopen(req, context=ssl.create_default_context(cafile=ca)).read()
PY
  done
}
feed=$(python3 -c 'import json,sys; print(json.dumps({"version": "99.0.0", "notes": "e2e", "platforms": {"linux-x86_64": {"url": sys.argv[1] + "/pkg/quorvane.tar.gz", "signature": sys.argv[2]}}}))' "$base" "$signature")
answer /v1/update/quorvane/latest 200 "$feed" 4
answer /pkg/quorvane.tar.gz 200 '"not a package"' 2
# The wallet in the service's form (the fake's own wallet answers a shorter one).
answer /v1/ai/wallet 200 '{"availableCredits":100,"reservedCredits":0,"expiringCredits":0,"nextExpiryAt":null,"adjustmentDebtCredits":0}' 8
answer /v1/ai/jobs 200 '{"jobs":[]}' 8

# The system browser: it opens the sign-in page, and the service's page sends the user back with
# the quorvane:// link the editor is registered for.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat >"$work/browser.sh" <<EOF
#!/bin/sh
echo "\$1" >>"$work/browser.txt"
exec "$exe" "quorvane://auth/callback?code=good&state=e2e"
EOF
chmod +x "$work/browser.sh"
printf '[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nMimeType=x-scheme-handler/https;\n' "$work/browser.sh" \
  >"$XDG_DATA_HOME/applications/test-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

export QUORVANE_ACCOUNT_SERVICE_URL="$base" QUORVANE_UPDATE_SERVICE_URL="$base" QUORVANE_UPDATE_PUBLIC_KEY="$key"
start_editor
wait_for "update available" || fail "the launch's update check offered no update: $(grep 'update check failed' "$log" | tail -1)"

xdotool mousemove --window "$window" 40 $(( HEIGHT - 80 ))
shown=$(count_of "dialog shown") listed=$(count_of "dialog controls shown")
xdotool key --clearmodifiers ctrl+comma
wait_more "dialog shown" "$shown" || fail "Ctrl+, did not open the settings"
wait_more "dialog controls shown" "$listed" || fail "the settings did not say where their controls are"
wait_no_popup

listed=$(count_of "dialog controls shown")
click_control Account
wait_newest "account shown" '"signedIn":false' || fail "the Account tab did not show nobody signed in"
wait_more "dialog controls shown" "$listed" || fail "the Account tab did not say where its controls are"
click_control "Sign in"
wait_until test -s "$work/browser.txt" || fail "Sign in opened no browser"
grep -q "^$base/" "$work/browser.txt" || fail "the browser was sent elsewhere: $(cat "$work/browser.txt")"
wait_newest "account shown" '"signedIn":true' || fail "the Account tab did not show the session after the callback"
shot 02-signed-in.png

listed=$(count_of "dialog controls shown")
click_control "Generative AI"
wait_more "dialog controls shown" "$listed" || fail "the Generative AI tab did not say where its controls are"
wait_newest "credits shown" '"available":100' || fail "the Generative AI tab did not show the fake wallet's 100 credits: $(grep 'credits shown' "$log" | tail -1)"
shot 03-credits.png

listed=$(count_of "dialog controls shown")
click_control General
wait_more "dialog controls shown" "$listed" || fail "the General tab did not say where its controls are"
click_control "Download Update"
wait_for "update install failed" || fail "the update with a bad signature was not refused"
grep "update install failed" "$log" | tail -1 | grep -q "signature does not verify" ||
  fail "the update was refused for another reason: $(grep 'update install failed' "$log" | tail -1)"
shot 04-update-refused.png
[ "$(sha256sum "$exe" | cut -d' ' -f1)" = "$installed" ] || fail "the refused update changed the installed editor"
[ "$(ls -A "$work/install")" = quorvane ] || fail "the refused update left files beside the editor: $(ls -A "$work/install")"

kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
if leaks=$(grep -rl --exclude-dir=keyrings --exclude=fake.out fake-secret "$work" 2>/dev/null); then
  fail "files written during the run hold the fake's tokens: $leaks"
fi
echo "PASSED"
