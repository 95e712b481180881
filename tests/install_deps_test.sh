#!/usr/bin/env bash
# tools/install-deps reads debian/control's Build-Depends for its groups, and
# dpkg's package states: what counts as installed, and which libFuzzer
# runtime fits the installed clang.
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
words() { tr '\n' ' ' | sed 's/ $//'; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Build-Depends as debian/control may write it: over several lines, with
# versions, architectures, qualifiers, alternatives, a comment inside the
# field and no comma after the last entry; the field after it is not read.
cat >"$scratch/control" <<'CONTROL'
Source: example
Build-Depends: debhelper-compat (= 13), cmake (>= 3.25),
               ninja-build [amd64 arm64],
# a comment line, inside the field
               libfoo-dev:native | libfoo2-dev,
               socat <!nocheck>,
               clang (>= 1:14) <!nocheck>
Build-Conflicts: nothing-here
Standards-Version: 4.6.2

Package: example
Depends: not-a-build-dependency
CONTROL
expect "plain Build-Depends" "debhelper-compat cmake ninja-build libfoo-dev" \
  "$(build_depends "$scratch/control" plain | words)"
expect "<!nocheck> Build-Depends" "socat clang" "$(build_depends "$scratch/control" nocheck | words)"
printf 'Source: example\nBuild-Depends: cmake, mandoc <!nodoc>\n' >"$scratch/other-profile"
build_depends "$scratch/other-profile" plain >/dev/null 2>&1
expect "a profile other than nocheck: status" 1 "$?"

# The groups, from this tree's debian/control.
plain=$(build_depends "$control" plain)
nocheck=$(build_depends "$control" nocheck)
expect "run" "${run_packages[*]}" "$(group_packages run | words)"
expect "package" "$(printf '%s\n' "${package_tools[@]}" "$plain" | words)" \
  "$(group_packages package | words)"
expect "test" "$(words <<<"$nocheck")" "$(group_packages test | words)"
for p in "${run_packages[@]}"; do  # a package build has all that `make run` takes
  [ "$p" = g++ ] || grep -qxF "$p" <<<"$plain" || expect "run's $p in plain Build-Depends" yes no
done
grep -qxF clang <<<"$nocheck" || expect "clang in <!nocheck> Build-Depends" yes no
group_packages run nonsense >/dev/null
expect "an unknown group: status" 2 "$?"
usage=$( (main nonsense) 2>&1)
expect "an unknown group: exit status, message" "2 usage: tools/install-deps [run] [package] [test]" \
  "$? $usage"

# What `dpkg-query -W -f='${Package} ${Status} ${Provides}\n'` prints, one
# of each state; a package installed provides its names, one that is not
# provides none.
states='cmake install ok installed
man-db install ok triggers-pending
lintian install ok triggers-awaited
g++ hold ok installed
debhelper install ok installed debhelper-compat (= 12), debhelper-compat (= 13), dh-sequence-foo
socat install ok half-configured
ser2net install ok unpacked
bwbasic deinstall ok config-files
mandoc install reinstreq half-installed
lrzsz install ok not-installed lrzsz-virtual
clang install ok not-installed'
expect "installed, of every state" \
  "cmake man-db lintian g++ debhelper debhelper-compat debhelper-compat dh-sequence-foo" \
  "$(installed_packages <<<"$states" | words)"

# missing_packages asks dpkg-query for every package it knows; here it
# answers from the table above.
dpkg-query() { echo "$states"; }
expect "missing, each once" "socat ser2net bwbasic mandoc clang lrzsz-virtual googletest" \
  "$(missing_packages cmake man-db lintian g++ debhelper-compat socat ser2net bwbasic mandoc \
    clang socat lrzsz-virtual googletest | words)"

# clang's Depends names its major version.
for entry in 'clang-14 (>= 14~)|14' 'clang-19 (>= 19~)|19' 'clang-16 (>= 16~), libc6|16'; do
  dpkg-query() { echo "${entry%|*}"; }
  expect "runtime for clang ${entry#*|}" "libclang-rt-${entry#*|}-dev" "$(clang_runtime_package)"
done

# main installs a group's packages, and the runtime for clang once a group
# with clang is in.
install_missing() { echo "$*"; }
clang_runtime_package() { echo libclang-rt-99-dev; }
expect "main test" "$(words <<<"$nocheck") libclang-rt-99-dev" "$( (main test) | words)"
expect "main run" "${run_packages[*]}" "$( (main run) | words)"
unset -f install_missing clang_runtime_package

# apt-get waits out another apt's lock, and gives up at once on anything
# else. It runs in a subshell: its tries are counted in a file.
sleep() { :; }
id() { echo 0; }  # as root: no sudo
apt_calls=$scratch/apt-calls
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
