#!/usr/bin/env bash
# RAVLOK_BUILD names the build folder for every script the same way: absolute,
# or relative to the repository, wherever the script is started from. Each
# script runs on a copy of the tree with stand-ins for setup.sh, cmake,
# ctest, cpack, the harness and wine-run that only note what they were given;
# the build folder they name must be the one meant, and nothing else may be
# made in the tree.
set -u
tools=$(cd "$(dirname "$0")/../../tools" && pwd)
repo=$(cd "$tools/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/tools" "$tree/sample" "$work/bin" "$work/elsewhere"
cp "$tools/test.sh" "$tools/build.sh" "$tools/package.sh" "$tools/demo.sh" "$tree/tools/"
cp "$repo/sample/RavlokDat.ini" "$tree/sample/"
echo 'true' >"$tree/tools/setup.sh"
# The harness and wine-run of the demo: noted, with the harness folder wine-run
# is told of; the error dialog's helper says at once that it is ready.
cat >"$tree/tools/harness.sh" <<'STAND_IN'
#!/usr/bin/env bash
echo "harness $*" >>"$CALLS"
STAND_IN
cat >"$tree/tools/wine-run.sh" <<'STAND_IN'
#!/usr/bin/env bash
echo "wine-run RAVLOK_HARNESS_DIR=$RAVLOK_HARNESS_DIR" >>"$CALLS"
case "$1" in
*window_maker.exe)
  ready=${3#Z:}
  printf '1\n' >"${ready//\\//}"
  ;;
esac
exit 0
STAND_IN
chmod +x "$tree/tools/"*.sh
for tool in cmake ctest cpack; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$CALLS"\n' "$tool" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" CALLS=$work/calls
unset RAVLOK_JOBS

# The files a tree holds, without the top folder given.
tree_files() {
  (cd "$tree" && find . -mindepth 1 | grep -v "^\./${1:-^}\(/\|$\)" | LC_ALL=C sort)
}
before=$(tree_files)

failed=0
# name | RAVLOK_BUILD (unset: -) | script and its arguments | the folder meant
while IFS='|' read -r name variable command folder; do
  rm -f "$CALLS"
  folder=${folder//@tree/$tree}
  folder=${folder//@work/$work}
  # A built Ravlok.exe and helper where the demo copies them from.
  mkdir -p "$folder/bin"
  touch "$folder/bin/Ravlok.exe" "$folder/bin/window_maker.exe"
  read -ra command <<<"$command"
  if [ "$variable" = - ]; then
    out=$(cd "$work/elsewhere" && env -u RAVLOK_BUILD bash "$tree/tools/${command[0]}" \
      "${command[@]:1}" 2>&1)
  else
    out=$(cd "$work/elsewhere" && RAVLOK_BUILD=${variable//@work/$work} \
      bash "$tree/tools/${command[0]}" "${command[@]:1}" 2>&1)
  fi
  calls=$(cat "$CALLS" 2>/dev/null)
  problems=()
  # Every folder a build tool, the harness or wine-run was given is the one meant.
  while IFS= read -r line; do
    case "$line" in
    cmake\ -S*) [[ $line == *" -B $folder "* || $line == *" -B $folder" ]] ||
      [[ $line == *" -B ${folder#$tree/} "* ]] || problems+=("configured: $line") ;;
    cmake\ --build*) [[ $line == "cmake --build $folder"* || $line == "cmake --build ${folder#$tree/}"* ]] ||
      problems+=("built: $line") ;;
    ctest*) [[ $line == *"--test-dir $folder "* || $line == *"--test-dir ${folder#$tree/} "* ]] ||
      problems+=("tested: $line") ;;
    cpack*) [[ $line == *"--config $folder/CPackConfig.cmake"* ||
      $line == *"--config ${folder#$tree/}/CPackConfig.cmake"* ]] || problems+=("packed: $line") ;;
    harness\ start*) [ "$line" = "harness start $folder 936" ] ||
      [ "$line" = "harness start ${folder#$tree/} 936" ] || problems+=("harness: $line") ;;
    wine-run*) [ "$line" = "wine-run RAVLOK_HARNESS_DIR=$folder/harness" ] ||
      problems+=("wine-run: $line") ;;
    esac
  done <<<"$calls"
  [ -n "$calls" ] || problems+=("no call noted")
  case "${command[0]}" in
  demo.sh) [ -e "$folder/demo/RavlokDat.ini" ] || problems+=("no demo folder in $folder") ;;
  esac
  # A build folder inside the tree is meant to be there, with its parents.
  inside=${folder#$tree/}
  [ "$inside" = "$folder" ] && inside=""
  after=$(tree_files "${inside%%/*}")
  [ "$after" = "$before" ] || problems+=("made in the tree: $(comm -13 <(echo "$before") <(echo "$after") | paste -sd ' ')")
  if [ ${#problems[@]} -gt 0 ]; then
    echo "FAIL $name"
    printf '     %s\n' "${problems[@]}"
    sed 's/^/    call: /' <<<"$calls"
    sed 's/^/    /' <<<"$out" | tail -5
    failed=1
  else
    echo "ok   $name"
  fi
  rm -rf "$work/abs" "$tree/build" "$tree/out"
done <<CASES
build_default|-|build.sh Ravlok|@tree/build
build_relative|out/b|build.sh Ravlok|@tree/out/b
build_absolute|@work/abs|build.sh Ravlok|@work/abs
test_default|-|test.sh|@tree/build
test_relative|out/b|test.sh|@tree/out/b
test_absolute|@work/abs|test.sh|@work/abs
package_default|-|package.sh|@tree/build
package_relative|out/b|package.sh|@tree/out/b
package_absolute|@work/abs|package.sh|@work/abs
package_argument|@work/abs|package.sh out/b|@tree/out/b
demo_default|-|demo.sh|@tree/build
demo_relative|out/b|demo.sh|@tree/out/b
demo_absolute|@work/abs|demo.sh|@work/abs
CASES
exit $failed
