#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kadrix needs.
# Usage: scripts/install-deps.sh [build|run|wayland|gnome|kde|test]   (default: test, the
# full set; wayland: run, plus what a headless sway session needs; gnome, kde: wayland,
# plus that desktop's headless session)
set -euo pipefail
what=${1:-test}

build=(build-essential cmake ninja-build pkg-config zlib1g-dev libgcrypt20-dev libssl-dev
       qt6-base-dev qt6-translations-l10n libx11-dev libxfixes-dev libxext-dev
       libsecret-1-dev libproxy-dev libproxy1-plugin-webkit libwayland-dev libdeflate-dev)
run=(xvfb x11-xserver-utils x11-utils xdotool xclip imagemagick php-cli dbus dbus-x11 xdg-utils
     qt6-wayland wl-clipboard xdg-desktop-portal xdg-desktop-portal-wlr)
test=(libgtest-dev libgmock-dev libbenchmark-dev libpng-dev clang libclang-rt-14-dev
      pngcheck python3 apache2 libapache2-mod-php libapache2-mod-auth-gssapi gss-ntlmssp
      squid apache2-utils socat gnome-keyring at-spi2-core python3-pyatspi python3-gi
      libsecret-tools
      wine wine64 fonts-wine g++-mingw-w64-x86-64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev
      nsis hyperfine openssl lintian unzip iproute2 gdb ccache chromium chromium-driver
      desktop-file-utils)
# The headless sway session of the Wayland tests, the bench and `run.sh --wayland` (the
# Wayland desktop's own needs are in build and run).
wayland=(sway swaybg grim wtype xdg-desktop-portal-gtk pipewire wireplumber
         libwayland-bin wayland-protocols libglib2.0-bin python3-gi
         at-spi2-core python3-pyatspi util-linux passwd)

# The end-to-end tests on headless GNOME Shell and KWin. xdg-desktop-portal-kde 5.27
# aborts without qtwayland5 and crashes without the QML modules of its screenshot
# dialog (plasma-workspace's org.kde.plasma.workspace.dialogs among them), which it
# makes even when asked for no dialog.
gnome=(gnome-shell xdg-desktop-portal-gnome)
kde=(kwin-wayland xdg-desktop-portal-kde qtwayland5 qml-module-qtquick-layouts
     qml-module-qtquick-controls2 qml-module-org-kde-kirigami2 plasma-workspace)

pkgs=("${build[@]}" "${run[@]}")
case "$what" in
  test) pkgs+=("${test[@]}" "${wayland[@]}" "${gnome[@]}" "${kde[@]}") ;;
  wayland) pkgs+=("${wayland[@]}") ;;
  gnome) pkgs+=("${wayland[@]}" "${gnome[@]}") ;;
  kde) pkgs+=("${wayland[@]}" "${kde[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -q
# The test set is some 800 packages on a fresh machine; for it, dpkg does not sync each
# file it unpacks (a throw-away CI machine is the usual place for it).
unpack=()
[ "$what" = test ] && unpack=(-o Dpkg::Options::=--force-unsafe-io)
$SUDO apt-get -o DPkg::Lock::Timeout=300 "${unpack[@]}" install -y -q --no-install-recommends \
  "${missing[@]}"
