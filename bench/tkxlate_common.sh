# What bench/tkxlate.sh and bench/tkxlate_limit.sh share: the directories
# they measure in, their inputs and their timing. Sourced with $bin (the
# build's bin directory), $exe (its tkxlate) and $size_mib set.

# dirs: TKX_BENCH_DIRS, or /dev/shm when it is a tmpfs and the build
# directory (a disk).
if [ -n "${TKX_BENCH_DIRS:-}" ]; then
  read -r -a dirs <<< "$TKX_BENCH_DIRS"
else
  dirs=()
  [ "$(stat -f -c %T /dev/shm 2> /dev/null)" = tmpfs ] && dirs+=(/dev/shm)
  dirs+=("$(dirname "$bin")")
fi

# In the current directory: in.bin, mixed bytes (half random, half base64
# text, in 1 MiB pieces), for the options; text.pc, the same as a PC text
# for the UTF-8 forms (no control bytes but CR LF line ends every 79 bytes,
# no 1Ah or 9Ah, whose low seven bits end a text; about 1 MiB a piece), of
# text_bytes bytes; text.u8, its UTF-8 form, checked against iconv's
# characters; and TKXLATE.TBL with one table of 255 entries, byte i ->
# (7i + 3) mod 256 for i = 1..255.
make_inputs() {
  head -c 524288 /dev/urandom > piece
  head -c 393216 /dev/urandom | base64 -w 0 >> piece   # exactly 512 KiB of text
  for _ in $(seq "$size_mib"); do cat piece; done > in.bin
  (tr '\000-\037\177\232' '@-_?y' < piece | fold -b -w 79 && echo) | sed 's/$/\r/' > text.piece
  for _ in $(seq "$size_mib"); do cat text.piece; done > text.pc
  rm piece text.piece
  text_bytes=$(stat -c %s text.pc)
  "$exe" -q -f pc -t utf8 -o text.u8 text.pc
  # The same characters as iconv writes them (which keeps the CRs).
  iconv -f CP437 -t UTF-8 text.pc | tr -d '\r' | cmp -s - text.u8 || { echo "pc -> utf8 differs from iconv's characters" >&2; exit 1; }
  {
    printf '### bench table\r\n***Bench permutation\r\n'
    for i in $(seq 1 255); do printf '%x=%x\r\n' "$i" $(((7 * i + 3) % 256)); done
    printf '&&&\r\n###\r\n'
  } > TKXLATE.TBL
}

seconds() {  # command -> wall seconds, with the outputs of the run before gone first
  rm -f out.bin out.bin.limit out.\$\$\$
  sync
  local t0 t1
  t0=$(date +%s.%N)
  sh -c "$1"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
