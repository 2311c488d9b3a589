#!/usr/bin/env bash
# Installs everything the build, the editor and the tests need on a Debian 12 machine.
# Idempotent: packages already present are not fetched again, and npm runs only when the
# lock file changed since the last install.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtk-4-dev libwebkitgtk-6.0-dev
  libboost1.81-dev
  libfmt-dev libbrotli-dev libunwind-dev libssl-dev openssl
  libsecret-1-dev gnome-keyring libsecret-tools
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev libsimdjson-dev
  xvfb xauth dbus dbus-x11 at-spi2-core xdotool x11-utils python3-gi gir1.2-gtk-4.0
  chromium
  ffmpeg curl libcurl4-openssl-dev
  libvulkan-dev glslc spirv-tools mesa-vulkan-drivers vulkan-validationlayers libspirv-cross-c-shared-dev libtbb-dev
  libvips-tools libvips-dev imagemagick gmic webp
  libfreetype-dev fonts-dejavu-core
  libglu1-mesa-dev
  libicu-dev fonts-liberation2 fonts-bebas-neue python3-fonttools libharfbuzz-bin
  librsvg2-dev libcairo2-dev librsvg2-bin strace
  qhull-bin
  libfftw3-dev libqhull-dev libopencv-imgproc-dev
  libopencv-dnn-dev python3-onnx python3-numpy
  librtmidi-dev liblo-tools jackd2
  libx11-dev libxext-dev libxrandr-dev libxcomposite-dev libxdamage-dev
  libswscale-dev libavutil-dev
  libpulse-dev pulseaudio pulseaudio-utils aubio-tools
  sox
  zip unzip
  v4l-utils gstreamer1.0-tools gstreamer1.0-plugins-good
  assimp-utils
  json-schema-test-suite python3-jsonschema
  libpng-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev libopenexr-dev libgif-dev liblcms2-dev libstb-dev zlib1g-dev libzip-dev libdeflate-dev
  clang-14 libclang-rt-14-dev
)

missing=()
# The machine image may carry its own Node.js with npm bundled; take Debian's only when none is there.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
fi

# The page's packages, pinned by the committed lock file.
stamp="$here/ui/node_modules/.lock-stamp"
if [ -f "$here/ui/package-lock.json" ]; then
  if [ ! -f "$stamp" ] || ! cmp -s "$here/ui/package-lock.json" "$stamp"; then
    (cd "$here/ui" && npm ci --no-audit --no-fund)
    cp "$here/ui/package-lock.json" "$stamp"
  fi
fi
