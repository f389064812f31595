#!/usr/bin/env bash
# check_package.sh BUILD_DIR BUILT_EXE SAMPLE_INI README_SOURCE
# Packs the build with CPack into a temporary folder, unzips the archive and
# checks its contents: the three files and nothing else, Ravlok.exe as built,
# the sample settings as written (UTF-16 LE with its byte-order mark), and the
# deployment notes in English and simplified Chinese with Windows line ends.
set -u
build=${1:?build folder}
exe=${2:?built Ravlok.exe}
ini=${3:?sample RavlokDat.ini}
readme=${4:?read-me source}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

if ! cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack failed"
  exit 1
fi
zips=("$work"/out/*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { fail "expected one ZIP, found: ${zips[*]}"; exit 1; }
zip=${zips[0]}
name=$(basename "$zip" .zip)
[[ $name =~ ^Ravlok-[0-9]+(\.[0-9]+)*-win32$ ]] && pass "archive $name.zip" || fail "archive name $name.zip"

# Files only (folder entries end in a slash), in a fixed order.
listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
expected=$(printf '%s\n' "$name/Ravlok.exe" "$name/RavlokDat.ini" "$name/README.txt" | LC_ALL=C sort)
[ "$listed" = "$expected" ] && pass "holds exactly Ravlok.exe, RavlokDat.ini, README.txt" \
  || fail "contents: $(echo $listed)"

unzip -q "$zip" -d "$work/x" || { fail "unzip failed"; exit 1; }
dir="$work/x/$name"

cmp -s "$dir/Ravlok.exe" "$exe" && pass "Ravlok.exe is the built one" || fail "Ravlok.exe differs from $exe"
[ "$(head -c 2 "$dir/Ravlok.exe")" = "MZ" ] || fail "Ravlok.exe is no Windows executable"

cmp -s "$dir/RavlokDat.ini" "$ini" && pass "RavlokDat.ini is the sample" || fail "RavlokDat.ini differs from $ini"
[ "$(head -c 2 "$dir/RavlokDat.ini" | od -An -tx1 | tr -d ' ')" = "fffe" ] \
  && pass "RavlokDat.ini starts with the UTF-16 LE byte-order mark" || fail "RavlokDat.ini has no UTF-16 LE byte-order mark"
settings=$(iconv -f UTF-16 -t UTF-8 "$dir/RavlokDat.ini" 2>/dev/null) || fail "RavlokDat.ini is no UTF-16 text"
for key in '[SYSTEM]' 'WorkTime=' '[ErrorVisible]' '[ProcessSafe]' 'ProcessName=' 'ProcessPath='; do
  grep -qF -- "$key" <<<"$settings" || fail "RavlokDat.ini lacks $key"
done

notes="$dir/README.txt"
[ "$(head -c 3 "$notes" | od -An -tx1 | tr -d ' ')" = "efbbbf" ] \
  && pass "README.txt starts with the UTF-8 byte-order mark" || fail "README.txt has no UTF-8 byte-order mark"
iconv -f UTF-8 -t UTF-8 "$notes" >/dev/null 2>&1 || fail "README.txt is no valid UTF-8"
lines=$(wc -l <"$notes")
crlf=$(grep -c $'\r$' "$notes")
[ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] && pass "README.txt has Windows line ends" \
  || fail "README.txt: $crlf of $lines lines end in CR LF"
# The packed notes are the source with its version filled in and CR LF line ends.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
sed -e "s/@PROJECT_VERSION@/$version/" -e 's/$/\r/' "$readme" | cmp -s - "$notes" \
  && pass "README.txt is the read-me source" || fail "README.txt differs from $readme"
grep -q '@' "$notes" && fail "README.txt holds an unfilled placeholder"
for text in 'Deploying Ravlok' 'copy Ravlok.exe and' 'shell:startup' 'CurrentVersion\Run'; do
  grep -qF -- "$text" "$notes" || fail "README.txt lacks the English \"$text\""
done
for text in '部署 Ravlok' '复制进去' '开机启动项' '快捷方式' '注册表 Run 键'; do
  grep -qF -- "$text" "$notes" || fail "README.txt lacks the Chinese \"$text\""
done

if [ $failures -ne 0 ]; then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo "package: $name.zip checked"
