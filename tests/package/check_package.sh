#!/usr/bin/env bash
# check_package.sh BUILD_DIR BUILT_EXE SAMPLE_INI PACKAGING_DIR [UNPACK_DIR]
# Packs the build with CPack into a temporary folder, unzips the archive and
# checks its contents: the seven files and nothing else, Ravlok.exe and
# RavlokEvents.dll as built (the DLL of resources only, importing nothing),
# the sample settings as written (UTF-16 LE with its byte-order mark), the
# deployment notes in English and simplified Chinese with Windows line ends,
# the install and uninstall scripts (code page 936, Windows line ends) and
# the comparison install.cmd runs.
# With UNPACK_DIR the archive is unzipped there and left for other tests.
set -u
build=${1:?build folder}
exe=${2:?built Ravlok.exe}
ini=${3:?sample RavlokDat.ini}
sources=${4:?packaging folder}
unpacked=${5:-}
readme=$sources/README.txt
messages=$(dirname "$exe")/RavlokEvents.dll
scripts=(install.cmd uninstall.cmd)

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
expected=$(printf "$name/%s\n" Ravlok.exe RavlokEvents.dll RavlokDat.ini README.txt "${scripts[@]}" compare.js \
  | LC_ALL=C sort)
[ "$listed" = "$expected" ] && pass "holds exactly Ravlok.exe, RavlokEvents.dll, RavlokDat.ini, README.txt, ${scripts[*]}, compare.js" \
  || fail "contents: $(echo $listed)"

into="$work/x"
if [ -n "$unpacked" ]; then
  rm -rf "$unpacked"
  into=$unpacked
fi
unzip -q "$zip" -d "$into" || { fail "unzip failed"; exit 1; }
dir="$into/$name"

cmp -s "$dir/Ravlok.exe" "$exe" && pass "Ravlok.exe is the built one" || fail "Ravlok.exe differs from $exe"
[ "$(head -c 2 "$dir/Ravlok.exe")" = "MZ" ] || fail "Ravlok.exe is no Windows executable"

cmp -s "$dir/RavlokEvents.dll" "$messages" && pass "RavlokEvents.dll is the built one" \
  || fail "RavlokEvents.dll differs from $messages"
# Resources only: the message table and the version, no code, no imports.
headers=$(i686-w64-mingw32-objdump -x "$dir/RavlokEvents.dll" 2>&1) || fail "objdump cannot read RavlokEvents.dll"
grep -q 'DLL Name' <<<"$headers" && fail "RavlokEvents.dll imports: $(grep 'DLL Name' <<<"$headers" | tr -s ' ')"
sections=$(i686-w64-mingw32-objdump -h "$dir/RavlokEvents.dll" | awk '$1 ~ /^[0-9]+$/ {print $2}' | tr '\n' ' ')
[ "$sections" = ".rsrc " ] && pass "RavlokEvents.dll holds resources only, no imports" \
  || fail "RavlokEvents.dll has the sections: $sections"
grep -Eq 'AddressOfEntryPoint[[:space:]]+0+$' <<<"$headers" || fail "RavlokEvents.dll has an entry point"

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
# The package's one-line summary says how many programs it guards, as the
# read-me's settings do.
summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
guarded=$(grep -o '^Up to [a-z]* programs can be guarded' "$sources/../README.md" | sed 's/^Up to \([a-z]*\) .*/\1/')
[ -n "$guarded" ] && [[ $summary == "Keeps up to $guarded programs running"* ]] \
  && pass "the summary says up to $guarded programs" \
  || fail "the summary \"$summary\" does not say up to ${guarded:-?} programs, as README.md does"
sed -e "s/@PROJECT_VERSION@/$version/" -e 's/$/\r/' "$readme" | cmp -s - "$notes" \
  && pass "README.txt is the read-me source" || fail "README.txt differs from $readme"
grep -qE '@[A-Za-z_]+@' "$notes" && fail "README.txt holds an unfilled placeholder"
for text in 'Deploying Ravlok' 'install.cmd /allusers /quiet' 'logon script' \
            'reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v Ravlok' 'uninstall.cmd' 'shell:startup'; do
  grep -qF -- "$text" "$notes" || fail "README.txt lacks the English \"$text\""
done
for text in '部署 Ravlok' '一条命令即可安装' '登录脚本' '软件分发工具' '查看开机启动项' '卸载' '快捷方式'; do
  grep -qF -- "$text" "$notes" || fail "README.txt lacks the Chinese \"$text\""
done

