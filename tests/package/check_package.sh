#!/usr/bin/env bash
# check_package.sh BUILD_DIR BUILT_EXE SAMPLE_INI PACKAGING_DIR [UNPACK_DIR]
# Packs the build with CPack into a temporary folder, unzips the archive and
# checks its contents: the seven files and nothing else, Ravlok.exe and
# RavlokEvents.dll as built (the DLL of resources only, importing nothing),
# the sample settings as written (UTF-16 LE with its byte-order mark), the
# deployment notes in English and simplified Chinese with Windows line ends,
# the install and uninstall scripts (code page 936, Windows line ends) and
# the comparison install.cmd runs.
# Then it builds the Windows Installer package from the unpacked files, as
# tools/package.sh does, and reads its tables with msiinfo: what Windows
# Installer does with it is in them (its installs under Wine are
# msi_install_test.sh's). With UNPACK_DIR the archive is unzipped there and
# left for other tests, the package beside it.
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
for key in '[SYSTEM]' 'WorkTime=' '[ErrorVisible]' '[ProcessSafe]' 'ProcessName=' 'ProcessPath=' \
           ';LogFolder=%LOCALAPPDATA%\Ravlok'; do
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
            'reg query "HKCU\Software\Microsoft\Windows\CurrentVersion\Run" /v Ravlok' 'uninstall.cmd' 'shell:startup' \
            "msiexec /i $name.msi /qn /norestart" 'LogFolder=%LOCALAPPDATA%\Ravlok' 'LogFailed'; do
  grep -qF -- "$text" "$notes" || fail "README.txt lacks the English \"$text\""
done
for text in '部署 Ravlok' '一条命令即可安装' '登录脚本' '软件分发工具' '查看开机启动项' '卸载' '快捷方式' \
            'MSI：为电脑的所有用户安装' '日志放在哪里'; do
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

