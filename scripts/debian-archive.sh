# Helpers shared by scripts/static-isal and scripts/arm64-sysroot (sourced, not run): they
# fetch Debian's own source and binary packages from the archive the machine already
# uses, never from anywhere else, and install the few Debian tools they need.

as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "${0##*/}: needs root (or sudo) for: $*" >&2
    exit 1
  fi
}

# Installs the Debian packages whose command (or file) is missing: pairs "command-or-path package".
need_packages() {
  local missing=()
  while (($# >= 2)); do
    if [[ $1 == /* ]]; then [ -e "$1" ] || missing+=("$2"); else command -v "$1" >/dev/null || missing+=("$2"); fi
    shift 2
  done
  ((${#missing[@]} == 0)) && return 0
  echo "${0##*/}: installing ${missing[*]}" >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -o DPkg::Lock::Timeout=300 -y -qq "${missing[@]}" >/dev/null
}

# Adds deb-src entries mirroring the machine's deb entries, once, so that `apt-get source`
# finds Debian's source packages in the same archive and suites.
enable_deb_src() {
  local list=/etc/apt/sources.list.d/relabel-deb-src.sources
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src ' /etc/apt/sources.list; then
    return 0
  fi
  local entries=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # Only Debian's own archive: other entries on the machine are not ours to mirror.
    grep -q 'deb.debian.org\|debian-security\|/debian' "$f" || continue
    entries+=$(sed -n 's/^Types: deb$/Types: deb-src/; p' "$f")$'\n\n'
  done
  if [ -z "$entries" ] && [ -e /etc/apt/sources.list ]; then
    entries=$(sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list)
    list=/etc/apt/sources.list.d/relabel-deb-src.list
  fi
  if [ -z "$entries" ]; then
    echo "${0##*/}: found no Debian archive in the apt sources to add deb-src entries for" >&2
    exit 1
  fi
  echo "${0##*/}: adding deb-src entries ($list)" >&2
  printf '%s\n' "$entries" | as_root tee "$list" >/dev/null
  as_root apt-get update -qq
}

# The version of a binary package that the archive ships (apt's candidate).
candidate_version() {
  apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'
}
