# The Windows tier's platform: Debian 13 (trixie) with its mingw-w64 12 and Wine 10, the closest stand-in for
# Windows that Debian gives, in a root of the project's own whatever Debian the host runs. Sourced by scripts/test,
# scripts/demo and scripts/in-trixie (run from the repository's root).
#
# The root is made once with debootstrap and the packages below, and kept in OLVO_TRIXIE_CACHE (default
# build/trixie); it is made again when the package list changes. Each entry runs in a mount namespace of its own
# (unshare), so the kernel file systems and the checkout bound inside vanish with it: nothing stays mounted below
# the build tree, whatever ends the entry. Inside, commands run as the calling user (or the user behind sudo)
# with the checkout at its own path, so build trees and logs are the caller's files at the same names.

olvo_trixie_mirror=${OLVO_TRIXIE_MIRROR:-http://deb.debian.org/debian}
olvo_trixie_cache=${OLVO_TRIXIE_CACHE:-$PWD/build/trixie}
olvo_trixie_root="$olvo_trixie_cache/root"

# What the windows build and its tests use inside: the cross compiler, Wine with the decoder's GStreamer plugins,
# a display, the host-side test tools' libraries, and the readers and browser of the tests.
olvo_trixie_packages=(
  cmake ninja-build g++ pkg-config make
  googletest libbenchmark-dev libfmt-dev nlohmann-json3-dev libssl-dev libx264-dev libqrcodegencpp-dev libyuv-dev
  libavcodec-dev
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  zbar-tools imagemagick chromium nodejs python3 ca-certificates procps
)

olvo_trixie_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The host's own network trust: certificate authorities added locally (a proxy that inspects TLS) are trusted
# inside as well.
olvo_trixie_trust() {  # olvo_trixie_trust ROOT
  local ca copied=0
  for ca in /usr/local/share/ca-certificates/*.crt; do
    [ -f "$ca" ] || continue
    olvo_trixie_sudo mkdir -p "$1/usr/local/share/ca-certificates"
    olvo_trixie_sudo cp "$ca" "$1/usr/local/share/ca-certificates/"
    copied=1
  done
  [ "$copied" -eq 0 ] || olvo_trixie_sudo chroot "$1" update-ca-certificates >/dev/null 2>&1 || true
}

# Makes the root unless the one in the cache has this package list. Prints progress; returns non-zero when the
# root cannot be made.
olvo_trixie_ensure() {
  local want stamp="$olvo_trixie_root/.olvo-packages"
  want=$(printf '%s\n' "${olvo_trixie_packages[@]}" | sha256sum | cut -c1-16)
  mkdir -p "$olvo_trixie_cache"
  (
    flock 8
    if [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
      exit 0
    fi
    # debootstrap lives in /usr/sbin, which a user's PATH may not name.
    if ! command -v debootstrap >/dev/null 2>&1 && [ ! -x /usr/sbin/debootstrap ]; then
      echo "trixie: debootstrap is missing (scripts/deps installs it)" >&2
      exit 1
    fi
    local making="$olvo_trixie_cache/root.making" t0
    t0=$(date +%s)
    echo "trixie: making the Debian 13 root $olvo_trixie_root (once)"
    olvo_trixie_sudo rm -rf --one-file-system "$making" "$olvo_trixie_root"
    if ! olvo_trixie_sudo debootstrap --variant=minbase trixie "$making" "$olvo_trixie_mirror" \
      >"$olvo_trixie_cache/debootstrap.log" 2>&1; then
      tail -n 20 "$olvo_trixie_cache/debootstrap.log" >&2
      echo "trixie: debootstrap failed (log: $olvo_trixie_cache/debootstrap.log)" >&2
      exit 1
    fi
    # A debootstrapped root has no /etc/hosts; "localhost" must resolve for the loopback tests.
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' |
      olvo_trixie_sudo tee "$making/etc/hosts" >/dev/null
    olvo_trixie_sudo cp /etc/resolv.conf "$making/etc/resolv.conf"
    olvo_trixie_trust "$making"
    if ! olvo_trixie_enter_as_root "$making" /bin/sh -c "apt-get update -q &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ${olvo_trixie_packages[*]} &&
        apt-get clean" >"$olvo_trixie_cache/packages.log" 2>&1; then
      tail -n 20 "$olvo_trixie_cache/packages.log" >&2
      echo "trixie: installing the packages failed (log: $olvo_trixie_cache/packages.log)" >&2
      exit 1
    fi
    echo "$want" | olvo_trixie_sudo tee "$making/.olvo-packages" >/dev/null
    olvo_trixie_sudo mv "$making" "$olvo_trixie_root"
    echo "trixie: root made in $(($(date +%s) - t0)) s"
  ) 8>"$olvo_trixie_cache/lock"
}

# The mounts an entry needs, made inside its own mount namespace (unshare -m makes every mount in it private, so
# none of them reaches the host's). Runs as root.
olvo_trixie_mounts='set -e
r=$1; shift
mount -t proc proc "$r/proc"
mount --rbind /sys "$r/sys"
mount --rbind /dev "$r/dev"
mkdir -p "$r/dev/shm"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
if [ -n "${OLVO_TRIXIE_BIND:-}" ]; then
  mkdir -p "$r$OLVO_TRIXIE_BIND"
  mount --bind "$OLVO_TRIXIE_BIND" "$r$OLVO_TRIXIE_BIND"
fi
exec chroot "$r" "$@"'

olvo_trixie_enter_as_root() {  # olvo_trixie_enter_as_root ROOT COMMAND... (no checkout inside)
  local r="$1"
  shift
  olvo_trixie_sudo env OLVO_TRIXIE_BIND= unshare -m /bin/sh -c "$olvo_trixie_mounts" olvo-trixie "$r" "$@"
}

# olvo_trixie_run DIR COMMAND... : runs COMMAND in DIR (inside the checkout) in the root, as the calling user,
# with the checkout bound at its own path and the variables the build reads passed on.
olvo_trixie_run() {
  local dir="$1"
  shift
  local checkout uid gid user home
  checkout=$(git rev-parse --show-toplevel 2>/dev/null || pwd)
  uid=${SUDO_UID:-$(id -u)}
  gid=${SUDO_GID:-$(id -g)}
  user=$(id -un "$uid" 2>/dev/null || echo olvo)
  home=/home/olvo-$uid
  [ "$uid" -ne 0 ] || home=/root
  # The caller's user in the root's own database (Wine and Chromium look themselves up), with a home there.
  if ! grep -q "^[^:]*:[^:]*:$uid:" "$olvo_trixie_root/etc/passwd"; then
    printf '%s:x:%s:%s::%s:/bin/bash\n' "$user" "$uid" "$gid" "$home" |
      olvo_trixie_sudo tee -a "$olvo_trixie_root/etc/passwd" >/dev/null
    grep -q "^[^:]*:[^:]*:$gid:" "$olvo_trixie_root/etc/group" ||
      printf '%s:x:%s:\n' "$user" "$gid" | olvo_trixie_sudo tee -a "$olvo_trixie_root/etc/group" >/dev/null
  fi
  olvo_trixie_sudo mkdir -p "$olvo_trixie_root$home"
  olvo_trixie_sudo chown "$uid:$gid" "$olvo_trixie_root$home"
  local pass=()
  local v
  for v in jobs load OLVO_FUZZ_SECONDS NODE_EXTRA_CA_CERTS TERM; do
    [ -n "${!v:-}" ] && pass+=("$v=${!v}")
  done
  olvo_trixie_sudo env OLVO_TRIXIE_BIND="$checkout" unshare -m /bin/sh -c "$olvo_trixie_mounts" olvo-trixie \
    "$olvo_trixie_root" /usr/bin/env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin "${pass[@]}" \
    /usr/sbin/chroot --skip-chdir --userspec="$uid:$gid" / /bin/bash -c 'cd "$0" && exec "$@"' "$dir" "$@"
}