# --- The Windows Installer package -----------------------------------------
# The upgrade code never changes: every version of Ravlok is one product.
upgrade_code='{88B50D46-C53F-42A8-9B85-5934164E42F0}'
make_msi="$sources/../tools/make-msi.sh"
msi="$work/out/$name.msi"
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4 | LC_ALL=C sort; }
row() { printf '%s\t' "$@" | sed 's/\t$//'; }
# The package's version is Ravlok.exe's own, which is CPack's too.
if bash "$make_msi" "$dir" "$msi" >"$work/msi.log" 2>&1 && [ -f "$msi" ]; then
  pass "$name.msi built from the unpacked files"
  summary_info=$(msiinfo suminfo "$msi")
  grep -qx 'Template: Intel;1033' <<<"$summary_info" && pass "a 32-bit package (Intel;1033)" \
    || fail "the package's template: $(grep Template <<<"$summary_info")"
  properties=$(table Property)
  for property in "ALLUSERS	1" "UpgradeCode	$upgrade_code" "ProductName	Ravlok" \
                  "ProductVersion	$version" "Manufacturer	Ravlok" "ARPNOMODIFY	1"; do
    grep -qxF "$property" <<<"$properties" && pass "property ${property/	/ = }" \
      || fail "no property ${property/	/ = }: $(tr '\n' ' ' <<<"$properties")"
  done
  code=$(sed -n 's/^ProductCode\t//p' <<<"$properties")
  # A new product code for every build, of the same version too.
  again="$work/again.msi"
  bash "$make_msi" "$dir" "$again" >/dev/null 2>&1
  other=$(msiinfo export "$again" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
  [[ $code =~ ^\{[0-9A-F-]{36}\}$ ]] && [[ $other =~ ^\{[0-9A-F-]{36}\}$ ]] && [ "$code" != "$other" ] \
    && pass "each build has a product code of its own" || fail "product codes of two builds: $code, $other"
  # Any version up to this one, this one included (1 + 512), is removed
  # first; a newer one is only detected (2), and its property refuses the install.
  expected=$(printf '%s\n' "$(row "$upgrade_code" "" "$version" "" 513 "" WIX_UPGRADE_DETECTED)" \
                             "$(row "$upgrade_code" "$version" "" "" 2 "" WIX_DOWNGRADE_DETECTED)" | LC_ALL=C sort)
  [ "$(table Upgrade)" = "$expected" ] && pass "the Upgrade table: up to $version replaced, newer refused" \
    || fail "the Upgrade table: $(table Upgrade | tr '\t\n' ' |')"
  refusal=$(table LaunchCondition)
  [[ $refusal == "NOT WIX_DOWNGRADE_DETECTED	A newer version of Ravlok is already installed"* ]] \
    && pass "a newer version installed refuses the install with a message" || fail "launch conditions: $refusal"
  sequence=$(table InstallExecuteSequence)
  at() { sed -n "s/^$1\t[^\t]*\t//p" <<<"$sequence"; }
  [ -n "$(at RemoveExistingProducts)" ] && [ "$(at FindRelatedProducts)" -lt "$(at LaunchConditions)" ] &&
    [ "$(at InstallValidate)" -lt "$(at RemoveExistingProducts)" ] &&
    [ "$(at RemoveExistingProducts)" -lt "$(at InstallInitialize)" ] \
    && pass "the older version is removed whole before anything is installed" \
    || fail "the install sequence: $(tr '\t\n' ' |' <<<"$sequence")"
  [ -n "$(at HelpLinkToNotes)" ] && [ "$(at CostFinalize)" -lt "$(at HelpLinkToNotes)" ] &&
    [ "$(at HelpLinkToNotes)" -lt "$(at RegisterProduct)" ] && [ -z "$(table Binary)" ] \
    && pass "the help link is set before the product is registered; no custom action code" \
    || fail "the help link's place: $(at HelpLinkToNotes)"
  # Type 51: a property set, nothing run.
  actions=$(table CustomAction)
  [ "$actions" = "$(row HelpLinkToNotes 51 ARPHELPLINK '[#Notes]' '')" ] \
    && pass "the one custom action sets ARPHELPLINK to the installed README.txt" \
    || fail "custom actions: $(tr '\t' ' ' <<<"$actions")"
  [ "$(table Directory)" = "$(printf '%s\n' "$(row INSTALLFOLDER ProgramFilesFolder Ravlok)" \
      "$(row ProgramFilesFolder TARGETDIR .)" "$(row TARGETDIR "" SourceDir)" | LC_ALL=C sort)" ] \
    && pass "installed into [ProgramFilesFolder]Ravlok" || fail "directories: $(table Directory | tr '\t\n' ' |')"
  # Permanent (16) and never overwrite (128): the settings file is installed
  # only where none is, and no uninstall removes it.
  [ "$(table Component | cut -f1,4,6)" = "$(printf '%s\n' "$(row Messages 0 Messages)" "$(row Notes 0 Notes)" \
      "$(row Program 0 Program)" "$(row Settings 144 Settings)" | LC_ALL=C sort)" ] \
    && pass "RavlokDat.ini's component is permanent and never overwrites" \
    || fail "components: $(table Component | tr '\t\n' ' |')"
  [ "$(table File | cut -f1,3,5)" = "$(printf '%s\n' "$(row Messages RavlokEvents.dll "$version")" \
      "$(row Notes README.txt "")" "$(row Program Ravlok.exe "$version")" "$(row Settings RavlokDat.ini "")" |
      LC_ALL=C sort)" ] && pass "four files, the versions of the two executables" \
    || fail "files: $(table File | tr '\t\n' ' |')"
  run_key='Software\Microsoft\Windows\CurrentVersion\Run'
  source_key='SYSTEM\CurrentControlSet\Services\EventLog\Application\Ravlok'
  [ "$(table Registry | cut -f2-6 | LC_ALL=C sort)" = "$(printf '%s\n' "$(row 2 "$run_key" Ravlok '"[#Program]"' Program)" \
      "$(row 2 "$source_key" EventMessageFile '#%[#Messages]' Messages)" \
      "$(row 2 "$source_key" TypesSupported '#7' Messages)" "$(row 2 "$source_key" - "" Messages)" | LC_ALL=C sort)" ] \
    && pass "HKLM: the Run value, the event source (REG_EXPAND_SZ, 7), the source's key gone with an uninstall" \
    || fail "registry: $(table Registry | cut -f2-6 | tr '\t\n' ' |')"
  extracted="$work/msi-files"
  mkdir -p "$extracted"
  if (cd "$extracted" && msiextract -C . "$msi" >/dev/null); then
    for file in Ravlok.exe RavlokEvents.dll README.txt RavlokDat.ini; do
      cmp -s "$extracted/Program Files/Ravlok/$file" "$dir/$file" && pass "the package's $file is the ZIP's" \
        || fail "the package's $file differs from the ZIP's"
    done
    [ "$(find "$extracted" -type f | wc -l)" -eq 4 ] || fail "the package holds more than four files"
  else
    fail "msiextract cannot read $name.msi"
  fi
  if [ -n "$unpacked" ]; then cp "$msi" "$unpacked/$name.msi"; fi
else
  cat "$work/msi.log"
  fail "$name.msi could not be built"
fi
# An attribute wixl does not know fails the build rather than going missing:
# the script run on a copy of the source with one more.
mkdir -p "$work/strict/packaging" "$work/strict/tools"
sed 's/<Package /<Package Unknown="x" /' "$sources/Ravlok.wxs" >"$work/strict/packaging/Ravlok.wxs"
cp "$make_msi" "$work/strict/tools/"
if bash "$work/strict/tools/make-msi.sh" "$dir" "$work/strict.msi" >/dev/null 2>&1 ||
  [ -e "$work/strict.msi" ]; then
  fail "an attribute wixl passes over did not fail the build"
else
  pass "an attribute wixl passes over fails the build"
fi
for wrong in 1.0.0 256.0.0.0 1.0.65536.0 1.0.0.0x; do
  bash "$make_msi" "$dir" "$work/wrong.msi" "$wrong" >/dev/null 2>&1 && fail "version \"$wrong\" was taken"
done

if [ $failures -ne 0 ]; then
  echo "package: $failures check(s) failed"
  exit 1
fi
echo "package: $name.zip and $name.msi checked"
