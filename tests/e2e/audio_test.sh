#!/usr/bin/env bash
# Timeline audio in the real editor under Xvfb, with a private PulseAudio to play into: a picture
# with Highlight Glow in Video mode (2 s), a click track made by sox added with "Add Audio…"; its
# clip shows on the timeline with its waveform drawn, the analysis finds its clicks, ♪ beside the
# glow's Intensity bakes an Audio Beats driver onto its track, playback plays the clicks into the
# sink (recorded from its monitor), and the exported MP4 carries two seconds of AAC beside the
# video; then OSC input on a free port, Softness mapped to an address of its own, oscsend moving
# it, and a new address learned for it from the next message; then a MIDI sender on a JACK
# server of the run's own chosen in External Inputs, Softness's mapping learning its fader, the
# fader moving it once picked up; in Live mode a region learned from Softness's menu whose fader
# moves the native Live frames; and the sender vanishing ending the session. Needs ffmpeg,
# ffprobe, sox, pulseaudio, parec, oscsend, jackd, jack_wait, xdotool, gdbus, python3 and the
# MIDI sender in QV_MIDI_SEND.
set -u
exe="$1"
artefacts="${2:-$(mktemp -d)}/audio"
. "$(dirname "$0")/session.sh" ffprobe sox pulseaudio parec oscsend jackd jack_wait gdbus
[ -x "${QV_MIDI_SEND:-}" ] || fail "QV_MIDI_SEND names no MIDI sender program"

parec_pid="" jack_pid="" sender_pid=""
end_audio() {
  [ -n "$sender_pid" ] && kill "$sender_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null
  end_session
}
trap end_audio EXIT
start_pulse
# The MIDI system of the run: JACK's dummy driver under a server name of its own, which the
# editor (started below, so it inherits the name) and the sender join.
export JACK_DEFAULT_SERVER="qv-e2e-$$" JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -t 10000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jack.txt" 2>&1 &
jack_pid=$!
jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 30 >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jack.txt")"

# Clicks at 120 BPM: 20 ms of 1 kHz every half second, for three seconds.
sox -n -r 44100 -c 1 -b 16 "$work/clicks.wav" synth 0.02 sine 1000 vol 0.8 pad 0 0.48 repeat 5 || fail "sox could not make the click track"
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" || fail "ffmpeg could not make the test picture"

start_editor
hand_over_picture "$work/card.png" 01-picture.png
load_menus
before=$(frames)
add_from_menu "Highlight Glow" surface.glow
wait_more "frame drawn" "$before" "$render_patience" || fail "no frame was drawn with the glow"
wait_rest || fail "the frame with the glow did not settle on screen"

panels=$(count_of "panel controls")
xdotool key --clearmodifiers ctrl+t
wait_for '"to":"animation"' || fail "Ctrl+T did not switch to Video mode"
wait_more "panel controls" "$panels" || fail "the parameter panel did not show again in Video mode"
canvas_box 320 180
read -r dx dy dw dh < <(screen field "$log" "transport bar" 'str(f["duration"]["x"]) + " " + str(f["duration"]["y"]) + " " + str(f["duration"]["w"]) + " " + str(f["duration"]["h"])')
xdotool mousemove --window "$window" $(( dx + dw / 2 )) $(( dy + top + dh / 2 )) click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 2
xdotool key --clearmodifiers Tab
wait_for '"label":"Set animation duration to 2s"' || fail "the duration did not become 2 s"

# "Add Audio…" and the click track, chosen in the system's open dialog.
wait_for "audio section" || fail "the properties panel shows no audio section"
read -r ax ay aw ah < <(screen field "$log" "audio section" 'str(f["add"]["x"]) + " " + str(f["add"]["y"]) + " " + str(f["add"]["w"]) + " " + str(f["add"]["h"])')
xdotool mousemove --window "$window" $(( ax + aw / 2 )) $(( ay + top + ah / 2 )) click 1
wait_dialog "Add Audio"
type_path "$work/clicks.wav"
back_from_dialog
wait_for "audio analysed" "$render_patience" || fail "the click track was not mixed and analysed"
onsets=$(screen field "$log" "audio analysed" 'f["onsets"]')
[ "$onsets" -ge 3 ] || fail "the analysis found $onsets onsets in six clicks"
drawn() { field_is "audio lanes" 'f["clips"][0]["waveform"] + str(f["clips"][0]["paths"])' drawn1; }
wait_until drawn || fail "the timeline shows no waveform of the clip: $(screen field "$log" "audio lanes" f)"
shot 02-waveform.png

