#!/usr/bin/env bash
# Installs the built program as the README says and checks that the program,
# its desktop entry and its icons land where a desktop looks for them, and
# that the README's removal command takes all of it away again.
#
#   check-install.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/gk-install-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Width and height from a PNG file's header.
png_size() {
  local bytes
  read -r -a bytes <<<"$(od -An -tu1 -j16 -N8 "$1")"
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

# The files under ROOT (the prefix as seen on disk) and the desktop entry's
# Exec value for the installed program.
check_layout() {
  local root=$1 exec_value=$2
  local program="$root/bin/glimmerkite"
  local entry="$root/share/applications/glimmerkite.desktop"

  [ -x "$program" ] || fail "no program at $program"
  if [ -x "$program" ] && readelf -d "$program" | grep -E 'RPATH|RUNPATH' | grep -qF "$BUILD"; then
    fail "the installed program still looks for libraries in the build folder"
  fi

  if [ ! -f "$entry" ]; then
    fail "no desktop entry at $entry"
  else
    grep -qxF "Exec=$exec_value" "$entry" || fail "Exec of $entry is $(grep '^Exec=' "$entry"), not Exec=$exec_value"
    grep -qx 'Icon=glimmerkite' "$entry" || fail "$entry names another icon"
    grep -qx 'Type=Application' "$entry" || fail "$entry is no application entry"
    if command -v desktop-file-validate >/dev/null 2>&1; then
      desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
    else
      echo "note: desktop-file-validate is not installed; the entry's syntax is not checked" >&2
    fi
  fi

  local size icon
  for size in 16 32 48 64 128 256; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/glimmerkite.png"
    if [ ! -f "$icon" ]; then
      fail "no ${size}x${size} icon at $icon"
    elif [ "$(png_size "$icon")" != "${size}x${size}" ]; then
      fail "$icon is $(png_size "$icon"), not ${size}x${size}"
    fi
  done
  [ -f "$root/share/icons/hicolor/scalable/apps/glimmerkite.svg" ] || fail "no scalable icon"
}

# 1. A system-wide install, staged: the entry names the final path, not the
#    staging folder.
stage="$WORK/stage"
DESTDIR="$stage" cmake --install "$BUILD" --prefix /usr/local >"$WORK/stage.log" ||
  { cat "$WORK/stage.log" >&2; fail "staged install failed"; }
check_layout "$stage/usr/local" /usr/local/bin/glimmerkite

# 2. A per-user install into a home folder whose name has a space, then the
#    removal: afterwards no file of the install is left.
prefix="$WORK/home of someone/.local"
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/user.log" ||
  { cat "$WORK/user.log" >&2; fail "install into $prefix failed"; }
check_layout "$prefix" "\"$prefix/bin/glimmerkite\""

manifest="$BUILD/install_manifest.txt"
if [ ! -f "$manifest" ]; then
  fail "no $manifest after the install"
else
  diff <(sort "$manifest") <(find "$prefix" -type f | sort) >"$WORK/manifest.diff" ||
    { cat "$WORK/manifest.diff" >&2; fail "install_manifest.txt does not list exactly the installed files"; }
  xargs -d '\n' rm -f -- <"$manifest"
  left=$(find "$prefix" -type f)
  [ -z "$left" ] || fail "files left after the removal: $left"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install layout ok"
