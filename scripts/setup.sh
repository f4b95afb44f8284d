#!/usr/bin/env bash
# Installs the Debian packages a job needs, when any is missing:
#   scripts/setup.sh                  the build, the tools and the tests
#   scripts/setup.sh art              drawing the gauges' bitmaps (tools/assets/regenerate.sh)
#   scripts/setup.sh clips            speaking and shaping the voice clips (the same, for a
#                                     gauge with clips)
#   scripts/setup.sh intelligibility  the recogniser of the intelligibility report
#   scripts/setup.sh voices           the candidate voices (tools/assets/try_voices.sh)
set -euo pipefail
job="${1:-build}"

packages=(
  cmake ninja-build g++ pkg-config
  mingw-w64                       # the Windows modules
  llvm binutils                   # llvm-readobj and nm, for the module checks
  clang libclang-rt-14-dev        # the fuzz target
  libgtest-dev libbenchmark-dev
  libcairo2-dev libpng-dev fontconfig fonts-liberation   # the bench's rendering and its fast frame PNGs
  zlib1g-dev                                              # linked ahead of the emulator for its crc32
  libsoxr-dev                     # the bench's sound output: clips resampled to the mix rate
  libcli11-dev                    # the bench's command line
  libsdl2-dev                     # the panel window: drawing, mouse and live sound
  xvfb                            # the panel window's tests run under a virtual display
  xdotool                         # and drag with the pointer through its X server
  libunicorn-dev libcapstone-dev  # the host runs the 32-bit modules under x86 emulation
  nlohmann-json3-dev libxml2-dev   # the tests read validate's JSON and JUnit XML with real parsers
  wine64                          # runs the 64-bit Windows modules in the tests
  zip unzip coreutils             # the release archive and its test (sha256sum)
  git                             # the commit a release is made from, and whether it has changes
)

case "$job" in
  build) ;;
  art) packages=(libcairo2-dev pkg-config fonts-liberation g++ cmake) ;;
  clips) packages=(flite sox) ;;
  intelligibility) packages=(sox pocketsphinx-en-us libpocketsphinx-dev libsphinxbase-dev) ;;
  voices) packages=(espeak-ng festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts) ;;
  *)
    echo "usage: scripts/setup.sh [build|art|clips|intelligibility|voices]" >&2
    exit 2
    ;;
esac

# The 32-bit Windows modules run under Wine's 32-bit loader, an i386 package; where the
# kernel refuses i386 programs the tests run that loader under qemu-i386 (user-mode
# emulation only: no binfmt registration, nothing on the machine changes).
if [[ $job == build && $(dpkg --print-architecture) == amd64 ]]; then
  packages+=(wine32:i386 qemu-user)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    sudo_prefix=()
    [[ $(id -u) -eq 0 ]] || sudo_prefix=(sudo)
    "${sudo_prefix[@]}" dpkg --add-architecture i386
  fi
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
