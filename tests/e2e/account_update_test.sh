#!/usr/bin/env bash
# The account, AI credits and updates in the real editor against the fake services on loopback over
# https: the Account tab shows nobody signed in; "Sign in" opens the sign-in page in the system
# browser, which hands the result back through a quorvane:// link, and the tab shows the session;
# the Generative AI tab shows the fake wallet's balance; the launch's update check offers a newer
# version, and "Download Update" refuses a download that its signature does not cover, leaving the
# installed editor as it was; an AI Image layer on a new canvas asks for the AI terms, then
# generates the fake's picture into the layer; an AI Edit layer above it sends that picture as its
# source and shows the edited one; "Contact support…" sends a ticket to the fake; then "Retry
# Download" gets the signed package, which replaces the installed folder, and the editor restarts
# into it. No file the run wrote holds one of the fake's tokens.
# The editor trusts the test's certificate authority as a system that installed it would: in a
# mount namespace of the test's own the system's bundle holds it too. Without user namespaces the
# test is skipped.
# Needs ffmpeg, xdotool, gdbus, gnome-keyring-daemon, openssl, unshare and python3 with cryptography.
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

# A release signed with the configured key: its package holds the version and an editor that
# notes its start and runs the built one. The first download answers other bytes, which that
# signature does not cover.
read -r key signature < <(python3 - "$work" "$built" <<'PY'
import base64, hashlib, io, os, sys, zipfile
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
work, built = sys.argv[1:]
b = lambda x: base64.b64encode(x).decode()
secret, kid = Ed25519PrivateKey.generate(), os.urandom(8)
raw = secret.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    for name, mode, text in (("quorvane-version", 0o100644, "99.0.0\n"),
                             ("quorvane", 0o100755, f'#!/bin/sh\necho started >>"{work}/restarted.txt"\nexec "{built}" "$@"\n')):
        info = zipfile.ZipInfo(name)
        info.create_system, info.external_attr = 3, mode << 16
        z.writestr(info, text)
package = out.getvalue()
with zipfile.ZipFile(out) as z:
    open(f"{work}/update-editor", "wb").write(z.read("quorvane"))
open(f"{work}/update.zip", "wb").write(package)
sig = secret.sign(hashlib.blake2b(package).digest())
trusted = "timestamp:1\tfile:quorvane.zip"
public = "untrusted comment: test key\n" + b(b"Ed" + kid + raw) + "\n"
signed = ("untrusted comment: signature\n" + b(b"ED" + kid + sig) + "\n" + "trusted comment: " + trusted + "\n" +
          b(secret.sign(sig + trusted.encode())) + "\n")
print(b(public.encode()), b(signed.encode()))
PY
)
answer() {  # path status body-json [times [method]]
  local i
  for (( i = 0; i < ${4:-1}; i++ )); do
    python3 - "$base" "$ca" "$1" "$2" "$3" "${5:-}" <<'PY' || fail "the fake took no answer for $1"
import json, ssl, sys, urllib.request
base, ca, path, status, body, method = sys.argv[1:]
a = {"path": path, "status": int(status), "body": body}
if method:
    a["method"] = method
req = urllib.request.Request(base + "/__fake/answer", method="POST", data=json.dumps(a).encode())
urllib.request.urlopen(req, context=ssl.create_default_context(cafile=ca)).read()
PY
  done
}
feed=$(python3 -c 'import json,sys; print(json.dumps({"version": "99.0.0", "notes": "e2e", "platforms": {"linux-x86_64": {"url": sys.argv[1] + "/pkg/quorvane.tar.gz", "signature": sys.argv[2]}}}))' "$base" "$signature")
answer /v1/update/quorvane/latest 200 "$feed" 4
answer /pkg/quorvane.tar.gz 200 '"not a package"'
# The wallet in the service's form (the fake's own wallet answers a shorter one).
answer /v1/ai/wallet 200 '{"availableCredits":100,"reservedCredits":0,"expiringCredits":0,"nextExpiryAt":null,"adjustmentDebtCredits":0}' 30
answer /v1/ai/jobs 200 '{"jobs":[]}' 30 GET
# One image model priced by output pixels; the AI terms not yet accepted for the account, then
# accepted by the dialog; a quote within the wallet; a job that has finished with one red picture.
catalog='{"schemaVersion":1,"catalogVersion":"e2e","pricingVersion":"e2e","available":true,"defaults":{"image_generate":"img:e2e","image_edit":"edit:e2e"},"models":[{"modelId":"edit:e2e","operation":"image_edit","label":"E2E Edit","description":"","displayOrder":2,"supported":true,"available":true,"maxImages":1,"creditPricing":{"kind":"fixed","credits":5},"capabilities":{"prompt":{"required":false,"minLength":0,"maxLength":2000},"negativePrompt":false,"seed":false,"generateAudio":false,"aspectRatio":false,"duration":false,"resolution":false,"scale":false}},{"modelId":"img:e2e","operation":"image_generate","label":"E2E Image","description":"","displayOrder":1,"supported":true,"available":true,"maxImages":1,"creditPricing":{"kind":"fixed","credits":12},"capabilities":{"prompt":{"required":false,"minLength":0,"maxLength":2000},"negativePrompt":false,"seed":true,"generateAudio":false,"aspectRatio":false,"duration":false,"resolution":false,"scale":false},"dimensions":{"minWidth":64,"maxWidth":2048,"minHeight":64,"maxHeight":2048,"stepSize":64,"minPixels":0,"presets":[{"value":"1:1","label":"Square","width":1024,"height":1024}]}}]}'
answer /v1/ai/catalog 200 "$catalog" 30
terms='"legalVersion":"2026-11-01","documents":{"terms":"https://quorvane.app/terms/","privacy":"https://quorvane.app/privacy/","eula":"https://quorvane.app/eula/"}'
answer /v1/ai/consent 200 "{\"accountId\":\"acct-1\",$terms,\"accepted\":false,\"adultAttested\":false,\"acceptedAt\":null}" 1 GET
answer /v1/ai/consent 200 "{\"accountId\":\"acct-1\",$terms,\"accepted\":true,\"adultAttested\":true,\"acceptedAt\":1767000000}" 1 POST
answer /v1/ai/quotes 200 '{"quoteId":"q_e2e","credits":12,"expiresAt":4000000000}'
answer /v1/ai/jobs 201 '{"jobId":"job_e2e","status":"succeeded","chargedCredits":12,"assets":[{"assetId":"img_e2e","mimeType":"image/png"}]}' 1 POST
# Then an AI Edit of that picture, the terms already accepted: a green picture.
answer /v1/ai/consent 200 "{\"accountId\":\"acct-1\",$terms,\"accepted\":true,\"adultAttested\":true,\"acceptedAt\":1767000000}" 1 GET
answer /v1/ai/quotes 200 '{"quoteId":"q_edit","credits":5,"expiresAt":4000000000}'
answer /v1/ai/jobs 201 '{"jobId":"job_edit","status":"succeeded","chargedCredits":5,"assets":[{"assetId":"img_edit","mimeType":"image/png"}]}' 1 POST
python3 - "$base" "$ca" <<'PY' || fail "the fake took no picture"
import base64, json, ssl, struct, sys, urllib.request, zlib
base, ca = sys.argv[1:]
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for asset, rgb in (("img_e2e", b"\xff\x00\x00"), ("img_edit", b"\x00\xff\x00")):
    rows = b"".join(b"\0" + rgb * 64 for _ in range(64))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    a = {"path": f"/v1/ai/assets/{asset}/content", "status": 200, "bodyB64": base64.b64encode(png).decode(), "headers": {"Content-Type": "image/png"}}
    req = urllib.request.Request(base + "/__fake/answer", method="POST", data=json.dumps(a).encode())
    urllib.request.urlopen(req, context=ssl.create_default_context(cafile=ca)).read()
