# Helpers shared by scripts/static-isal, scripts/arm64-sysroot and
# scripts/mingw-compression-libs (sourced, not run): they fetch Debian's own source and
# binary packages from the archive the machine already uses, never from anywhere else,
# through a private apt configuration, and install the few Debian tools they need.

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

# What the scripts build from Debian's sources and packages (ISA-L, the arm64 sysroot,
# the MinGW libraries) is kept per user, outside any clone, with the versions it was made
# from: every clone, CI's fresh one included, reuses it until those change. The package
# lists stay in the clone (.cache/apt, below), fetched anew, so that the versions asked
# for are always the archive's current ones. RELABEL_DEPS_CACHE names another folder;
# where the user's cache folder cannot be made, the clone's .cache holds it all.
deps_cache=${RELABEL_DEPS_CACHE:-${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/relabel-deps}
mkdir -p "$deps_cache" 2>/dev/null || deps_cache=$PWD/.cache
# Points a clone's folder, where the build looks, at its place in that cache.
link_into_clone() {  # cache-folder clone-path
  mkdir -p "$(dirname "$2")"
  [ ! -e "$2" ] || [ -L "$2" ] || rm -rf "$2"
  [ "$1" -ef "$2" ] || ln -sfn "$1" "$2"
}

# What these scripts fetch from the archive goes through a private apt configuration in
# .cache/apt: the host's Debian entries, each as deb and deb-src, for the host's
# architecture and arm64, with package lists and downloads of its own. The host's apt
# configuration is read (its sources, keys and options), never changed: no deb-src entry
# or foreign architecture is added to it. archive_apt runs apt-get or apt-cache with it.
archive_apt_config=""
archive_apt_dir=$PWD/.cache/apt  # the scripts source this from the project's root
archive_apt() {  # apt-get|apt-cache arguments...
  [ -n "$archive_apt_config" ] || make_archive_apt
  APT_CONFIG=$archive_apt_config "$@"
}

make_archive_apt() {
  local dir=$archive_apt_dir
  mkdir -p "$dir/sources.list.d" "$dir/preferences.d" "$dir/lists/partial" "$dir/archives/partial"
  local entries=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # Only Debian's own archive: other entries on the machine are not ours to mirror.
    grep -q 'deb.debian.org\|debian-security\|/debian' "$f" || continue
    entries+=$(sed 's/^Types: .*$/Types: deb deb-src/' "$f")$'\n\n'
  done
  local list=$dir/sources.list.d/debian.sources
  if [ -z "$entries" ] && [ -e /etc/apt/sources.list ]; then
    entries=$(sed -n 's/^deb \(.*\)$/deb \1\ndeb-src \1/p' /etc/apt/sources.list)
    list=$dir/sources.list.d/debian.list
  fi
  if [ -z "$entries" ]; then
    echo "${0##*/}: found no Debian archive in the apt sources to fetch from" >&2
    exit 1
  fi
  printf '%s\n' "$entries" >"$list.new"
  # Other sources than last time: their lists are fetched anew.
  cmp -s "$list.new" "$list" 2>/dev/null && rm "$list.new" || { mv "$list.new" "$list"; rm -f "$dir/updated"; }
  : >"$dir/sources.list"
  cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::Etc::PreferencesParts "$dir/preferences.d";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
Dir::Cache::Archives "$dir/archives";
APT::Architectures { "$(dpkg --print-architecture)"; "arm64"; };
EOF
  archive_apt_config=$dir/apt.conf
  # The lists are fetched once, and again when a day old: what the archive ships now.
  if [ -z "$(find "$dir/updated" -mtime -1 2>/dev/null)" ]; then
    echo "${0##*/}: fetching the archive's package lists into ${dir#"$PWD"/}" >&2
    archive_apt_update
  fi
}

# The private lists fetched again (as root, apt's download user needs nothing of ours).
archive_apt_update() {
  [ -n "$archive_apt_config" ] || make_archive_apt
  APT_CONFIG=$archive_apt_config apt-get update -qq -o APT::Sandbox::User=root >/dev/null
  touch "${archive_apt_config%/*}/updated"
}

# The version of each binary package that the archive ships (apt's candidate), in the
# order given, one per line, empty where the lists do not know it; in one apt-cache call
# (each reads all the lists again, a second or more), the lists fetched again once if any
# is unknown. apt names a package of another architecture PACKAGE:ARCH.
candidate_version_list() {  # package...
  local versions attempt
  for attempt in first again; do
    versions=$(archive_apt apt-cache policy "$@" | awk -v wanted="$*" '
      /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
      /^ *Candidate: / && $2 != "(none)" { version[name] = $2 }
      END { n = split(wanted, package, " "); for (i = 1; i <= n; ++i) print (package[i] in version ? version[package[i]] : "(none)") }')
    grep -qxF '(none)' <<<"$versions" || break
    [ "$attempt" = again ] || archive_apt_update
  done
  sed 's/^(none)$//' <<<"$versions"
}
