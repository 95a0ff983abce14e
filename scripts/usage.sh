# shellcheck shell=bash
# The command line of the scripts that take no arguments (scripts/demo.sh,
# fuzz.sh and test.sh; their settings come from the environment).  Sourced,
# then called with the script's arguments and its usage text on standard
# input:
#
#   . scripts/usage.sh
#   no_arguments "$@" <<'USAGE'
#   Usage: scripts/NAME.sh
#   ...
#   USAGE
#
# -h or --help prints the text and exits 0; no argument goes on; anything
# else prints the text on standard error and exits 2.
no_arguments() {
  local text
  text=$(cat)
  case ${1:-} in
    -h|--help) printf '%s\n' "$text"; exit 0 ;;
    '') ;;
    *) printf '%s\n' "$text" >&2; exit 2 ;;
  esac
}
