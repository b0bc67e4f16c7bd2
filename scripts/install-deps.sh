#!/usr/bin/env bash
# Installs the Debian packages and npm modules that building, running and testing need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev zlib1g-dev libpng-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxrandr-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libsqlite3-dev sqlite3
  nodejs openssl curl
  xvfb xauth x11-utils xdotool imagemagick dbus gnome-keyring libsecret-tools python3-gi gir1.2-gtk-3.0
  chromium xdg-utils clang libclang-rt-14-dev fonts-noto-cjk lintian ccache
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# npm comes with the nodejs package from some archives and separately from Debian's
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install
stamp=frontend/node_modules/.tarnwick-lock
if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  cp frontend/package-lock.json "$stamp"
fi
