#!/usr/bin/env bash
# Runs the capture tests (the test binary given as $1) against a private
# PulseAudio server with a virtual microphone, and stops that server however
# the tests end. Exit code 77 (skipped) when the sound tools are missing.
set -euo pipefail
BIN=$1
shift
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
VMIC="$ROOT/scripts/virtual-mic.sh"

for tool in pulseaudio pactl paplay pacat espeak-ng sox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/gk-audio-device.XXXXXX")
export GK_VIRTUAL_MIC_DIR="$WORK/vmic"
cleanup() {
  "$VMIC" stop || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A spoken phrase with silence around it, at the server's rate.
espeak-ng -w "$WORK/phrase.wav" "Hello there, this is a microphone test."
sox "$WORK/phrase.wav" -r 48000 "$WORK/speech.wav" pad 0.3 0.8
# A long steady tone for a second microphone.
sox -n -r 48000 -c 2 "$WORK/tone.wav" synth 30 sine 440 vol 0.5

line=$("$VMIC" start)
export "${line?}"  # PULSE_SERVER=unix:...
export DBUS_SESSION_BUS_ADDRESS=disabled: GSETTINGS_BACKEND=memory
export GK_VIRTUAL_MIC_SCRIPT="$VMIC" GK_SPEECH_WAV="$WORK/speech.wav" GK_TONE_WAV="$WORK/tone.wav" GK_WORK_DIR="$WORK"
# Bounded below the ctest time-out so that the trap above always runs.
timeout --kill-after=10 150 "$BIN" "$@"
