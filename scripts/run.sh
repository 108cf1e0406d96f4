#!/usr/bin/env bash
# Builds Glimmerkite (build/release) and runs it.
#
# Installs what the build needs first (scripts/install-deps.sh). Without an X
# display it starts a virtual one (Xvfb with openbox and xcompmgr) and tells
# its number; without a PulseAudio server that answers it starts a private
# virtual microphone (scripts/virtual-mic.sh). Everything it started is
# stopped again when the program exits or the script is interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD="$ROOT/build/release"
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DGK_BUILD_BENCHMARKS=OFF -DGK_BUILD_E2E=OFF >/dev/null
cmake --build "$BUILD" --target glimmerkite -j "$JOBS"
BIN="$BUILD/app/glimmerkite"

STARTED_PIDS=()
APP_PID=""
MIC_STARTED=""
MIC_DIR=""
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # The program first, then what it was using.
  if [ -n "$APP_PID" ]; then
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
  fi
  if [ -n "$MIC_STARTED" ]; then
    GK_VIRTUAL_MIC_DIR="$MIC_DIR" bash scripts/virtual-mic.sh stop >/dev/null 2>&1 || true
  fi
  for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${STARTED_PIDS[i]}" 2>/dev/null || true
  done
  for pid in "${STARTED_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  # A virtual display of our own: Xvfb picks a free display number.
  exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
  XVFB_PID=$!
  STARTED_PIDS+=("$XVFB_PID")
  read -r -t 15 DISPLAY_NUMBER <&3 || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$DISPLAY_NUMBER"
  openbox --sm-disable >/dev/null 2>&1 &
  STARTED_PIDS+=("$!")
  xcompmgr >/dev/null 2>&1 &
  STARTED_PIDS+=("$!")
  echo "run.sh: started a virtual display: DISPLAY=$DISPLAY (openbox, xcompmgr)"
  export DBUS_SESSION_BUS_ADDRESS=${DBUS_SESSION_BUS_ADDRESS:-disabled:}
  export GSETTINGS_BACKEND=${GSETTINGS_BACKEND:-memory}
fi

if ! pactl info >/dev/null 2>&1; then
  if [ -f scripts/virtual-mic.sh ]; then
    MIC_DIR="${TMPDIR:-/tmp}/glimmerkite-run-mic-$$"
    MIC_STARTED=1
    MIC_ENV=$(GK_VIRTUAL_MIC_DIR="$MIC_DIR" bash scripts/virtual-mic.sh start | grep '^PULSE_SERVER=' || true)
    if [ -n "$MIC_ENV" ]; then
      export "${MIC_ENV?}"
      echo "run.sh: no sound server answered; started a virtual microphone ($MIC_ENV)"
    else
      echo "run.sh: no sound server and no virtual microphone: the program runs without a microphone" >&2
    fi
  fi
fi

# The web engine refuses to run as root with its sandbox. (The program picks
# X11 and its rendering path itself.)
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

"$BIN" &
APP_PID=$!
set +e
wait "$APP_PID"
STATUS=$?
set -e
exit "$STATUS"
