# SPDX-License-Identifier: MIT
# bash completion for i2c-usb: subcommands, their options and modes, and
# the adapters (nodes, serial numbers and USB paths from i2c-usb list) for -d.
# The words offered never hold blanks, so they are split as completions
# usually split them (no process substitution: it needs /dev/fd).
# shellcheck disable=SC2207

_i2c_usb_adapters() {
  i2c-usb list 2>/dev/null | awk '
    /^[* ] \/dev\// { print ($1 == "*" ? $2 : $1) }
    { for (i = 1; i < NF; i++) if ($i == "serial" || $i == "usb-path") { v = $(i + 1); gsub(/"/, "", v); print v } }'
}

_i2c_usb() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local -a words=("${COMP_WORDS[@]}")
  local cword=$COMP_CWORD

  local common="-d --device --timeout -v --verbose -y --yes -f --force -h --help"
  case $prev in
    -d | --device)
      COMPREPLY=($(compgen -W "$(_i2c_usb_adapters)" -- "$cur"))
      return
      ;;
    --timeout | --interval | -m | --mask)
      return
      ;;
  esac

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      detect | get | set | dump | transfer | watch | replay | capture-to-sr | list | help)
        command=${words[i]}
        break
        ;;
      -d | --device | --timeout) ((i++)) ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$common --version -V" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "detect get set dump transfer watch replay capture-to-sr list help" -- "$cur"))
    fi
    return
  fi

  # help takes the name of a command.
  if [[ $command == help ]]; then
    COMPREPLY=($(compgen -W "detect get set dump transfer watch replay capture-to-sr list" -- "$cur"))
    return
  fi

  # dump -r takes a register range.
  [[ $command == dump && $prev == -r ]] && return

  local options modes=""
  case $command in
    detect) options="-a -r" ;;
    get) options="-a" modes="b w c i" ;;
    set) options="-a -r -m --mask" modes="b w c i" ;;
    dump) options="-a -r" modes="b w c i" ;;
    transfer) options="-a" ;;
    watch) options="-a --interval --csv" modes="b w" ;;
    replay | capture-to-sr) options="--adapter" ;;
    *) options="" ;;
  esac
  # -V among a command's options, as i2c-tools take it.
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options $common -V" -- "$cur"))
  elif [[ -n $modes && $cur != 0* && $cur != [1-9]* ]]; then
    COMPREPLY=($(compgen -W "$modes" -- "$cur"))
  fi
}
complete -F _i2c_usb i2c-usb
