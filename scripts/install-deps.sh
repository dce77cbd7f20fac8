#!/usr/bin/env bash
# Installs what builds, runs and tests the system on Debian 12: the Debian packages, and the
# browser tests' npm packages from tests/e2e/package-lock.json. Safe to run again: it installs
# only what is missing. With --program only what building and running the program needs.
#   bash scripts/install-deps.sh            everything (CI, scripts/test.sh)
#   bash scripts/install-deps.sh --program  the program alone (scripts/run.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

PROGRAM_ONLY=0
case "${1:-}" in
  "") ;;
  --program) PROGRAM_ONLY=1 ;;
  *) echo "install-deps: unknown argument $1 (use --program or nothing)" >&2; exit 2 ;;
esac

# Building and running the program (the tests' libraries too: the build folder is configured
# with them, though the program alone does not build them).
PKGS=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6network6 libqt6printsupport6 libqt6svg6 qt6-qpa-plugins
  libgl-dev
  libxml2-dev libxslt1-dev
  libjpeg62-turbo-dev libtiff-dev libpng-dev zlib1g-dev
  libboost-dev libboost-system-dev
  libcrypt-dev
  libgtest-dev libgmock-dev googletest
  # the GUI tests' input method is a Qt platform input context plugin (Qt's plugin headers)
  qt6-base-private-dev
  fonts-noto-cjk qt6-translations-l10n
)
if [ "$PROGRAM_ONLY" = 0 ]; then
  PKGS+=(
    # benchmarks, fuzzing (clang), the stress run, the README's run under valgrind
    libbenchmark-dev clang stress-ng valgrind
    # the FUSE medium of the import tests (a file system that numbers its files anew)
    fuse3 libfuse3-dev
    # the screenshot check
    xvfb xauth x11-apps x11-utils imagemagick poppler-utils
    # the real-input-method stage: ibus and fcitx5 with their Japanese engines (Qt's ibus input
    # context plugin comes with libqt6gui6, fcitx5's with fcitx5-frontend-qt6), a private session
    # bus, the engine's settings through gsettings, keys and clicks through the X server, and
    # xmllint to read the saved documents; mozc (ibus's and fcitx5's engines and its server, run
    # by an ordinary user the stage sets up), a window manager that closes and raises windows,
    # and the user tools that set the user up and run the cases as it
    ibus ibus-anthy anthy dbus libglib2.0-bin xdotool libxml2-utils
    fcitx5 fcitx5-anthy fcitx5-frontend-qt6
    ibus-mozc fcitx5-mozc mozc-server mozc-data openbox wmctrl passwd util-linux
    # the GUI tests under the Japanese locale the users have
    locales
    # the browser tests: Debian's headless browser and its driver (never a downloaded browser)
    chromium chromium-driver
    # the fault tests run as root: ext4 images on loop devices (mkfs.ext4, losetup)
    e2fsprogs mount
  )
  # node and npm for the browser tests: Debian's, unless the machine has them already (a node
  # package of another origin brings its own npm, which Debian's npm package would conflict with).
  command -v node >/dev/null 2>&1 || PKGS+=(nodejs)
  command -v npm >/dev/null 2>&1 || PKGS+=(npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "$PROGRAM_ONLY" = 1 ] && exit 0

# The Japanese locale the GUI tests also run under (scripts/test-ja.sh, scripts/test-ime.sh).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "install-deps: generating the ja_JP.UTF-8 locale"
  $SUDO sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# The browser library of the browser tests, exactly as the lock file gives it. A stamp of the
# lock file in node_modules tells whether this lock file was installed already.
E2E=tests/e2e
STAMP="$E2E/node_modules/.korvel-lock.sha256"
want=$(sha256sum "$E2E/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$STAMP" 2>/dev/null || true)" != "$want" ]; then
  echo "install-deps: installing the npm packages of $E2E (npm ci)"
  (cd "$E2E" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$want" >"$STAMP"
fi
