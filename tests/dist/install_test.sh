#!/usr/bin/env bash
# install_test.sh CMAKE BUILD_DIR SCRATCH VERSION APP_ID "ICON SIZES"
# Every failed expectation is printed; the exit status is non-zero when there was one.
set -uo pipefail
. "$(dirname "$0")/../support/await.sh"
cmake="$1" build="$2" scratch="$3" version="$4" app_id="$5" sizes="$6"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch/tmp"
prefix="$scratch/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
  cat "$scratch/install.log" >&2
  fail "cmake --install"
  exit 1
}

# ---- The programs run from the prefix -----------------------------------------------------------
for program in ulvenor ulvenor-check; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
out="$(cd / && "$prefix/bin/ulvenor-check" --version)" || fail "ulvenor-check --version failed"
[ "$out" = "ulvenor-check $version" ] || fail "ulvenor-check --version printed '$out'"
(cd / && "$prefix/bin/ulvenor-check" --help >/dev/null) || fail "ulvenor-check --help failed"
out="$(cd / && env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/ulvenor" --version)" || fail "ulvenor --version failed"
[ "$out" = "ulvenor $version" ] || fail "ulvenor --version printed '$out'"
# The wizard starts (offscreen), creates its run log (its lines are written as it ends) and is still
# up once it has: it only ends when told to, and then says so in its log. Waited for by outcome, not by a fixed time,
# since a sanitizer build on a busy machine starts slowly.
(cd / && TMPDIR="$scratch/tmp" LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen exec "$prefix/bin/ulvenor" >/dev/null 2>&1) &
wizard_pid=$!
await 120 eval '[ -f "$scratch/tmp/Ulvenor.log" ] || ! kill -0 "$wizard_pid" 2>/dev/null'
[ -f "$scratch/tmp/Ulvenor.log" ] || { kill "$wizard_pid" 2>/dev/null; fail "the installed wizard created no run log"; }
# A short quiet window is the only proof that it does not end by itself soon after its start: a
# window that waits for its user has nothing to wait for.
sleep 0.5
if kill "$wizard_pid" 2>/dev/null; then
  wait "$wizard_pid" 2>/dev/null
  grep -q " Stopped by SIGTERM."$'\r'"\$" "$scratch/tmp/Ulvenor.log" ||
    fail "the installed wizard's log does not say it was stopped: $(cat "$scratch/tmp/Ulvenor.log")"
else
  wait "$wizard_pid"
  fail "the installed wizard ended by itself (status $?)"
fi

# ---- Desktop entry ------------------------------------------------------------------------------
desktop="$prefix/share/applications/$app_id.desktop"
if [ -f "$desktop" ]; then
  out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate failed"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  key() { sed -n "s/^$1=//p" "$desktop"; }
  exec_line="$(key Exec)"
  [ "$exec_line" = "$prefix/bin/ulvenor" ] || fail "Exec is '$exec_line', not the installed wizard"
  [ "$(key Icon)" = "$app_id" ] || fail "Icon is '$(key Icon)'"
  for k in 'Name' 'Name\[ru\]' 'Comment' 'Comment\[ru\]' 'Categories'; do
    [ -n "$(key "$k")" ] || fail "the desktop entry has no $k"
  done
else
  fail "no desktop entry $desktop"
fi

# ---- Icons: the SVG source and a PNG of each size, all under the entry's icon name ----------------
icons="$prefix/share/icons/hicolor"
cmp -s "$icons/scalable/apps/$app_id.svg" "$(dirname "$0")/../../wizard/icon.svg" ||
  fail "the scalable icon is not the SVG source"
for size in $sizes; do
  png="$icons/${size}x${size}/apps/$app_id.png"
  grep -q "^PNG image data, $size x $size," <<<"$(file -b "$png" 2>/dev/null)" || fail "$png is not a $size px PNG"
done

# ---- AppStream metainfo -------------------------------------------------------------------------
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
if [ -f "$metainfo" ]; then
  # Clean even to the pedantic validator: no error, warning, info or pedantic note.
  out="$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1)" || fail "appstreamcli validate: $out"
  echo "$out" | grep -E '^[EWIP]:' && fail "appstreamcli --pedantic reports something"
  # What a software centre shows: the licence, the pictures of the pages, the age rating.
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "the metainfo names no licence"
  [ "$(grep -c '<screenshot[ >]' "$metainfo")" -eq 5 ] || fail "the metainfo does not show the five pages"
  grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metainfo has no content rating"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch the desktop entry"
  out="$(appstreamcli validate-tree --no-net "$prefix" 2>&1)" || fail "appstreamcli validate-tree: $out"
else
  fail "no metainfo $metainfo"
fi

# Under pipefail, `producer | grep -q` fails whenever grep finds its line before the producer has
# written all of its own: the producer then dies of SIGPIPE. Texts are matched from here-strings.