PY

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

open_settings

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

# An AI Image layer on a new canvas, generated after the AI terms are reviewed in their dialog:
# the fake's red picture becomes the layer's, and the job was created once with its request key.
shown=$(count_of "dialog shown")
click_control Close
wait_more "dialog shown" "$shown" || fail "Close did not close the settings"
new_blank_canvas
load_menus
panels=$(count_of "ai image panel")
add_from_menu "AI Image" ai_image
wait_more "ai image panel" "$panels" || fail "the AI Image layer showed no panel"
wait_newest "ai image panel" '"estimate":12' '"blocked":null' || fail "the AI Image panel offered no model to generate with: $(grep 'ai image panel' "$log" | tail -1)"
wait_newest "dialog controls shown" '"testId":"ai-image-panel"' || fail "the AI Image panel did not say where Generate is"
listed=$(count_of '"testId":"ai-consent"')
click_control Generate
wait_more '"testId":"ai-consent"' "$listed" || fail "Generate did not ask for the AI terms first"
shot 05-ai-terms.png
click_control "Agree to the AI terms"
listed=$(count_of '"testId":"ai-consent"')
click_control "Confirm age"
wait_more '"testId":"ai-consent"' "$listed" || fail "the AI terms dialog did not take the ticks"
before=$(frames)
click_control "Agree and continue"
wait_for "Generated 64×64 image." "$render_patience" || fail "the generation put no picture into the layer: $(grep -i 'quorvane::ui::ai-image' "$log" | tail -2)"
settled_shot "$before" 06-ai-image.png
screen colour-box "$artefacts/06-ai-image.png" 255 0 0 >/dev/null || fail "the generated red picture is not on the canvas"
python3 - "$base" "$ca" <<'PY' || fail "the generation did not reach the fake as it should"
import json, ssl, sys, urllib.request
base, ca = sys.argv[1:]
reqs = json.loads(urllib.request.urlopen(base + "/__fake/requests", context=ssl.create_default_context(cafile=ca)).read())
posts = lambda path: [json.loads(r["body"]) for r in reqs if r["method"] == "POST" and r["path"] == path]
assert posts("/v1/ai/consent") == [{"legalVersion": "2026-11-01", "acceptedTerms": True, "adultAttestation": True}], posts("/v1/ai/consent")
jobs = posts("/v1/ai/jobs")
assert len(jobs) == 1 and jobs[0]["quoteId"] == "q_e2e" and jobs[0]["maxCredits"] == 12 and len(jobs[0]["requestKey"]) == 36, jobs
PY

