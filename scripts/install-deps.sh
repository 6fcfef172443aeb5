#!/usr/bin/env bash
# Installs, when run as root on Debian, the packages that building, testing
# and packaging need and the machine lacks. The one list of them: .ci/run and
# scripts/test.sh both call this. As another user it only names what is
# missing.
set -euo pipefail

packages=(
  cmake g++ make          # the build (all that scripts/demo.sh needs)
  libgtest-dev libgmock-dev  # the test suite
  libbenchmark-dev        # bench/, with -DQV_BENCH=ON
  clang                   # the second compiler CI builds with, and the fuzzers
  groff-base              # the manual page check
  dpkg-dev file           # cpack -G DEB: dpkg-shlibdeps and the ELF check
  lintian devscripts      # scripts/package.sh: lintian and hardening-check on the package
  bash-completion         # the shell completion's test
  graphviz                # the explorer's graph rendered (dot -Tsvg) in its test
)

if ! command -v dpkg >/dev/null 2>&1; then
  echo "install-deps.sh: not a Debian machine; needed: ${packages[*]}" >&2
  exit 0
fi
need=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-deps.sh: missing packages (run as root to install them): ${need[*]}" >&2
  exit 0
fi
echo "install-deps.sh: installing ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -y || true
apt-get install -y "${need[@]}"
