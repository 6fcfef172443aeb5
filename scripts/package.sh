#!/usr/bin/env bash
# Builds the Debian package in build-release/ (a Release build without the
# tests), checks it (lintian, when installed, reports no error; every
# program carries the hardening of the build, by hardening-check when
# installed), unpacks it into a scratch root and runs what it installed: the
# installer on the installed demonstration product, keys from a pipe, the
# INS tools on its INS file, and the converter through the installed sample
# table file.
#   scripts/package.sh          leaves build-release/qvkit_VERSION-REVISION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf 'package.sh: %s\n' "$*" >&2; }
src=$(pwd)
dir=build-release
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  ${QV_WERROR:+-DQV_WERROR=$QV_WERROR} >/dev/null
cmake --build "$dir" -j "$jobs"
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/*.deb)
say "built $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/p;/Version:/p;/Depends:/p;/Maintainer:/p'

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
bin=$root/usr/bin
data=$root/usr/share/qvkit
doc=$root/usr/share/doc/qvkit
for f in "$bin/qvinstall" "$bin/tkxlate" "$bin/insdis" "$bin/insasm" \
         "$data/QVDEMO.EXE" "$data/QVDEMO.INS" \
         "$root/usr/share/man/man1/qvinstall.1.gz" "$root/usr/share/man/man5/instext.5.gz" \
         "$doc/README.md" "$doc/docs/qvinstall.md" "$doc/copyright" "$doc/changelog.Debian.gz"; do
  [ -f "$f" ] || { say "the package lacks ${f#"$root"}"; exit 1; }
done

# lintian, when the machine has it: no error. Its warnings are shown.
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error "$deb" 2>/dev/null || { say "lintian finds errors in $deb"; exit 1; }
  say "lintian finds no error in the package"
else
  say "lintian is not installed; the package is not checked by it"
fi

# The hardening of every program, read from the ELF files: PIE, stack
# protector, fortified functions, read-only relocations bound at start.
# Control-flow protection needs every object, the C library's start files
# included, built for it, so it is not asked. A program none of whose calls
# has a buffer size the compiler can know has no fortified call to show
# (hardening-check finds only unprotected ones); it passes when every
# compilation of the build had _FORTIFY_SOURCE on.
if command -v hardening-check >/dev/null 2>&1; then
  commands=$(grep -c '"file":' "$dir/compile_commands.json")
  fortified=$(grep -c -- '-D_FORTIFY_SOURCE=' "$dir/compile_commands.json")
  for f in "$bin"/*; do
    report=$(hardening-check --nocfprotection "$f") && continue
    if [ "$commands" = "$fortified" ] && grep -q 'Fortify Source functions: no, only unprotected' <<<"$report" &&
       hardening-check --nocfprotection --nofortify "$f" >/dev/null; then
      continue
    fi
    printf '%s\n' "$report" >&2
    say "${f#"$root"} lacks hardening"
    exit 1
  done
  say "every packaged program is hardened"
else
  say "hardening-check (devscripts) is not installed; the hardening is not checked"
fi
"$bin/qvinstall" --help | grep -qF "$data" || { say "qvinstall --help does not name $data"; exit 1; }

work=$root/work
mkdir "$work"
cp "$data"/QVDEMO.EXE "$data"/QVDEMO.INS "$work"
cd "$work"
status=0
printf 'xabybcycJoe\nd66\r\r' | "$bin/qvinstall" qvdemo >transcript || status=$?
if [ "$status" != 0 ] || ! grep -q Joe QVDEMO.EXE; then
  cat transcript >&2
  say "the installed qvinstall did not install the installed demo (status $status)"
  exit 1
fi
say "the installed qvinstall installed the demonstration product"

# The INS tools on the installed demonstration INS file: listed and built
# back byte for byte, and checked clean.
"$bin/insdis" "$data/QVDEMO.INS" >qvdemo.txt
"$bin/insasm" qvdemo.txt -o BACK.INS
cmp -s BACK.INS "$data/QVDEMO.INS" || { say "insdis and insasm did not give the installed QVDEMO.INS back"; exit 1; }
say "the installed insdis and insasm gave the demonstration INS file back"
if [ -x "$bin/inscheck" ]; then
  "$bin/inscheck" "$data/QVDEMO.INS" || { say "inscheck finds errors in the installed QVDEMO.INS"; exit 1; }
  say "the installed inscheck found the demonstration INS file clean"
fi

# The sample table's first table takes the PC set to ISO-8859-1: PC 82h
# (e acute) is E9h there, 8Ah (e grave) E8h.
if [ -f "$src/examples/TKXLATE.TBL" ]; then
  [ -f "$data/TKXLATE.TBL" ] || { say "the package lacks /usr/share/qvkit/TKXLATE.TBL"; exit 1; }
  # Without a copy here, the converter takes the data folder's.
  if [ "$("$bin/tkxlate" --list | head -n 1)" != "Tables of $data/TKXLATE.TBL:" ]; then
    "$bin/tkxlate" --list >&2 || true
    say "the installed tkxlate --list does not read the data folder's TKXLATE.TBL"
    exit 1
  fi
  say "the installed tkxlate found the data folder's TKXLATE.TBL"
  cp "$data/TKXLATE.TBL" .
  printf 'caf\202 cr\212me\r\n' >in.txt
  status=0
  "$bin/tkxlate" in.txt out.txt e 1 </dev/null >transcript || status=$?
  if [ "$status" != 0 ] || [ "$(head -c 12 out.txt | od -An -tx1 | tr -d ' \n')" != 636166e9206372e86d650d0a ]; then
    cat transcript >&2
    say "the installed tkxlate did not convert through the installed TKXLATE.TBL (status $status)"
    exit 1
  fi
  say "the installed tkxlate converted a file through the installed TKXLATE.TBL"
  if [ "$("$bin/tkxlate" --from pc --to utf8 in.txt)" != "café crème" ]; then
    say "the installed tkxlate did not convert a PC text to UTF-8"
    exit 1
  fi
  say "the installed tkxlate converted a PC text to UTF-8"
else
  say "the tree has no examples/TKXLATE.TBL; the converter's check is skipped"
fi