# An AI Edit layer above it: the picture that reaches the layer is uploaded as the job's source,
# and the edited green picture the service answers takes the canvas.
panels=$(count_of "ai edit panel")
add_from_menu Edit ai_edit  # the GenAI submenu's "Edit"
wait_more "ai edit panel" "$panels" || fail "the AI Edit layer showed no panel"
wait_newest "ai edit panel" '"estimate":5' '"blocked":null' || fail "the AI Edit panel offered no model to edit with: $(grep 'ai edit panel' "$log" | tail -1)"
wait_newest "dialog controls shown" '"testId":"ai-edit-panel"' || fail "the AI Edit panel did not say where Generate is"
before=$(frames)
click_control Generate
wait_for "Generated 64×64 edit." "$render_patience" || fail "the edit put no picture into the layer: $(grep -i 'quorvane::ui::ai-edit' "$log" | tail -2)"
settled_shot "$before" 07-ai-edit.png
# The picture is sRGB, the canvas Display P3 at 8 bits: green is held as (117, 251, 76), which
# reads back for the screen as (3, 255, 0) (red's errors fall below 0 and clip, so it is exact).
screen colour-box "$artefacts/07-ai-edit.png" 3 255 0 >/dev/null || fail "the edited green picture is not on the canvas"
python3 - "$base" "$ca" <<'PY' || fail "the edit did not reach the fake with its source"
import json, ssl, sys, urllib.request
base, ca = sys.argv[1:]
reqs = json.loads(urllib.request.urlopen(base + "/__fake/requests", context=ssl.create_default_context(cafile=ca)).read())
sources = [r for r in reqs if r["method"] == "POST" and r["path"] == "/v1/ai/sources"]
quotes = [json.loads(r["body"])["input"] for r in reqs if r["method"] == "POST" and r["path"] == "/v1/ai/quotes"]
assert len(sources) == 1 and len(quotes) == 2, (len(sources), quotes)
assert quotes[1]["operation"] == "image_edit" and quotes[1]["inputAssetId"].startswith("src_"), quotes[1]
PY

