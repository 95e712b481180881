# bash completion for serterm: the options, and for LINE the serial devices
# present, the network and loopback forms, and the profiles of the config file.

# The profiles: the config file's [section] names but default, the file
# found as serterm finds it. A name with a space or a slash is left out: it
# would not complete as one word, or would be taken for a path.
_serterm_profiles() {
  local config line name header='^[[:space:]]*\[([^]]*)\]'
  if [[ ${XDG_CONFIG_HOME-} == /* ]]; then
    config=$XDG_CONFIG_HOME/serterm/config
  elif [[ -n ${HOME-} ]]; then
    config=$HOME/.config/serterm/config
  else
    return
  fi
  [[ -f $config && -r $config ]] || return
  while IFS= read -r line || [[ -n $line ]]; do
    [[ $line =~ $header ]] || continue
    name=${BASH_REMATCH[1]}
    name=${name#"${name%%[![:space:]]*}"}
    name=${name%"${name##*[![:space:]]}"}
    if [[ -n $name && $name != default && $name != *[[:space:]/]* ]]; then
      printf '%s\n' "$name"
    fi
  done <"$config"
}

_serterm() {
  local cur prev words cword
  _init_completion -n : || return

  local options='-b --baud --quiet-time -d --databits -p --parity -s --stopbits -f --flow --auto-connect -e --echo -t --timestamps --hex --imap --omap -q --quiet
    --lower-dtr --lower-rts --log --trace --vcd --replay-speed -x --exit-after -l --list -h --help -V --version
    --timestamp-format --emap --log-directory --log-strip --log-append -c --color --alert
    --keys --input-mode
    --exec --prompt --prompt-timeout -o --output-delay -O --output-line-delay --socket
    --zmodem-auto --no-zmodem-auto'
  local maps='crlf crcrlf igncr lfcr lfcrlf ignlf bsdel delbs'
  case $prev in
    -b | --baud)
      COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600' \
        -- "$cur"))
      return
      ;;
    -d | --databits)
      COMPREPLY=($(compgen -W '5 6 7 8' -- "$cur"))
      return
      ;;
    -p | --parity)
      COMPREPLY=($(compgen -W 'none odd even mark space' -- "$cur"))
      return
      ;;
    -s | --stopbits)
      COMPREPLY=($(compgen -W '1 2' -- "$cur"))
      return
      ;;
    -f | --flow)
      COMPREPLY=($(compgen -W 'none hard soft' -- "$cur"))
      return
      ;;
    --auto-connect)
      COMPREPLY=($(compgen -W 'latest new' -- "$cur"))
      return
      ;;
    --quiet-time | -x | --exit-after | --prompt-timeout | -o | --output-delay | -O | \
      --output-line-delay)
      return  # a number of milliseconds
      ;;
    --replay-speed)
      return  # a factor
      ;;
    --prompt)
      return  # the far end's prompt
      ;;
    --exec)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    --socket)
      COMPREPLY=($(compgen -W 'unix: inet:' -- "$cur"))
      compopt -o nospace
      return
      ;;
    --log | --trace | --vcd)
      _filedir
      return
      ;;
    --keys)
      COMPREPLY=($(compgen -W 'pc vt' -- "$cur"))
      return
      ;;
    --input-mode)
      COMPREPLY=($(compgen -W 'normal line hex' -- "$cur"))
      return
      ;;
    --log-directory)
      _filedir -d
      return
      ;;
    --timestamp-format)
      COMPREPLY=($(compgen -W 'time time-start time-delta iso8601 epoch' -- "$cur"))
      return
      ;;
    -c | --color)
      COMPREPLY=($(compgen -W 'none bold' -- "$cur"))
      return
      ;;
    --alert)
      COMPREPLY=($(compgen -W 'none bell blink' -- "$cur"))
      return
      ;;
    --imap | --omap | --emap)
      # A comma-separated list: the name being typed after the last comma.
      local done_part=${cur%"${cur##*,}"}
      COMPREPLY=($(compgen -P "$done_part" -W "$maps" -- "${cur##*,}"))
      compopt -o nospace
      return
      ;;
    -l | --list | -h | --help | -V | --version)
      return  # these take no LINE
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # One LINE only: none once a word that is not an option was given.
  local i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -b | --baud | --quiet-time | -d | --databits | -p | --parity | -s | --stopbits | -f | --flow | --auto-connect | --imap | --omap | --keys | --input-mode | --log | --trace | --vcd | --replay-speed | -x | --exit-after) ((i++)) ;;
      --) ;;
      -*) ;;
      *) return ;;
    esac
  done

  local devices=() d type
  for d in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*; do
    [[ -e $d ]] || continue
    # Most legacy ttyS ports have no UART behind them (type 0): no use offering those.
    type=/sys/class/tty/${d#/dev/}/type
    [[ $d == /dev/ttyS* && -r $type && $(<"$type") == 0 ]] && continue
    devices+=("$d")
  done
  local profiles
  profiles=$(_serterm_profiles)
  COMPREPLY=($(compgen -W "${devices[*]} loop:// socket:// rfc2217:// replay:// ${profiles//$'\n'/ }" -- "$cur"))
  # HOST:PORT (a trace's path) follows these: no space after them.
  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == @(socket|rfc2217|replay):// ]] && compopt -o nospace
  # Any other path, such as a socat link or /dev/pts/N, by file name.
  if ((${#COMPREPLY[@]} == 0)) && [[ $cur == */* && $cur != *://* ]]; then
    _filedir
  fi
  __ltrim_colon_completions "$cur"
} &&
  complete -F _serterm serterm
