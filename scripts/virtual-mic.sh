#!/usr/bin/env bash
# A private PulseAudio server with a virtual microphone, for tests and for
# running the program on a machine without sound hardware. It never touches
# the user's own sound server: its socket and state live in one folder.
#
# Usage: scripts/virtual-mic.sh COMMAND [ARG]
#   start          Start the server with the virtual microphone as the default
#                  input (idempotent: a running server is left as it is).
#                  Prints one line, the variable a client needs:
#                    PULSE_SERVER=unix:<folder>/native
#                  The same line is kept in <folder>/env.
#   env            Print that line for the running server (fails if none).
#   play FILE      Play a sound file into the microphone; returns when done.
#   remove-source  Take the microphone away (capturing clients lose it); the
#                  server then offers no input device at all.
#   add-source     Put the microphone back as the default input (idempotent).
#   add-second-source
#                  Add a second microphone, "Glimmerkite Second Microphone",
#                  with its own speaker, and make it the default input
#                  (idempotent).
#   play-second FILE
#                  Play a sound file into the second microphone; returns when
#                  done (the process is paplay itself, so stopping it stops
#                  the sound).
#   remove-second-source
#                  Take the second microphone away again (idempotent).
#   stop           Stop the server and remove its folder (idempotent).
#
# Environment:
#   GK_VIRTUAL_MIC_DIR  the server's folder (default:
#                       ${TMPDIR:-/tmp}/glimmerkite-virtual-mic-<uid>). Use one
#                       folder per independent server.
# Needs pulseaudio and pulseaudio-utils (pactl, pacat, paplay); no systemd or D-Bus.
set -euo pipefail

DIR=${GK_VIRTUAL_MIC_DIR:-${TMPDIR:-/tmp}/glimmerkite-virtual-mic-$(id -u)}
SOCKET="$DIR/native"
SINK=glimmerkite_sink
SOURCE=glimmerkite_mic
DESCRIPTION="Glimmerkite Virtual Microphone"
SINK2=glimmerkite_sink2
SOURCE2=glimmerkite_mic2
DESCRIPTION2="Glimmerkite Second Microphone"

# Every pulse client here talks to this server only, never spawns one, and
# stays away from any session bus.
export PULSE_SERVER="unix:$SOCKET"
export PULSE_RUNTIME_PATH="$DIR/runtime"
export PULSE_STATE_PATH="$DIR/state"
export PULSE_COOKIE="$DIR/cookie"
export PULSE_CLIENTCONFIG="$DIR/client.conf"
export XDG_CONFIG_HOME="$DIR/config"  # keeps the user's ~/.config/pulse untouched
export DBUS_SESSION_BUS_ADDRESS=disabled:

die() {
  echo "virtual-mic: $*" >&2
  exit 1
}

server_up() { pactl info >/dev/null 2>&1; }

# True while the process lives (a zombie left for a busy parent counts as gone).
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}

gone() { ! alive "$1"; }

