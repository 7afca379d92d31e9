# Wine for the windows build's tests, sourced by scripts/test and scripts/demo.
#
# Order matters (a wine process started without these steps hangs the test runner or fails D3D and windows):
# Xvfb and DISPLAY first, then the prefix (made once and kept in the build tree), then a persistent wineserver
# and one wine start with every stream redirected, so that Wine's background services never hold ninja's or
# ctest's pipes.

WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

olvo_xvfb_pid=""

olvo_wine_start() {
  local prefix="$1"
  local log="$2"
  export WINEPREFIX="$prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="

  # Always a display of our own: tests take screenshots of it.
  if [ -z "$olvo_xvfb_pid" ]; then
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" </dev/null >>"$log" 2>&1 &
    olvo_xvfb_pid=$!
    local num
    read -r num <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$num"
  fi

  if [ ! -f "$prefix/.olvo-ready" ]; then
    echo "wine: making the prefix $prefix (once)"
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    "$WINE64" wineboot -i </dev/null >>"$log" 2>&1
    "$WINE64" winecfg /v win10 </dev/null >>"$log" 2>&1
    # Let DirectWrite find Wine's Tahoma (there is no Segoe UI).
    "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' /v 'Tahoma (TrueType)' \
      /t REG_SZ /d tahoma.ttf /f </dev/null >>"$log" 2>&1
    "$WINESERVER" -w
    touch "$prefix/.olvo-ready"
  fi

  "$WINESERVER" -p
  "$WINE64" cmd /c exit </dev/null >>"$log" 2>&1 || true
}

olvo_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    "$WINESERVER" -k 2>/dev/null || true
  fi
  if [ -n "$olvo_xvfb_pid" ]; then
    kill "$olvo_xvfb_pid" 2>/dev/null || true
    wait "$olvo_xvfb_pid" 2>/dev/null || true
    olvo_xvfb_pid=""
  fi
}
