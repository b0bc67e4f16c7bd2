#!/usr/bin/env bash
# Runs a command with the services the tests need: a virtual X display, a
# D-Bus session and an unlocked keyring holding nothing of the user's. The
# display does not reset when its last client leaves, so a new client never
# meets a server in the middle of a reset.
# Everything started here is stopped afterwards.
set -euo pipefail

display_fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_fd_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$display_fd_file" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$display_fd_file")"
rm -f "$display_fd_file"

cleanup() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

# A keyring of its own in a throw-away home, so tests never touch the user's.
test_home=$(mktemp -d)
export XDG_DATA_HOME="$test_home/data"
mkdir -p "$XDG_DATA_HOME"

status=0
dbus-run-session -- bash -c '
  eval "$(printf tarnwick-tests | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  # the keyring of this session: other test runs may have keyrings of their own
  keyring_pid=
  for p in $(pgrep -f "gnome-keyring-daemon --unlock --components=secrets" || true); do
    if { tr "\0" "\n" <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"; then
      keyring_pid=$p
    fi
  done
  status=0
  "$@" || status=$?
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
  exit $status
' bash "$@" || status=$?
rm -rf "$test_home"
exit $status
