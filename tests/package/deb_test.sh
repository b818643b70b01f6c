#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Packs the build folder it is given into a .deb (cpack, in a folder of its
# own, with the programs stripped as the package has them) and checks the
# package: its name, its control fields, Depends against the libraries the
# programs really link, its file list and modes, the files against their
# sources, and that the packaged programs run.
#
#   deb_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
arch=$(dpkg --print-architecture)
work=$(mktemp -d "${TMPDIR:-/tmp}/kestav-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # what, got, expected
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
deb=$work/out/kestav_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  ls "$work/out" >&2
  echo "FAIL: no $(basename "$deb")" >&2
  exit 1
fi

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
expect_eq Package "$(field Package)" kestav
expect_eq Version "$(field Version)" "$version"
expect_eq Architecture "$(field Architecture)" "$arch"
expect_eq Section "$(field Section)" hamradio
expect_eq Priority "$(field Priority)" optional
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: '$(field Maintainer)'"
description=$(field Description)
summary=$(head -n 1 <<<"$description")
if [ -z "$summary" ] || [ "${#summary}" -gt 80 ]; then fail "Description: summary line '$summary'"; fi
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description: no extended description"
for prog in kestav tncsim; do
  grep -q "$prog" <<<"$description" || fail "Description does not name $prog"
done

# The listed files, their modes and owners.
dpkg-deb -c "$deb" >"$work/contents"
got_files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' "$work/contents" | sort)
expected_files=$(sort <<'LIST'
-rwxr-xr-x root/root ./usr/bin/kestav
-rwxr-xr-x root/root ./usr/bin/tncsim
-rw-r--r-- root/root ./usr/share/doc/kestav/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kestav/copyright
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/KESTAV.END
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/KESTAV.INI
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/POSTME.TXT
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/UPLOAD.TXT
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/station/BULLETIN.TXT
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/station/LOGO.BIN
-rw-r--r-- root/root ./usr/share/doc/kestav/examples/station/README.TXT
-rw-r--r-- root/root ./usr/share/lintian/overrides/kestav
-rw-r--r-- root/root ./usr/share/man/man1/kestav.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tncsim.1.gz
LIST
)
[ "$got_files" = "$expected_files" ] ||
  fail "file list differs:"$'\n'"$(diff <(echo "$expected_files") <(echo "$got_files") || true)"
bad_dirs=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$work/contents")
[ -z "$bad_dirs" ] || fail "folders not 0755 root/root:"$'\n'"$bad_dirs"

# The files themselves.
root=$work/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/kestav
# The examples are the demo's folders: kestav's and the mailbox's.
for f in KESTAV.INI KESTAV.END POSTME.TXT UPLOAD.TXT station/BULLETIN.TXT station/LOGO.BIN station/README.TXT; do
  cmp -s "$doc/examples/$f" "$src/demo/$f" || fail "examples/$f differs from demo/$f"
done
cmp -s "$doc/copyright" "$src/doc/copyright" || fail "copyright differs from doc/copyright"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
# The licence the package grants: GPL-3+, its stand-alone paragraph pointing
# at the text Debian ships, and the same licence in the source tree.
grep -qx 'License: GPL-3+' "$doc/copyright" || fail "copyright grants no GPL-3+ licence"
grep -qF '/usr/share/common-licenses/GPL-3' "$doc/copyright" || fail "copyright does not point at the GPL-3 text"
cmp -s "$src/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL version 3 text"
for page in kestav tncsim; do
  grep -qF 'GNU General Public License' "$src/doc/$page.1" || fail "$page.1 names no licence"
done
for page in kestav tncsim; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$src/doc/$page.1" ||
    fail "$page.1.gz is not doc/$page.1"
done
expect_eq "changelog's latest entry" "$(gzip -dc "$doc/changelog.gz" | head -n 1 | cut -d';' -f1)" \
  "kestav ($version) unstable"

# Stripped programs; Depends names the package of every library they link.
owner() {  # the package that holds a shared library, by its resolved path
  local path=$1 p
  for p in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
    dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1 && return
  done
  echo "?$path"
}
depends=$(field Depends)
expected_deps=()
for prog in kestav tncsim; do
  bin=$root/usr/bin/$prog
  sections=$(readelf -S -W "$bin")
  for s in .symtab .debug_info .comment; do
    if grep -qF " $s " <<<"$sections"; then fail "$prog keeps its $s section"; fi
  done
  libs=$(ldd "$bin")
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(awk -v l="$lib" '$1 == l && $2 == "=>" {print $3}' <<<"$libs")
    [ -n "$path" ] || {
      fail "$prog: $lib not found"
      continue
    }
    expected_deps+=("$(owner "$path")")
  done
done
want=$(printf '%s\n' "${expected_deps[@]}" | sort -u)
have=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | sort -u)
[ "$have" = "$want" ] ||
  fail "Depends '$depends' are not the packages of the linked libraries: $(tr '\n' ' ' <<<"$want")"
while read -r dep; do
  [[ "$dep" =~ ^[a-z0-9.+-]+\ \(\>=\ [^\)]+\)$ ]] || fail "Depends entry without a version from the library: '$dep'"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')

# The packaged programs run.
if out=$("$root/usr/bin/kestav" --version 2>&1); then
  [[ "$(head -n 1 <<<"$out")" == "kestav $version ("*")" ]] || fail "kestav --version printed '$out'"
  grep -qF 'License GPLv3+: GNU GPL version 3 or later' <<<"$out" || fail "kestav --version names no licence: '$out'"
else
  fail "packaged kestav --version failed: $out"
fi
if out=$("$root/usr/bin/tncsim" --help 2>&1); then
  [[ "$out" == "Usage: tncsim "* ]] || fail "tncsim --help printed '$(head -n 1 <<<"$out")'"
else
  fail "packaged tncsim --help failed: $out"
fi
if out=$("$root/usr/bin/tncsim" --version 2>&1); then
  [ "$out" = "tncsim $version" ] || fail "tncsim --version printed '$out'"
else
  fail "packaged tncsim --version failed: $out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $(basename "$deb")" >&2
  exit 1
fi
echo "$(basename "$deb"): files, control fields and programs as expected"
echo "Depends: $depends"
