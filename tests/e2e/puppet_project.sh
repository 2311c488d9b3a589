# Sourced by the puppet warp's tests after session.sh: a 320 x 180 picture with one puppet warp and
# no pins, written as the editor writes a project, handed over by a second instance and opened;
# the warp's layer selected, its canvas handles mounted and the backend's editing mesh shown.
# Takes the screenshots 01-opened.png and 02-mesh.png and sets the canvas box.
open_puppet_project() {
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x180 -frames:v 1 "$work/card.png" ||
    fail "ffmpeg could not make the test picture"
  # The archive as the editor writes it, with the picture by its path and one puppet warp, no pins.
  python3 - "$work/card.png" "$work/puppet.qorvex" <<'EOF' || fail "could not write the project archive"
import json, sys, zipfile
picture, archive = sys.argv[1:3]
now = "2026-01-01T00:00:00.000Z"
manifest = {
    "version": "1.0.0", "id": "puppet-project", "name": "Puppet", "createdAt": now, "updatedAt": now,
    "media": {"primary": {"type": "image", "referenceType": "filepath", "path": picture, "filename": "card.png",
                          "mimeType": "image/png", "dimensions": {"width": 320, "height": 180}}},
    "canvas": {},
    "items": [{"kind": "effect", "id": "puppet", "name": "Puppet Warp", "type": "distortion", "enabled": True, "order": 0,
               "parameters": {"effectType": "puppet_warp", "pins": [], "bilinear": True, "meshMode": "normal",
                              "meshDensity": "normal", "meshExpansion": 2, "showMesh": True, "boundary": "clamp",
                              "stiffness": 1}}],
    "animation": {"enabled": False},
}
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("manifest.json", json.dumps(manifest))
EOF

  start_editor
  timeout 120 "$exe" "$work/puppet.qorvex" >>"$work/out.txt" 2>&1 || fail "the second instance did not hand over the project"
  wait_for "project opened" || fail "the page did not open the handed-over project"
  wait_rest || fail "the opened project did not settle on screen"
  shot 01-opened.png
  canvas_box 320 180

  # The layer's row selects it: its (empty) pin list shows and the backend's mesh arrives.
  r=$(screen rect "$log" "layer rows" rows 0) || fail "the layers panel shows no row"
  read -r lx ly lw lh <<<"$r"
  xdotool mousemove --window "$window" $(( lx + lw / 2 )) $(( ly + top + lh / 2 )) click 1
  wait_for 'canvas handles mounted.*"effectId":"puppet"' || fail "selecting the puppet warp showed no canvas handles"
  wait_for 'editing mesh loaded.*"triangles":[1-9]' || fail "the backend's editing mesh did not reach the page"
  wait_rest || fail "the mesh did not settle on screen"
  shot 02-mesh.png
}
