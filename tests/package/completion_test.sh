#!/usr/bin/env bash
# Loads the staged completion of velkd the way bash-completion does on
# demand, and checks what it offers for a table of words.  The words it
# offers for nothing typed are the ones the staged velkd lists in its usage
# text, in the same order.
#   completion_test.sh COMPLETIONS_DIR VELKD
#     (the .../share/bash-completion of the stage, and the staged velkd)
set -uo pipefail
dir=$1
velkd=$2
loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || { echo "bash-completion is not installed: skipped"; exit 77; }
[ -r "$dir/completions/velkd" ] || { echo "no completion installed at $dir/completions/velkd" >&2; exit 1; }

export BASH_COMPLETION_USER_DIR=$dir
# shellcheck disable=SC1090
source "$loader"
__load_completion velkd || { echo "bash-completion did not find the completion of velkd" >&2; exit 1; }
registered=$(complete -p velkd) || { echo "no completion registered for velkd" >&2; exit 1; }
func=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$registered")

# Completes the last of the words and prints the offers, space-separated.
offers() {
  COMP_WORDS=(velkd "$@")
  COMP_CWORD=$#
  COMP_LINE="velkd $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" velkd "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  echo "${COMPREPLY[*]}"
}

failures=0
check() {
  local expected=$1; shift
  local got
  got=$(offers "$@")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: velkd $* -> '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

usage=$("$velkd" 2>&1 >/dev/null)
[ "$("$velkd" 2>/dev/null; echo $?)" = 2 ] || { echo "velkd without a word did not exit 2" >&2; exit 1; }
listed=${usage#Usage: velkd }
[ "$listed" != "$usage" ] || { echo "unexpected usage text: $usage" >&2; exit 1; }
all=${listed// | / }
check "$all" ""
check "start status stop" s
check "start status" sta
check "reload restart" re
check "disable" dis
check "is-enabled" is
check "change-detect" change-detect
check "" x
check "" S
check "" svc       # the service manager's words are not offered
check "" status "" # velkd takes one word only
check "" status s

[ "$failures" -eq 0 ] || exit 1
echo "completion: all cases passed"