server_pid() {
  [ -f "$DIR/pid" ] || return 1
  local pid
  pid=$(cat "$DIR/pid")
  [ -n "$pid" ] && alive "$pid" && echo "$pid"
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_until() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths * 2; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

module_loaded() {
  local modules
  modules=$(pactl list short modules 2>/dev/null) || return 1
  [[ "$modules" == *"$1"* ]]
}

# keeper_running PIDFILE
keeper_running() {
  [ -f "$1" ] && alive "$(cat "$1")"
}

# start_keeper SINK PIDFILE: an idle null sink delivers its first sound up to
# a second late; a constant stream of silence keeps it running so speech
# arrives at once.
start_keeper() {
  if ! keeper_running "$2"; then
    pacat --playback --device="$1" --latency-msec=40 --format=s16le --rate=48000 --channels=2 \
      --client-name=glimmerkite-keeper </dev/zero >/dev/null 2>&1 &
    echo $! >"$2"
  fi
}

# stop_keeper PIDFILE
stop_keeper() {
  if keeper_running "$1"; then
    kill "$(cat "$1")" 2>/dev/null || true
  fi
  rm -f "$1"
}

# unload_modules MATCH: every module whose arguments contain MATCH.
unload_modules() {
  local id modules
  modules=$(pactl list short modules)
  for id in $(echo "$modules" | awk -v s="$1" 'index($0, s) {print $1}'); do
    pactl unload-module "$id"
  done
}

# A microphone NAME that hears what is played into SINK, described as
# DESCRIPTION, made the server's default source.
load_default_source() {
  local name=$1 sink=$2 description=$3
  if ! module_loaded "source_name=$name "; then
    pactl load-module module-remap-source "source_name=$name master=$sink.monitor" \
      "source_properties='device.description=\"$description\"'" >/dev/null
  fi
  pactl set-default-source "$name"
}

add_source() {
  load_default_source "$SOURCE" "$SINK" "$DESCRIPTION"
  start_keeper "$SINK" "$DIR/keeper.pid"
}

remove_source() {
  stop_keeper "$DIR/keeper.pid"
  unload_modules "source_name=$SOURCE "
}

add_second_source() {
  if ! module_loaded "sink_name=$SINK2 "; then
    pactl load-module module-null-sink "sink_name=$SINK2" rate=48000 \
      "sink_properties='device.description=\"Glimmerkite Second Speaker\"'" >/dev/null
  fi
  load_default_source "$SOURCE2" "$SINK2" "$DESCRIPTION2"
  start_keeper "$SINK2" "$DIR/keeper2.pid"
}

remove_second_source() {
  stop_keeper "$DIR/keeper2.pid"
  unload_modules "source_name=$SOURCE2 "
  unload_modules "sink_name=$SINK2 "
}

print_env() { echo "PULSE_SERVER=$PULSE_SERVER"; }

start() {
  mkdir -p "$DIR" "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH" "$XDG_CONFIG_HOME"
  chmod 700 "$DIR" "$PULSE_RUNTIME_PATH"
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  if ! server_up; then
    [ -S "$SOCKET" ] && rm -f "$SOCKET"
    # Detached from our caller's output so that a caller reading it is not
    # held open by the server.
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --disallow-exit \
      --load="module-native-protocol-unix socket=$SOCKET auth-anonymous=1" \
      </dev/null >"$DIR/server.log" 2>&1 &
    echo $! >"$DIR/pid"
    wait_until 100 server_up || die "the server did not start (see $DIR/server.log)"
    pactl load-module module-null-sink "sink_name=$SINK" rate=48000 \
      "sink_properties='device.description=\"Glimmerkite Virtual Speaker\"'" >/dev/null
    add_source
  fi
  print_env >"$DIR/env"
  print_env
}

stop() {
  local pid
  if pid=$(server_pid); then
    kill "$pid" 2>/dev/null || true
    if ! wait_until 50 gone "$pid"; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  local keeper
  for keeper in "$DIR/keeper.pid" "$DIR/keeper2.pid"; do
    if [ -f "$keeper" ]; then kill "$(cat "$keeper")" 2>/dev/null || true; fi
  done
  rm -rf "$DIR"
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  env)
    server_up || die "no server running in $DIR"
    print_env
    ;;
  play)
    [ -n "${2:-}" ] || die "play needs a sound file"
    [ -f "$2" ] || die "no such file: $2"
    server_up || die "no server running in $DIR"
    paplay --device="$SINK" --latency-msec=20 "$2"
    ;;
  remove-source)
    server_up || die "no server running in $DIR"
    remove_source
    ;;
  add-source)
    server_up || die "no server running in $DIR"
    add_source
    ;;
  add-second-source)
    server_up || die "no server running in $DIR"
    add_second_source
    ;;
  play-second)
    [ -n "${2:-}" ] || die "play-second needs a sound file"
    [ -f "$2" ] || die "no such file: $2"
    server_up || die "no server running in $DIR"
    exec paplay --device="$SINK2" --latency-msec=20 "$2"
    ;;
  remove-second-source)
    server_up || die "no server running in $DIR"
    remove_second_source
    ;;
  *)
    sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
