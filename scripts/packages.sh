# Installs the Debian packages named as arguments when any is missing:
# apt-get as root, through sudo otherwise. Quick when all are there.
# Sourced by run.sh, test.sh and the scripts; no function here takes the
# name of a shell built-in.
ensure_packages() {
  missing=""
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $package"
    fi
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  if [ "$(id -u)" -eq 0 ]; then
    as_root=""
  else
    as_root="sudo"
  fi
  $as_root apt-get -o DPkg::Lock::Timeout=600 update -qq || true
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $as_root apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing
}

# What building the programs needs; dpkg-dev (dpkg-shlibdeps) and file
# settle the Debian package's dependencies.
BUILD_PACKAGES="cmake g++ make pkgconf libasound2-dev libdw-dev dpkg-dev file"
# What the tests, benchmarks and fuzz targets need on top: strace counts and
# records the write calls of a run, clang with its runtime builds libFuzzer,
# the Windows programs are cross-built and run with their tests in Wine:
# clang again, lld and llvm's strip (cmake/mingw-w64-x86_64.cmake), on
# mingw-w64 and the C++ library of its g++; lintian checks the Debian
# packages; a private PulseAudio server (with pactl for its events and ALSA's
# pulse plugin) plays the Encoder's stream in a test of its own.
TEST_PACKAGES="clang-format libgtest-dev libbenchmark-dev strace man-db groff-base locales clang libclang-rt-14-dev googletest lld llvm g++-mingw-w64-x86-64-posix wine wine64 lintian pulseaudio pulseaudio-utils libasound2-plugins"

# What the browser build needs: Debian's emscripten, whose JavaScript tools
# run on node with Debian's node modules (node-acorn), and node and npm for
# the page's npm packages. A node that is not Debian's (one of nodesource's,
# which brings its own npm) is kept: nodejs and npm are asked for only when
# the commands are missing. Its tests add Chromium, which playwright-core
# drives; no browser is downloaded.
WEB_BUILD_PACKAGES="cmake make emscripten node-acorn"
WEB_TEST_PACKAGES="chromium"
web_packages() {
  list="$WEB_BUILD_PACKAGES"
  command -v node >/dev/null 2>&1 || list="$list nodejs"
  command -v npm >/dev/null 2>&1 || list="$list npm"
  echo "$list"
}
TEST_PACKAGES="$TEST_PACKAGES $(web_packages) $WEB_TEST_PACKAGES"

# Debian's emcc finds its node modules here when node is not Debian's own.
export_web_node_path() {
  NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
  export NODE_PATH
}

# Installs the page's npm packages (web/node_modules) from web/'s lock file
# with npm ci, unless they were installed from this very lock file already.
ensure_web_modules() {
  if cmp -s web/package-lock.json web/node_modules/.dotra-lock.json 2>/dev/null; then
    return 0
  fi
  echo "Installing the npm packages of web/"
  npm ci --prefix web --no-audit --no-fund
  cp web/package-lock.json web/node_modules/.dotra-lock.json
}

# How many jobs a build runs at once: one per core, 8 at most.
build_jobs() {
  n=$(nproc 2>/dev/null || echo 2)
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}