# ♪ beside Intensity: an Audio Beats driver baked from the analysis onto the glow's track.
has_driver_button() { screen rect "$log" "panel controls" driverButtons key=intensity >/dev/null 2>&1; }
wait_until has_driver_button || fail "no audio driver button beside Intensity once the audio was ready"
read -r bx by bw bh < <(screen rect "$log" "panel controls" driverButtons key=intensity)
xdotool mousemove --window "$window" $(( bx + bw / 2 )) $(( by + top + bh / 2 )) click 1
wait_for '"label":"Applied animation preset Audio Beats"' || fail "the driver button baked no driver"
baked() { [ "$(screen field "$log" "timeline lanes" 'len(f["keyframes"])')" -gt 60 ]; }
wait_until baked || fail "the glow's lane does not show the baked keyframes"
shot 03-driver.png

# Playback with sound: what reaches the sink's monitor while the timeline plays.
parec --device=qvsink.monitor --raw --format=s16le --rate=44100 --channels=1 "$work/heard.raw" 2>>"$work/pulse.txt" &
parec_pid=$!
xdotool mousemove --window "$window" $(( vx + vw / 2 )) $(( vy + vh / 2 ))
playing=$(count_of "timeline audio playing")
xdotool key --clearmodifiers space
wait_for "playback started" || fail "Space did not start playback"
wait_more "timeline audio playing" "$playing" || fail "the clip's player did not start with playback"
# The sink starts a new stream late (up to 2 s when idle) and the 2 s timeline loops: the
# clicks arrive within a few rounds.
heard() {
  python3 - "$work/heard.raw" <<'PY'
import array, sys
data = open(sys.argv[1], "rb").read()
s = array.array("h", data[: len(data) // 2 * 2])
peak = max((abs(v) for v in s), default=0)
loud = sum(1 for v in s if abs(v) > 3000)
sys.exit(0 if peak > 8000 and loud > 441 else 1)
PY
}
within 30 heard || fail "the clicks did not reach the sink while the timeline played"
xdotool key --clearmodifiers space
wait_for "playback stopped" || fail "Space did not stop playback"
kill "$parec_pid" 2>/dev/null; wait "$parec_pid" 2>/dev/null; parec_pid=""
echo "audio playback: $(( $(stat -c %s "$work/heard.raw") / 88200 )) s recorded from the sink's monitor, clicks among them"

# The export carries the clip's audio beside the video.
open_animation_export
out="$work/audio.mp4"
export_animation_to "$out"
ffprobe -v error -show_entries stream=codec_type,codec_name,duration -of csv=p=0 "$out" >"$work/probe.txt" || fail "ffprobe could not read the export"
echo "export: $(tr '\n' ' ' <"$work/probe.txt")"
audio=$(grep '^aac,audio' "$work/probe.txt" | head -1)
[ -n "$audio" ] || fail "the export has no AAC stream: $(cat "$work/probe.txt")"
python3 -c "import sys; d = float(sys.argv[1]); sys.exit(0 if abs(d - 2) <= 0.1 else 1)" "${audio##*,}" || fail "the export's audio is not two seconds long: $audio"
back_from_dialog

# OSC: input on a free port, Softness (in view once the panel has scrolled) mapped to its own
# address, and a value sent to it in Still mode.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
wait_for "external inputs" || fail "the properties panel shows no External Inputs"
# The section is below the panel's fold: the wheel over the panel brings it up.
logged_places=$(count_of "external inputs")
read -r fx fy fw fh < <(screen field "$log" "external inputs" 'str(f["portField"]["x"]) + " " + str(f["portField"]["y"]) + " " + str(f["portField"]["w"]) + " " + str(f["portField"]["h"])')
xdotool mousemove --window "$window" $(( fx + fw / 2 )) 150
sleep 0.3
xdotool click --repeat 6 --delay 60 5
wait_more "external inputs" "$logged_places" || fail "the properties panel did not scroll"
# The panel scrolls smoothly: its controls are where they stay once two reads agree.
place_of() { screen field "$log" "external inputs" "str(f[\"$1\"][\"x\"]) + \" \" + str(f[\"$1\"][\"y\"]) + \" \" + str(f[\"$1\"][\"w\"]) + \" \" + str(f[\"$1\"][\"h\"])"; }
click_at() { xdotool mousemove --window "$window" $(( $1 + $3 / 2 )) $(( $2 + top + $4 / 2 )) click 1; }
at_rest_place() { local a; a=$(place_of portField); sleep 0.3; [ "$a" = "$(place_of portField)" ]; }
wait_until at_rest_place || fail "the properties panel did not come to rest"
read -r fx fy fw fh < <(place_of portField)
xdotool mousemove --window "$window" $(( fx + fw / 2 )) $(( fy + top + fh / 2 )) click 1
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 "$port"
xdotool key --clearmodifiers Tab
wait_newest "external inputs" "\"port\":$port" || fail "the OSC port did not become $port"
read -r sx sy sw sh < <(screen field "$log" "external inputs" 'str(f["start"]["x"]) + " " + str(f["start"]["y"]) + " " + str(f["start"]["w"]) + " " + str(f["start"]["h"])')
xdotool mousemove --window "$window" $(( sx + sw / 2 )) $(( sy + top + sh / 2 )) click 1
wait_for "control input started" || fail "OSC input did not start on port $port"
has_osc_button() { screen rect "$log" "panel controls" oscButtons key=softness >/dev/null 2>&1; }
wait_until has_osc_button || fail "no OSC button beside Softness while OSC input runs"
# Softness's row is above the fold with External Inputs in view: the wheel brings it back down,
# and its buttons are clicked where they rest.
scroll_panel() {
  local logged; logged=$(count_of "panel controls")
  xdotool mousemove --window "$window" $(( fx + fw / 2 )) 150
  sleep 0.3
  xdotool click --repeat "$2" --delay 60 "$1"
  wait_more "panel controls" "$logged" || fail "the properties panel did not scroll"
}
osc_at_rest() { local a; a=$(screen rect "$log" "panel controls" oscButtons key=softness); sleep 0.3; [ "$a" = "$(screen rect "$log" "panel controls" oscButtons key=softness)" ]; }
scroll_panel 4 6
wait_until osc_at_rest || fail "the properties panel did not come to rest"
read -r ox oy ow oh < <(screen rect "$log" "panel controls" oscButtons key=softness)
xdotool mousemove --window "$window" $(( ox + ow / 2 )) $(( oy + top + oh / 2 )) click 1
wait_for "control mapping added" || fail "the OSC button mapped nothing"
address=$(screen field "$log" "control mapping added" 'f["address"]')
# Mappings move the document's parameters in Still and Live mode, never under a Video timeline.
activate "Still Mode"
wait_for '"to":"still"' || fail "the View menu's Still Mode did not switch modes"
oscsend 127.0.0.1 "$port" "$address" f 0.5 || fail "oscsend could not send to $address"
wait_for 'controller moved parameter.*"path":"softness","value":0.5' || fail "the OSC message did not move Softness to 0.5"
wait_for '"label":"Controller adjustment"' || fail "the controller's move is not an undo step of its own"
# Learn: the next OSC address that arrives becomes Softness's, in place of the one it had.
has_learn_button() { screen rect "$log" "panel controls" learnButtons key=softness >/dev/null 2>&1; }
wait_until has_learn_button || fail "no Learn button beside Softness while OSC input runs"
read -r lx ly lw lh < <(screen rect "$log" "panel controls" learnButtons key=softness)
xdotool mousemove --window "$window" $(( lx + lw / 2 )) $(( ly + top + lh / 2 )) click 1
wait_for "control learning" || fail "the Learn button started no learning"
oscsend 127.0.0.1 "$port" /quorvane/controls/desk-fader-1 f 0.25 || fail "oscsend could not send to /quorvane/controls/desk-fader-1"
wait_for '"label":"Assigned OSC input"' || fail "the OSC message taught Softness nothing"
oscsend 127.0.0.1 "$port" /quorvane/controls/desk-fader-1 f 0.75 || fail "oscsend could not send to /quorvane/controls/desk-fader-1"
wait_for 'controller moved parameter.*"path":"softness","value":0.75' || fail "the learned address did not move Softness to 0.75"

# MIDI: input stopped, the sender listed after Refresh and chosen, input started with it.
mkfifo "$work/midi"
"$QV_MIDI_SEND" qv-e2e-desk <"$work/midi" >"$work/midi_send.txt" 2>&1 &
sender_pid=$!
exec 7>"$work/midi"
within 30 grep -q ready "$work/midi_send.txt" || fail "the MIDI sender did not open its port: $(cat "$work/midi_send.txt")"
# The sources and the mappings are further down: the wheel brings the panel's end up.
logged_places=$(count_of "external inputs")
xdotool mousemove --window "$window" $(( fx + fw / 2 )) 150
sleep 0.3
xdotool click --repeat 10 --delay 60 5
wait_more "external inputs" "$logged_places" || fail "the properties panel did not scroll"
wait_until at_rest_place || fail "the properties panel did not come to rest"
click_at $(place_of start)
wait_newest "external inputs" '"state":"stopped"' || fail "Stop input did not stop OSC input"
click_at $(place_of refresh)
wait_for 'midi ports.*qv-e2e-desk:out' || fail "Refresh did not list the MIDI sender: $(grep 'midi ports' "$log" | tail -1)"
listed() { screen rect "$log" "external inputs" ports key=qv-e2e-desk:out >/dev/null 2>&1; }
wait_until listed || fail "External Inputs does not show the MIDI sender"
click_at $(screen rect "$log" "external inputs" ports key=qv-e2e-desk:out)
wait_newest "external inputs" '"midiPort":"[0-9]' || fail "choosing the MIDI sender did not select it"
started=$(count_of "control input started")
click_at $(place_of start)
wait_more "control input started" "$started" || fail "MIDI input did not start"
wait_newest "control input started" '"midiPortId":"[0-9]' || fail "input started without the MIDI sender"
# "Learn MIDI" on Softness's mapping: a fader's move teaches it; once control is enabled, the
# fader picks Softness up as it passes 0.75 and then follows it to the top.
binding=${address##*/}
learn_listed() { screen rect "$log" "external inputs" learn "key=$binding" >/dev/null 2>&1; }
wait_until learn_listed || fail "Softness's mapping has no Learn MIDI button"
click_at $(screen rect "$log" "external inputs" learn "key=$binding")
wait_for 'control learning.*"kind":"midi"' || fail "Learn MIDI started no learning"
echo "b0 07 03" >&7
wait_for '"label":"Assigned MIDI input"' || fail "the fader taught Softness nothing"
# Stopping input switched control off; it comes back with "Enable control".
click_at $(place_of enable)
wait_for "control enabled" || fail "Enable control did not enable control"
echo "b0 07 00" >&7
echo "b0 07 7f" >&7
wait_for 'controller moved parameter.*"path":"softness","value":1}' || fail "the fader did not move Softness to 1 once picked up"
wait_newest "external inputs" "\"$binding\":\"active\"" || fail "the mapping does not show as active"
# Live mode: learning Softness from its menu makes a MIDI input region, and the fader moves the
# frames the native Live pump presents (the region's value laid over the track it sits on).
activate "Live Mode"
wait_for '"to":"realtime"' || fail "the View menu's Live Mode did not switch modes"
scroll_panel 4 6
slider_at_rest() { local a; a=$(screen rect "$log" "panel controls" controls key=softness); sleep 0.3; [ "$a" = "$(screen rect "$log" "panel controls" controls key=softness)" ]; }
wait_until slider_at_rest || fail "Softness's slider did not come to rest"
read -r px py pw ph < <(screen rect "$log" "panel controls" controls key=softness)
shown=$(count_of "row menu shown")
xdotool mousemove --window "$window" $(( px + pw / 2 )) $(( py + top + ph / 2 )) click 3
wait_more "row menu shown" "$shown" || fail "a right-click on Softness opened no menu"
read -r mx my mw mh < <(screen rect "$log" "row menu shown" entries "label=Relearn MIDI input") || fail "no Relearn MIDI input in Softness's menu: $(screen field "$log" "row menu shown" f)"
xdotool mousemove --window "$window" $(( mx + mw / 2 )) $(( my + top + mh / 2 )) click 1
wait_for 'control learning.*"region":true' || fail "Relearn MIDI input in Live mode started no region learn"
echo "b0 07 7f" >&7
wait_for "input region learned" || fail "the fader made no input region"
start_native_live "a run on the native pump" "the Live run's frames"
sleep 0.5
shot 05-region-top.png
# The fader at the top picks the region up at Softness's 1; at the bottom it drives 0.
echo "b0 07 7f" >&7
echo "b0 07 00" >&7
wait_for "input regions moved" || fail "the fader did not move the input region"
# At Softness 0 the glow blows much of the picture out to near white; at 1 nothing is that bright,
# whatever the intensity's own animation does meanwhile.
bright_width() { local b; b=$(screen bright-box "$artefacts/$1" 235 "$cx0" "$cy0" "$cw" "$ch") || { echo 0; return; }; set -- $b; echo $(( $3 - $1 )); }
[ "$(bright_width 05-region-top.png)" -eq 0 ] || fail "the Live frames were blown out before the fader moved"
region_moved() { shot 06-region-bottom.png; [ "$(bright_width 06-region-bottom.png)" -ge $(( cw / 4 )) ]; }
within 15 region_moved || fail "the input region's value did not reach the native Live frames"
stopped=$(count_of "live run stopped")
xdotool key --clearmodifiers space
wait_more "live run stopped" "$stopped" 30 || fail "Space did not stop the Live run"
# The sender goes: the session ends with the disconnect text.
exec 7>&-
wait "$sender_pid" 2>/dev/null; sender_pid=""
wait_for 'control input failed.*Selected MIDI input disconnected; refresh and reselect it.' || fail "the vanished sender did not end the session"
shot 04-midi.png
grep -q '"title":"Could not play audio track"\|"title":"Render failed"' "$log" && fail "a notice of failure was shown"
echo "audio: all checks passed (screenshots in $artefacts)"
