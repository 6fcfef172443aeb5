# bash completion for a program of the QV set-up kit: all of them are
# completed by the one file installed as completions/qvinstall.
. "${BASH_SOURCE[0]%/*}/qvinstall"
