#!/usr/bin/env bash
# olvo-app at 144 dpi: the program test's window case, in a Wine prefix of its own (made once, kept in the build
# tree) whose HKCU\Control Panel\Desktop LogPixels is 144, with its own display and wineserver.
# Usage: run-app-dpi-check.sh <source root> <olvo_app_program_tests.exe> <prefix folder>
set -euo pipefail
root="$1"
test_program="$2"
prefix="$3"
log="$prefix.log"

# This prefix's server and display only; the build's own prefix and its server are left alone.
unset DISPLAY
source "$root/scripts/lib/wine.sh"
olvo_wine_start "$prefix" "$log"
trap olvo_wine_stop EXIT

if [ ! -f "$prefix/.olvo-dpi-144" ]; then
  "$WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f </dev/null >>"$log" 2>&1
  # The prefix's desktop process started at 96 dpi with the prefix: a new server starts it again at 144, as a
  # sign-in after the setting changed would.
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
  "$WINESERVER" -p
  "$WINE64" cmd /c exit </dev/null >>"$log" 2>&1 || true
  touch "$prefix/.olvo-dpi-144"
fi
cd "$(dirname "$test_program")"
# The exit code alone would pass a filter that matched nothing: the one case must have run and passed.
output="$prefix.out"
status=0
OLVO_EXPECT_DPI=144 "$WINE64" "$test_program" --gtest_brief=1 --gtest_filter='*OpensItsWindow*' >"$output" 2>&1 ||
  status=$?
cat "$output"
[ "$status" -eq 0 ] || exit "$status"
if ! grep -q '^\[  PASSED  \] 1 test\.' "$output"; then
  echo "run-app-dpi-check: the window case did not run"
  exit 1
fi
