#!/usr/bin/env bash
# Builds the Debian package of a build folder, checks what it holds, then runs its programs from
# an unpacked copy with a temporary HOME and temporary XDG folders, so nothing of the machine's
# own set-up (its database, its default applications) is read or changed.
#
#   package_test.sh <build folder> <version>
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_equal <what> <expected> <actual>
expect_equal() {
  if [[ "$2" != "$3" ]]; then
    fail "$1"$'\n'"--- expected"$'\n'"$2"$'\n'"--- actual"$'\n'"$3"
  fi
}

# --- The package -------------------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
    -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  exit 1
fi
debs=("$work"/out/*.deb)
[[ ${#debs[@]} == 1 ]] || { echo "FAIL: expected one package, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
expect_equal "package file name" "tamsork_${version}_${arch}.deb" "$(basename "$deb")"

# Its files: the two programs once each, the skill bundle as in the source tree, the desktop entry
# and its icon; no folder of another platform's layout, no test program.
expected_files=$(
  {
    printf '%s\n' ./usr/bin/tamsork ./usr/bin/tamsork_app \
      ./usr/share/applications/com.tamsork.app.desktop \
      ./usr/share/icons/hicolor/scalable/apps/com.tamsork.app.svg
    (cd "$source_dir/skills/tamsork" && find . -type f | sed 's|^\./|./usr/share/tamsork/skills/tamsork/|')
  } | LC_ALL=C sort
)
actual_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | LC_ALL=C sort)
expect_equal "files of the package" "$expected_files" "$actual_files"

expect_equal "package name" "tamsork" "$(dpkg-deb -f "$deb" Package)"
expect_equal "package version" "$version" "$(dpkg-deb -f "$deb" Version)"
expect_equal "package architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in git ripgrep libsqlite3-0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

# --- The unpacked programs ------------------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
home=$work/home
mkdir -p "$home"
run() { env -i PATH="$bin:/usr/bin:/bin" HOME="$home" ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$@"; }

expect_equal "tamsork --version" "tamsork $version" "$(run tamsork --version)"

# The tool never creates the database: a missing one is an error, and nothing is made.
status=0
missing=$(run tamsork list-notebooks 2>&1) || status=$?
expect_equal "tamsork without a database exits" "2" "$status"
[[ "$missing" == tamsork:* ]] || fail "the missing database is not reported: $missing"
[[ ! -e "$home/.tamsork/tamsork.db" ]] || fail "the tool created a database"

# The diagnose report names the real system and processor.
report=$(run tamsork diagnose)
pretty=$(. /etc/os-release && echo "${PRETTY_NAME:-}")
machine_line=$(sed -n 3p <<<"$report")
expect_equal "the machine line of diagnose" "Mac: $pretty, $(uname -m | sed 's/^aarch64$/arm64/')" \
  "$machine_line"

# The app describes its options and says in one sentence why it cannot start without a display.
help=$(run tamsork_app --help)
for option in --new-window --automation --help; do
  [[ "$help" == *"$option"* ]] || fail "tamsork_app --help does not describe $option"
done
status=0
# GTK's own start-up allocations are not ours to free.
no_display=$(env -i PATH="$bin:/usr/bin:/bin" HOME="$home" ASAN_OPTIONS=detect_leaks=0 \
  tamsork_app 2>&1) || status=$?
expect_equal "tamsork_app without a display exits" "1" "$status"
expect_equal "tamsork_app without a display says" \
  "tamsork_app needs a graphical session and found no display; the command-line tool \`tamsork\` works without one." \
  "$no_display"

# --- The desktop entry --------------------------------------------------------------------------
entry=$root/usr/share/applications/com.tamsork.app.desktop
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
icon=$(sed -n 's/^Icon=//p' "$entry")
[[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no icon named $icon"

# A stand-in for the app on PATH that records what it is handed: the desktop tools skip an entry
# whose program they cannot find.
mkdir -p "$work/fake" "$work/a project"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/handed"\n' "$work" >"$work/fake/tamsork_app"
chmod +x "$work/fake/tamsork_app"

# A ~/.local install beside a file manager that opens folders: the file manager stays the
# default folder opener.
xdg=$work/xdg
mkdir -p "$xdg/system/applications" "$xdg/config" "$xdg/local/applications"
printf '[Desktop Entry]\nType=Application\nName=Files\nExec=true %%U\nMimeType=inode/directory;\n' \
  >"$xdg/system/applications/files.desktop"
cp -r "$root/usr/share/applications" "$root/usr/share/icons" "$xdg/local/"
update-desktop-database "$xdg/system/applications" "$xdg/local/applications"
# gio's answer is a translated sentence whose quotes need a UTF-8 locale; a fresh login may set
# none, and C.UTF-8 is there without any locale installed.
default=$(LC_ALL=C.UTF-8 PATH="$work/fake:/usr/bin:/bin" XDG_DATA_HOME=$xdg/local \
  XDG_DATA_DIRS=$xdg/system:/usr/share XDG_CONFIG_HOME=$xdg/config XDG_CONFIG_DIRS=$xdg/config \
  gio mime inode/directory | sed -n 1p)
expect_equal "the default folder opener after installing" \
  "Default application for “inode/directory”: files.desktop" "$default"

# "Open with" hands a folder to the program the entry names, as one argument.
env -u DBUS_SESSION_BUS_ADDRESS PATH="$work/fake:/usr/bin:/bin" gio launch "$entry" "$work/a project"
# The launch returns before the program has run; a minute is a guard against a hang only.
for _ in $(seq 600); do [[ -s "$work/handed" ]] && break; sleep 0.1; done
expect_equal "the folder handed over by the desktop entry" "$work/a project" \
  "$(cat "$work/handed" 2>/dev/null)"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package $(basename "$deb") checked"
