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
TEST_PACKAGES="libgtest-dev libbenchmark-dev strace man-db groff-base locales clang libclang-rt-14-dev googletest lld llvm g++-mingw-w64-x86-64-posix wine wine64 lintian pulseaudio pulseaudio-utils libasound2-plugins"

# How many jobs a build runs at once: one per core, 8 at most.
build_jobs() {
  n=$(nproc 2>/dev/null || echo 2)
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}
