#!/usr/bin/env bash
# tools/install-deps reads dpkg's package states: what counts as installed,
# and which libFuzzer runtime fits the installed clang.
set -u
# shellcheck source=../tools/install-deps
source "$1"
set +e

failed=0
expect() {  # expect WHAT WANT GOT
  if [ "$2" != "$3" ]; then
    printf 'FAIL: %s:\n  want: %s\n  got:  %s\n' "$1" "$2" "$3"
    failed=1
  fi
}

# What `dpkg-query -W -f='${Package} ${Status}\n'` prints, one of each state.
states='cmake install ok installed
man-db install ok triggers-pending
lintian install ok triggers-awaited
g++ hold ok installed
socat install ok half-configured
ser2net install ok unpacked
bwbasic deinstall ok config-files
mandoc install reinstreq half-installed
clang install ok not-installed'
expect "installed, of every state" "cmake man-db lintian g++" \
  "$(installed_packages <<<"$states" | tr '\n' ' ' | sed 's/ $//')"

# missing_packages asks dpkg-query; here it answers from the table above,
# and knows nothing of a package that was never installed.
dpkg-query() {
  local p
  for p in "${@:3}"; do grep "^$p " <<<"$states" || echo "dpkg-query: no packages found matching $p" >&2; done
}
expect "missing" "socat ser2net bwbasic mandoc clang googletest" \
  "$(missing_packages cmake man-db lintian g++ socat ser2net bwbasic mandoc clang googletest |
    tr '\n' ' ' | sed 's/ $//')"

# clang's Depends names its major version.
for entry in 'clang-14 (>= 14~)|14' 'clang-19 (>= 19~)|19' 'clang-16 (>= 16~), libc6|16'; do
  dpkg-query() { echo "${entry%|*}"; }
  expect "runtime for clang ${entry#*|}" "libclang-rt-${entry#*|}-dev" "$(clang_runtime_package)"
done

# apt-get waits out another apt's lock, and gives up at once on anything
# else. It runs in a subshell: its tries are counted in a file.
sleep() { :; }
id() { echo 0; }  # as root: no sudo
apt_calls=$(mktemp)
trap 'rm -f "$apt_calls"' EXIT
apt-get() {
  echo "$*" >>"$apt_calls"
  if (($(wc -l <"$apt_calls") <= locked)); then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 812 (apt-get)"
    return 100
  fi
  [ "$*" = "-o DPkg::Lock::Timeout=600 update -qq" ] || { echo "E: Unable to locate package"; return 100; }
}
locked=2
: >"$apt_calls"
apt_get update -qq 2>/dev/null
expect "update behind a lock: status, tries" "0 3" "$? $(wc -l <"$apt_calls")"
locked=0
: >"$apt_calls"
apt_get install nosuchpackage 2>/dev/null
expect "install of what is not there: status, tries" "100 1" "$? $(wc -l <"$apt_calls")"

exit $failed
