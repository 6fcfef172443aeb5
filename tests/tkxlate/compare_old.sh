#!/usr/bin/env bash
# Runs two builds of tkxlate side by side on the old command-line and
# menu-driven forms, with keys on a pipe, and compares what each wrote to
# standard output, its exit status and the files it left (names and bytes).
#   tests/tkxlate/compare_old.sh OLD_TKXLATE [NEW_TKXLATE]
# NEW_TKXLATE defaults to build/bin/tkxlate. Prints one line per case that
# differs and a count; exit status 1 when any differs. Standard error is not
# compared (the new build adds the reasons of its errors there).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
old=$(realpath "${1:?usage: compare_old.sh OLD_TKXLATE [NEW_TKXLATE]}")
new=$(realpath "${2:-$root/build/bin/tkxlate}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The files every case starts with.
setup() {
  local d=$1
  mkdir -p "$d"
  cd "$d" || exit 2
  printf 'ABC\032' > in.txt
  printf 'Caf\202 \234 5\r\nline two\r\n\032' > pc.txt
  head -c 70000 "$scratch/random" > rnd.bin
  head -c 333 "$scratch/random" > short.bin
  : > empty.txt
  printf '%0128d' 0 > rec.txt
  printf 'old' > exists.txt
  printf '### tables\r\n***One\r\n41=8E\r\n61=62\r\n&&&\r\n***Two\r\n&&&\r\n***Three\r\nff=a0\r\n80=41\r\n&&&\r\n###\r\n' > TKXLATE.TBL
  mkdir sub
}

# One case: a name, then the arguments (the keys come from $keys).
n=0
bad=0
run_case() {
  local name=$1
  shift
  n=$((n + 1))
  local o=$scratch/o$n w=$scratch/w$n
  (setup "$o"; printf '%b' "$keys" | "$old" "$@" > "$scratch/o$n.out" 2> /dev/null; echo $? > "$scratch/o$n.rc")
  (setup "$w"; printf '%b' "$keys" | "$new" "$@" > "$scratch/w$n.out" 2> /dev/null; echo $? > "$scratch/w$n.rc")
  if ! cmp -s "$scratch/o$n.out" "$scratch/w$n.out" || ! cmp -s "$scratch/o$n.rc" "$scratch/w$n.rc" ||
     ! diff -r "$o" "$w" > /dev/null; then
    echo "DIFFERS: $name (tkxlate $*, keys '$keys')"
    bad=$((bad + 1))
  fi
  rm -rf "$o" "$w"
}

head -c 200000 /dev/urandom > "$scratch/random"

keys=''
for input in in.txt pc.txt rnd.bin short.bin empty.txt rec.txt; do
  for opt in a b "c 1" "d 1" "e 1" "e 3" "c 3" "d 3"; do
    # shellcheck disable=SC2086
    run_case "option $opt on $input" "$input" out.txt $opt
  done
done
run_case "a 7: no table read" in.txt out.txt a 7
run_case "f" in.txt out.txt f
run_case "f with a table" in.txt out.txt f 1
run_case "argument too long" in.txt out.txt cc
run_case "bad option" in.txt out.txt g
run_case "table number too long" in.txt out.txt a 123
run_case "long input name" "$(printf '%0129d' 0)"
run_case "missing input" missing.txt
run_case "table above the tables" in.txt out.txt c 9
run_case "table 0" in.txt out.txt d 0
run_case "empty table" in.txt out.txt e 02
run_case "table number not digits" in.txt out.txt e x
run_case "fifth argument" in.txt out.txt c 1 ignored
run_case "directory as input" sub out.txt a
run_case "same file" in.txt ./in.txt a
run_case "temporary name as input" in.txt in.\$\$\$ a
run_case "input ends at the option" in.txt out.txt
run_case "input ends at the menu"
keys='y'
run_case "overwrite: y" in.txt exists.txt a
run_case "same file: y" in.txt in.txt b
keys='n'
run_case "overwrite: n, then input ends" in.txt exists.txt a
keys='nnew.txt\r'
run_case "overwrite: n, a new name" in.txt exists.txt a
keys='xe1\rout.txt\r'
run_case "option and table asked" in.txt
keys='e \r'
run_case "table list, space, ENTER" in.txt out.txt
keys='e9\r1\r'
run_case "table number re-entered" in.txt out.txt
keys='e123\r'
run_case "third digit" in.txt out.txt
keys='a\003'
run_case "Ctrl-C at a file prompt" 
keys='ain.txt\rout.txt\ry\001rnd.bin\rr.out\rn'
run_case "interactive, two conversions (Ctrl-A is A)"
keys='g8b\rnone\rin.txt\rsub/\rsub\rexists.txt\ry n'
run_case "interactive re-entries"
keys='c1\rpc.txt\rpc.tk\ryd1\rpc.tk\rpc.back\ryf'
run_case "interactive C then D, then F"
keys='e\003'
run_case "Ctrl-C at the table number"
keys="a$(printf '%0170d' 0)\r"
run_case "a long typed name"
keys='alonger.txt\b\b\b\b\b\b\b\b\b\bin.txt\rout.txt\rN'
run_case "backspace at a prompt"
keys='ain\032'
run_case "1Ah from a pipe is a key"
keys='a  in.txt  rest\rout.txt trailing\rn'
run_case "blanks around a typed name"

echo "$n cases, $bad differ"
[ "$bad" = 0 ]
