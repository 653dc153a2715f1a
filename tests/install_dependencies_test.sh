#!/usr/bin/env bash
# Tests scripts/install-dependencies where it cannot or may install: no apt-get (it names
# other systems' packages), no root and no usable sudo (it lists the Debian packages),
# and where it installs, through sudo or as root. Run by ctest with the script's path.
# The commands it looks for are hidden by a PATH of stand-ins, so some are missing.
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# stand-ins: `id -u` says $1; apt-get and sudo (if asked for) record how they were called
make_bin() {  # uid apt-get sudo: yes|no|password|no-password
  rm -rf "$work/bin" "$work/log"
  mkdir -p "$work/bin"
  ln -s "$(command -v env)" "$work/bin/env"
  ln -s "$(command -v cat)" "$work/bin/cat"
  printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/id"
  if [ "$2" = yes ]; then
    printf '#!/bin/sh\necho "apt-get $*" >>%s/log\n' "$work" >"$work/bin/apt-get"
  fi
  case $3 in
    password) printf '#!/bin/sh\n[ "$1" = -n ] && exit 1\necho "sudo $*" >>%s/log\n' "$work" >"$work/bin/sudo" ;;
    no-password) printf '#!/bin/sh\n[ "$1" = -n ] && exit 0\necho sudo >>%s/log\nexec "$@"\n' "$work" >"$work/bin/sudo" ;;
  esac
  chmod +x "$work/bin"/*
}

# The packages found missing by file follow those by command, and depend on the machine:
# the calls recorded are compared as a pattern, ending in anything.
check() {  # name expected-status expected-stderr-fragment expected-log
  local name=$1 status=$2 fragment=$3 log=$4
  local err got_status got_log
  err=$(env -i PATH="$work/bin" HOME="$work" /bin/bash "$script" </dev/null 2>&1 >/dev/null)
  got_status=$?
  got_log=$(cat "$work/log" 2>/dev/null || true)
  if [ "$got_status" != "$status" ] || [[ "$err" != *"$fragment"* ]] || [[ "$got_log" != $log ]]; then
    echo "FAIL: $name: status $got_status (want $status); stderr: $err; calls: $got_log (want: $log)"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

# Nothing the script looks for by command is in the stand-ins' PATH.
missing="cmake make g++ python3 gzip zstd bzip2 xz-utils man-db"

make_bin 0 no no
check "no apt-get: other systems' packages" 1 "dnf install cmake make gcc-c++" ""
for manager in "pacman -S" "apk add" "zypper install" "brew install" "missing (Debian names): $missing"; do
  check "no apt-get: $manager" 1 "$manager" ""
done

make_bin 1000 yes no
check "no root, no sudo" 1 "apt-get install $missing" ""

make_bin 1000 yes password
check "no root, sudo that asks for a password, no terminal" 1 "apt-get install $missing" ""

make_bin 1000 yes no-password
check "no root, sudo without a password" 0 "installing $missing" \
  "$(printf 'sudo\napt-get update -qq\nsudo\napt-get install -y -qq %s' "$missing")*"

make_bin 0 yes no
check "root" 0 "installing $missing" "$(printf 'apt-get update -qq\napt-get install -y -qq %s' "$missing")*"

exit $((failures > 0))
