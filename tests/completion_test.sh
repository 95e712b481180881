#!/usr/bin/env bash
# The bash completion of serterm, run as bash-completion runs it: for each
# command line, the words offered.
set -u
readonly script=$1
readonly framework=/usr/share/bash-completion/bash_completion
[ -r "$framework" ] || { echo "bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
source "$framework"
# shellcheck source=../completion/serterm.bash
source "$script"

failed=0
compopt() { :; }  # only works inside a real completion

# `complete LINE`: COMP_WORDS and the rest as bash sets them with the cursor
# at the end of LINE (a colon is a word of its own), then the completion.
complete() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  COMP_WORDS=()
  local word
  for word in $COMP_LINE; do
    while [[ $word == *:* ]]; do
      [ -n "${word%%:*}" ] && COMP_WORDS+=("${word%%:*}")
      COMP_WORDS+=(":")
      word=${word#*:}
    done
    [ -n "$word" ] && COMP_WORDS+=("$word")
  done
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _serterm serterm "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# `offers WANT LINE`: the words offered for LINE are WANT.
offers() {
  complete "$2"
  if [ "${COMPREPLY[*]}" != "$1" ]; then
    echo "FAIL: '$2': offered '${COMPREPLY[*]}', not '$1'"
    failed=1
  fi
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ln -s /dev/null "$dir/link"
# No profiles until the config file below is written.
export XDG_CONFIG_HOME=$dir/config-home

offers '-b --baud --quiet-time -d --databits -p --parity -s --stopbits -f --flow --auto-connect -e --echo -t --timestamps --hex --imap --omap -q --quiet --lower-dtr --lower-rts --log --trace --vcd --replay-speed -x --exit-after -l --list -h --help -V --version --timestamp-format --emap --log-directory --log-strip --log-append -c --color --alert --keys --input-mode --exec --prompt --prompt-timeout -o --output-delay -O --output-line-delay --socket --zmodem-auto --no-zmodem-auto' 'serterm -'
offers 'time-start time-delta' 'serterm --timestamp-format time-'
offers 'bell blink' 'serterm --alert b'
offers 'crlf,crlf crlf,crcrlf' 'serterm --emap crlf,cr'
offers '--list' 'serterm --li'
offers 'loop://' 'serterm lo'
offers 'rfc2217://' 'serterm rf'
offers 'replay://' 'serterm rep'
offers '//' 'serterm socket:'  # what follows the colon, the word bash completes
offers '9600 921600' 'serterm -b 9'
offers '' 'serterm --list '  # --list takes no LINE
offers '' 'serterm loop:// '  # one LINE only
offers '' 'serterm -b 9600 loop:// '
offers '' 'serterm --imap crlf loop:// '
offers '' 'serterm --vcd line.vcd --replay-speed 4 loop:// '
offers 'crlf crcrlf' 'serterm --imap cr'
offers 'igncr,lfcr igncr,lfcrlf' 'serterm --omap igncr,lf'  # the list so far, and its next name
offers 'pc vt' 'serterm --keys '
offers 'line' 'serterm --input-mode l'
offers '' 'serterm --keys vt loop:// '
offers 'unix: inet:' 'serterm --socket '
offers '' 'serterm -O '  # a number of milliseconds
offers '' 'serterm --prompt '
offers "$dir/link" "serterm $dir/l"  # any other path, by file name

# The profiles, as serterm reads them: every [section] but default.
mkdir -p "$dir/config-home/serterm"
cat >"$dir/config-home/serterm/config" <<'EOF'
# serterm's profiles
[default]
baud = 115200
[board]
line = loop://
  [ bench ]   ; indented and spaced, as serterm takes it
[lab/1]
[my modem]
[boot]
EOF
offers 'board bench boot' 'serterm b'
offers 'board' 'serterm -b 9600 boa'
offers '' 'serterm def'     # [default] is for every run, not a profile
offers '' 'serterm lab'     # it would be taken for a path
offers '' 'serterm my'      # it would not be one word
offers '' 'serterm board '  # one LINE only
offers 'board' 'serterm -e -- boa'
# Without XDG_CONFIG_HOME, or with one that is not absolute, in ~/.config.
mkdir -p "$dir/home/.config"
mv "$dir/config-home/serterm" "$dir/home/.config/"
XDG_CONFIG_HOME=relative HOME=$dir/home offers 'board bench boot' 'serterm b'
unset XDG_CONFIG_HOME
HOME=$dir/home offers 'board bench boot' 'serterm b'
HOME='' offers '' 'serterm b'

# The devices offered for /dev/tty are ones that exist: no pattern that
# matched nothing is offered as it stands.
complete 'serterm /dev/tty'
for d in "${COMPREPLY[@]}"; do
  if [ ! -e "$d" ] || [[ $d != /dev/tty@(USB|ACM|S)+([0-9]) ]]; then
    echo "FAIL: 'serterm /dev/tty': offered '$d'"
    failed=1
  fi
done

exit $failed
