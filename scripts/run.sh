#!/usr/bin/env bash
# Builds tarnwick and runs it against the local storage emulator seeded with
# the demo data. The emulator's state is kept under the user's state folder,
# so uploads and edits survive a restart of the demo. Extra arguments go to
# tarnwick (for example --browser --no-open). TARNWICK_BINARY runs a binary
# built elsewhere and skips installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${TARNWICK_BINARY:-}
if [ -z "$binary" ]; then
  echo "Installing what is missing and building tarnwick (the first time takes a few minutes)..."
  scripts/install-deps.sh
  cmake --preset default >/dev/null
  # the program alone: the tests are scripts/test.sh's to build
  cmake --build --preset default --target tarnwick
  binary=build/default/tarnwick
fi

state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/tarnwick/demo"
mkdir -p "$state_dir"
ready=$(mktemp)
node tools/kodo-emulator --port 0 --seed demo --data "$state_dir" >"$ready" &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null; wait "$emulator_pid" 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 1 300); do
  [ -s "$ready" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || { echo "Error: the emulator did not start" >&2; exit 1; }
  sleep 0.1
done

read -r uc_hosts ca ak sk < <(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8").split("\n")[0]);
  const a = r.accounts[0] || {};
  console.log(r.ucHosts.join(","), r.ca, a.ak || "", a.sk || "");' "$ready")
export TARNWICK_UC_HOSTS="$uc_hosts" TARNWICK_CA_BUNDLE="$ca"

cat <<TXT
The demo storage emulator is running with its own throw-away account.
Sign in with
  Access Key: $ak
  Secret Key: $sk
TXT

args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ ! " ${args[*]} " =~ " --browser " ]]; then
  echo "No display: starting the loopback browser mode."
  args+=(--browser)
fi
# The demo program's queue and settings stay apart from those of a tarnwick of the user's own,
# which may be running against the real service: one program runs per state folder.
XDG_STATE_HOME="$state_dir/app" "$binary" "${args[@]}"
