# bash completion for diskferry

# Local file names, by bash-completion's own function where it is loaded.
_diskferry_files() {
  if declare -F _filedir >/dev/null; then
    _filedir
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
  fi
}

_diskferry() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' cword=$COMP_CWORD
  ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}
  # "--list=FILE" arrives as three words, "--list", "=" and "FILE", since "=" breaks words.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((cword > 1)); then
    prev=${COMP_WORDS[cword - 2]}
  fi

  case $prev in
    --list | --log-file)
      _diskferry_files "$cur"
      return
      ;;
    # A folder on the disk, a number or a pattern: nothing here can guess it.
    --to | --retries | --parallel | --exclude)
      COMPREPLY=()
      return
      ;;
  esac

  local command='' word i candidates=''
  for ((i = 1; i < cword; i++)); do
    case ${COMP_WORDS[i]} in
      copy | sign-in | sign-out)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  case $command in
    '')
      if [[ $cur == -* ]]; then candidates='-h --help -V --version'; else candidates='copy sign-in sign-out'; fi
      ;;
    copy)
      # Files and folders to copy, named instead of a list.
      if [[ -n $cur && $cur != -* ]]; then
        _diskferry_files "$cur"
        return
      fi
      # An option given already is not offered again (--exclude may come again).
      for word in --to --list --exclude --follow-links --skip-identical --retries --parallel \
        --no-trust-ensured-folders --no-verify --dry-run -q --quiet -v --verbose --json --log-file -h --help; do
        [[ $word != --exclude && " ${COMP_WORDS[*]:1:cword-1} " == *" $word "* ]] || candidates+=" $word"
      done
      ;;
    sign-in)
      [[ $cur == -* ]] && candidates='--device -h --help'
      ;;
    *)
      [[ $cur == -* ]] && candidates='-h --help'
      ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$candidates" -- "$cur")
} &&
  complete -F _diskferry diskferry
