# Sourced by scripts/deps. The windows build compiles qrcodegen itself: the C++ sources of the very release that
# the native build links (libqrcodegencpp-dev), taken from Debian's source archive through apt and checked against
# the checksum pinned here. Nothing else is downloaded; the sources live in build/deps and are never committed.

qr_package=qr-code-generator
qr_version=1.8.0-1.1
qr_tarball=qr-code-generator_1.8.0.orig.tar.gz
qr_sha256=2ec0a4d33d6f521c942eeaf473d42d5fe139abcfa57d2beffe10c5cf7d34ae60
qr_members=(QR-Code-generator-1.8.0/cpp/qrcodegen.hpp QR-Code-generator-1.8.0/cpp/qrcodegen.cpp)

qr_cache="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/deps"
qr_dir="$qr_cache/qrcodegen"

# Same archive, suite and key as the system's deb.debian.org bookworm entry, for source packages only.
qr_list=/etc/apt/sources.list.d/olvo-deb-src.sources
qr_entry='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'

qr_verified() { echo "$qr_sha256  $qr_cache/$qr_tarball" | sha256sum --check --status 2>/dev/null; }

if [ "$(cat "$qr_dir/.sha256" 2>/dev/null)" != "$qr_sha256" ] || [ ! -f "$qr_dir/qrcodegen.cpp" ] ||
  [ ! -f "$qr_dir/qrcodegen.hpp" ]; then
  mkdir -p "$qr_cache"
  if ! qr_verified; then
    if [ "$(cat "$qr_list" 2>/dev/null)" != "$qr_entry" ]; then
      echo "deps: adding Debian's source archive ($qr_list)"
      printf '%s\n' "$qr_entry" | $sudo tee "$qr_list" >/dev/null
    fi
    $sudo apt-get update -q
    rm -f "$qr_cache/$qr_tarball"
    # --tar-only: the upstream tarball, which holds the library's sources. Debian's own part of the package only
    # keeps its shared library compatible with callers of the previous release (a private member, constructors
    # and a function behind QRCODEGEN_COMPAT); what a code looks like is the same.
    (cd "$qr_cache" && apt-get source -q --download-only --tar-only "$qr_package=$qr_version")
    if ! qr_verified; then
      echo "deps: $qr_tarball does not match the pinned SHA-256 $qr_sha256" >&2
      rm -f "$qr_cache/$qr_tarball"
      exit 1
    fi
  fi
  rm -rf "$qr_dir"
  mkdir -p "$qr_dir"
  tar -xzf "$qr_cache/$qr_tarball" -C "$qr_dir" --strip-components=2 "${qr_members[@]}"
  echo "$qr_sha256" >"$qr_dir/.sha256"
  echo "deps: qrcodegen sources $qr_version in $qr_dir"
fi

qr_installed=$(dpkg-query -W -f='${Version}' libqrcodegencpp-dev 2>/dev/null || true)
if [ "$qr_installed" != "$qr_version" ]; then
  echo "deps: warning: libqrcodegencpp-dev is ${qr_installed:-missing}, the windows build compiles $qr_version" >&2
fi