# ---- Man pages ----------------------------------------------------------------------------------
# Each page formatted once, as a user reads it, with man's own warnings on; its text kept for the
# checks below. A man that fails or says anything fails the test with its own words and status.
for page in ulvenor ulvenor-check; do
  man1="$prefix/share/man/man1/$page.1.gz"
  [ -f "$man1" ] || {
    fail "no man page $page(1)"
    continue
  }
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man1" >"$scratch/$page.txt" 2>"$scratch/$page.err"
  status=$?
  [ "$status" -eq 0 ] && [ ! -s "$scratch/$page.err" ] ||
    fail "man $page(1) (status $status): $(cat "$scratch/$page.err")"
  for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' FILES ENVIRONMENT; do
    grep -q "^$section\$" "$scratch/$page.txt" || fail "man $page(1) has no $section"
  done
done
# Compressed without a name or time stamp inside.
for gz in "$prefix/share/man/man1/"*.gz "$prefix/share/doc/ulvenor/changelog.gz"; do
  grep -q '^gzip compressed data, max compression' <<<"$(file -b "$gz")" || fail "$gz: $(file -b "$gz")"
  grep -qE 'was "|last modified' <<<"$(file -b "$gz")" && fail "$gz carries a name or time stamp"
done
# The wizard's page tells where the welcome text is looked for.
text="$(cat "$scratch/ulvenor.txt" 2>/dev/null)"
grep -q 'share/ulvenor/license.txt' <<<"$text" || fail "man ulvenor(1) does not name share/ulvenor/license.txt"
for option in --help --version; do
  grep -q -- "$option" <<<"$text" || fail "man ulvenor(1) does not document $option"
done
# The headless check's page documents each option of its --help, and its JSON.
text="$(cat "$scratch/ulvenor-check.txt" 2>/dev/null)"
for option in $("$prefix/bin/ulvenor-check" --help | grep -oE '^ +(-h, )?--[a-z]+' | grep -oE -- '--[a-z]+'); do
  grep -q -- "$option" <<<"$text" || fail "man ulvenor-check(1) does not document $option"
done
grep -q '^JSON$' <<<"$text" || fail "man ulvenor-check(1) has no JSON section"

# ---- The watcher's systemd user unit: bound to the graphical session, on by the package's preset
unit="$prefix/lib/systemd/user/ulvenor-watch.service"
if [ -f "$unit" ]; then
  exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
  [ "$exec_start" = "$prefix/bin/ulvenor-check --watch" ] || fail "ExecStart is '$exec_start'"
  for line in WantedBy=graphical-session.target PartOf=graphical-session.target After=graphical-session.target \
    'SuccessExitStatus=75 143'; do
    grep -qx "$line" "$unit" || fail "the unit lacks $line"
  done
  grep -q 'default.target' "$unit" && fail "the unit names default.target: a console or SSH login would start it"
  [ -z "$(find "$prefix" -path '*.wants/*')" ] || fail "the unit is enabled by the install itself"
  # The preset, applied as the package does on installation, turns it on for every user's graphical
  # session. Applied to an image of the installed tree under a root of its own.
  root="$scratch/root"
  mkdir -p "$root/usr/lib/systemd"
  cp -r "$prefix/lib/systemd/user" "$prefix/lib/systemd/user-preset" "$root/usr/lib/systemd/" 2>/dev/null ||
    fail "no user-preset folder installed"
  out="$(systemctl --root="$root" --global preset ulvenor-watch.service 2>&1)" || fail "systemctl --global preset: $out"
  [ -L "$root/etc/systemd/user/graphical-session.target.wants/ulvenor-watch.service" ] ||
    fail "the preset does not enable the unit for the graphical session: $out"
  # systemd's own reading of it: every key understood, the program there. Its user manager needs a
  # runtime folder of its own; the man page named by Documentation= is not installed system-wide.
  if command -v systemd-analyze >/dev/null; then
    mkdir -p -m 0700 "$scratch/runtime"
    out="$(XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze verify --user --man=no "$unit" 2>&1)" ||
      fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
  fi
else
  fail "no user unit $unit"
fi

# ---- Licence, release notes, welcome text ------------------------------------------------------
doc="$prefix/share/doc/ulvenor"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" 2>/dev/null ||
  fail "no machine-readable $doc/copyright"
grep -q '^License: GPL-3+' "$doc/copyright" 2>/dev/null || fail "$doc/copyright does not name GPL-3+"
grep -q "^ulvenor ($version)" <<<"$(zcat "$doc/changelog.gz" 2>/dev/null | sed -n 1p)" || fail "$doc/changelog.gz lacks $version"
head -c3 "$prefix/share/ulvenor/license.txt" 2>/dev/null | cmp -s - <(printf '\xEF\xBB\xBF') ||
  fail "share/ulvenor/license.txt is missing or has no UTF-8 byte-order mark"

[ "$failures" -eq 0 ] && echo "install layout: all checks passed"
exit $((failures > 0))
