#!/usr/bin/env bash
# Writes the text form of a big INS file to standard output: MENUS letter
# menus of eight items (72 make the file just under 64 KB), each item
# calling a stretch with a value entry, a patch, a name-table look-up and a
# choice list with its entries, all of it reached from the first token; the
# menus come one after another, each called when the one before it ends. The
# product file it opens is BENCH.EXE.
#   bench/big_ins.sh [MENUS]    (bench/inscheck.sh and bench/explore.sh use it)
set -euo pipefail
menus=${1:-72}
echo 'header "inscheck benchmark"'
echo 'settext 1, "BENCH.EXE"'
echo 'open 1'
echo 'call m0'
echo 'close'
echo 'exit'
echo 'names: name "RED", 1'
echo '  name "GREEN", 2'
echo '  endnames'
for m in $(seq 0 $((menus - 1))); do
  echo "m$m: menu \"MENU $m\", \"Choose:\""
  for i in A B C D E F G H; do
    echo "item \"$i  item $i of menu $m\""
    echo "  call s$m$i"
    echo "  again"
  done
  echo "menuend"
  if [ "$m" -lt $((menus - 1)) ]; then echo "call m$((m + 1))"; fi
  echo "return"
  for i in A B C D E F G H; do
    echo "s$m$i: readbyte 11"
    echo "  jumpif 1, 11, 0, 2, k$m$i"
    echo "  patch 1, 01B0h, 1, 1, 1, 11"
    echo "k$m$i: readlookup 12, names"
    echo "  choice d$m$i, \"LIST $m$i\""
    echo "    namefield 0110h, 1, 20"
    echo "    patchfield 0130h, 0, 1, 0"
    echo "    textfield"
    echo "  endchoice"
    echo "  return"
    echo "d$m$i: entry \"First $m$i\", counted \"\\x1b[2J\", text \"one\""
    echo "  entry \"Second $m$i\", counted \"\\x1bE\", text \"\""
    echo "  listend"
  done
done