# Every kind of event of guard/event_kinds.h, with its ID and type, in the
# table of README.md and in both tables of the notes.
kinds=$(sed -n 's/^ *{Event::[A-Za-z]*, "\([A-Za-z]*\)", \([0-9]*\), k\([A-Za-z]*\)},$/\2 \1 \3/p' \
  "$sources/../guard/event_kinds.h")
[ -n "$kinds" ] || fail "no event kinds read from guard/event_kinds.h"
while read -r id word type; do
  case $type in
    Information) english=information chinese=信息 ;;
    Warning) english=warning chinese=警告 ;;
    *) english=error chinese=错误 ;;
  esac
  grep -q "^| $id | \`$word\` | $english $chinese" "$sources/../README.md" \
    || fail "README.md lacks the event $id $word ($english)"
  grep -Eq "^   $id  $word +$english  " "$readme" || fail "README.txt lacks the event $id $word ($english)"
  grep -Eq "^   $id  $word +$chinese  " "$readme" || fail "README.txt lacks the Chinese event $id $word ($chinese)"
done <<<"$kinds"
[ "$(grep -cE '^   [0-9]{3}  [A-Za-z]+ +(information|warning|error)  ' "$readme")" -eq "$(wc -l <<<"$kinds")" ] \
  && pass "README.txt lists the $(wc -l <<<"$kinds") events of guard/event_kinds.h" \
  || fail "README.txt lists other events than guard/event_kinds.h"

# The scripts: what cmd.exe needs to read them under every code page. CR LF
# line ends; no byte-order mark (it would stand before "@echo off"); code page
# 936 text whose two-byte characters never have "^" or "|" as their second
# byte, which a single-byte code page would read as cmd.exe syntax.
for script in "${scripts[@]}"; do
  packed="$dir/$script"
  [ -f "$packed" ] || continue
  [ "$(head -c 11 "$packed" | od -An -c | tr -s ' ')" = ' @ e c h o o f f \r \n' ] && pass "$script starts with @echo off" \
    || fail "$script does not start with \"@echo off\" and CR LF"
  lines=$(wc -l <"$packed")
  crlf=$(grep -c $'\r$' "$packed")
  [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] && [ "$(tail -c 2 "$packed" | od -An -tx1 | tr -d ' ')" = "0d0a" ] \
    && pass "$script has Windows line ends" || fail "$script: $crlf of $lines lines end in CR LF"
  sed -e "s/@PROJECT_VERSION@/$version/" -e 's/$/\r/' "$sources/$script" | cmp -s - "$packed" \
    && pass "$script is its source" || fail "$script differs from $sources/$script"
  grep -qE '@[A-Za-z_]+@' "$packed" && fail "$script holds an unfilled placeholder"
  text=$(iconv -f CP936 -t UTF-8 "$packed" 2>/dev/null) && pass "$script is code page 936 text" \
    || fail "$script is no code page 936 text"
  hazards=$(perl -0777 -ne 'while (/\G(?:[\x00-\x80]|([\x81-\xFE])(.))/gs) {
      printf "%02X%02X ", ord($1), ord($2) if defined $2 && ($2 eq "^" || $2 eq "|") }' "$packed")
  [ -z "$hazards" ] && pass "$script: no two-byte character ends in ^ or |" \
    || fail "$script: characters whose second byte is ^ or |: $hazards"
  # chcp is only read ("chcp 2^>nul"), never given a code page.
  grep -E 'chcp[[:space:]]+[0-9]' <<<"$text" | grep -vqF 'chcp 2^>nul' && fail "$script changes the console's code page"
done
sed -e "s/@PROJECT_VERSION@/$version/" -e 's/$/\r/' "$sources/compare.js" | cmp -s - "$dir/compare.js" \
  && pass "compare.js is its source" || fail "compare.js differs from $sources/compare.js"
install_text=$(iconv -f CP936 -t UTF-8 "$dir/install.cmd" 2>/dev/null)
for text in 'install.cmd [folder] [/allusers] [/quiet]' 'Nothing was changed' 'needs administrator rights' \
            '未做任何更改' '需要管理员权限' '缺少 Ravlok.exe'; do
  grep -qF -- "$text" <<<"$install_text" || fail "install.cmd lacks \"$text\""
done
uninstall_text=$(iconv -f CP936 -t UTF-8 "$dir/uninstall.cmd" 2>/dev/null)
for text in 'uninstall.cmd [/allusers] [/quiet]' 'end of its work period' 'RavlokDat.ini' \
            '工作时长结束' '启动项已删除'; do
  grep -qF -- "$text" <<<"$uninstall_text" || fail "uninstall.cmd lacks \"$text\""
done

if [ $failures -ne 0 ]; then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo "package: $name.zip checked"