# "Contact support…" from the Help menu: a question with a subject, sent as a ticket to the fake,
# whose receipt the dialog shows.
action=$(python3 - "$work/menus.txt" <<'PY'
import re, sys
for item in re.findall(r"\{[^{}]*\}", open(sys.argv[1], encoding="utf-8").read()):
    m = re.search(r"'action': <'app\.([^']+)'>", item)
    if "'label': <'Contact support…'>" in item and m:
        print(m.group(1))
PY
)
[ -n "$action" ] || fail "the Help menu has no Contact support… item"
listed=$(count_of '"testId":"support-dialog"')
gdbus call --session --dest software.trovanel.quorvane --object-path /software/trovanel/quorvane \
  --method org.gtk.Actions.Activate "$action" "[]" "{}" >/dev/null || fail "activating Contact support… failed"
wait_more '"testId":"support-dialog"' "$listed" || fail "Contact support… opened no support dialog"
click_control Subject
xdotool type --delay 40 "E2E ticket"
click_control "Send report"
wait_newest "dialog controls shown" '"testId":"support-dialog"' '"label":"New report"' || fail "the support dialog showed no receipt"
shot 08-support-sent.png
python3 - "$base" "$ca" <<'PY' || fail "the ticket did not reach the fake with its subject"
import json, ssl, sys, urllib.request
base, ca = sys.argv[1:]
reqs = json.loads(urllib.request.urlopen(base + "/__fake/requests", context=ssl.create_default_context(cafile=ca)).read())
tickets = [r for r in reqs if r["method"] == "POST" and r["path"] == "/v1/support/tickets"]
assert len(tickets) == 1 and "E2E ticket" in tickets[0]["body"] and "ada@example.test" in tickets[0]["body"], tickets
PY

# Now the signed package itself: it replaces the installed folder and, once the unsaved work is
# answered for, the editor restarts into it.
python3 - "$base" "$ca" "$work/update.zip" <<'PY' || fail "the fake took no package"
import base64, json, ssl, sys, urllib.request
base, ca, package = sys.argv[1:]
a = {"path": "/pkg/quorvane.tar.gz", "status": 200, "bodyB64": base64.b64encode(open(package, "rb").read()).decode(), "headers": {"Content-Type": "application/zip"}}
urllib.request.urlopen(urllib.request.Request(base + "/__fake/answer", method="POST", data=json.dumps(a).encode()), context=ssl.create_default_context(cafile=ca)).read()
PY
shown=$(count_of "dialog shown") listed=$(count_of "dialog controls shown")
click_control Close
xdotool key --clearmodifiers ctrl+comma
wait_more "dialog shown" "$shown" || fail "Ctrl+, did not open the settings again"
wait_more "dialog controls shown" "$listed" || fail "the settings did not say where their controls are"
# They open on the General tab, where the refused update offers itself again.
wait_newest "dialog controls shown" '"label":"Retry Download"' || fail "the settings offered no Retry Download"
loaded=$(count_of "installed dynamic Effects submenu")
shown=$(count_of "dialog shown")
click_control "Retry Download"
# Installed, the editor asks about the unsaved AI layers before it closes for the restart.
wait_more "dialog shown" "$shown" || fail "the restart did not ask about the unsaved work"
wait_newest "dialog shown" '"open":true' '"testId":"unsaved-prompt"' || fail "the restart did not ask about the unsaved work"
[ -s "$work/restarted.txt" ] && fail "the editor restarted before the unsaved work was answered for"
focus_keys shift+Tab
wait_focus '"testId":"prompt-discard"' || fail "Shift+Tab did not reach Don't Save"
xdotool key --clearmodifiers Return
wait_until test -s "$work/restarted.txt" || fail "the editor did not restart into the update: $(grep 'update install failed' "$log" | tail -1)"
within 180 page_loaded "$loaded" || fail "the restarted editor's page did not load"
[ "$(cat "$work/install/quorvane-version")" = 99.0.0 ] && cmp -s "$exe" "$work/update-editor" ||
  fail "the installed folder is not the update's: $(ls -A "$work/install")"
shot 09-restarted.png

kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
if leaks=$(grep -rl --exclude-dir=keyrings --exclude=fake.out fake-secret "$work" 2>/dev/null); then
  fail "files written during the run hold the fake's tokens: $leaks"
fi
echo "PASSED"
