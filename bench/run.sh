#!/usr/bin/env bash
# Builds the benchmark programs in a Release tree, runs every workload of
# xrbbench, the further measurements of bench/sections/, profiles the main
# contender with callgrind, and rewrites docs/performance.md from
# bench/performance.md.in and what they print.
#
#   bench/run.sh                 the full run (N = 10^4, 10^5, 10^6)
#   bench/run.sh --quick         N = 10^4 and 10^5, 3 runs, short sections (a first look)
#   bench/run.sh --no-profile    skip the callgrind part
#   bench/run.sh --no-sections   skip bench/sections/
#   bench/run.sh --sections a,b  only the sections a and b of bench/sections/ (by name, no .sh)
#   bench/run.sh --no-xrbbench   skip xrbbench itself (its tables say so)
#   bench/run.sh -- ARGS...      pass ARGS on to xrbbench
#   bench/run.sh --render        rewrite the document from the template and the
#                                parts the last run kept, measuring nothing
#
# Environment: BUILD_DIR (default build-bench), BENCH_DATA (where the files
# go, default BUILD_DIR/bench-data), DOC (default docs/performance.md),
# BENCH_JOBS (the build's jobs, default 8). The targets table and the
# profile are kept in BUILD_DIR/doc-parts, and the targets of the run (the
# targets table of xrbbench and the section tables, which carry their
# targets) replace the block between the "run.sh targets" markers of
# bench/README.md (README, default bench/README.md).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
data=${BENCH_DATA:-$build/bench-data}
doc=${DOC:-$root/docs/performance.md}
readme=${README:-$root/bench/README.md}
template=$root/bench/performance.md.in
profile=1
sections=1
only_sections=
xrbbench=1
quick=0
load_at_start=$(cut -d" " -f1-3 /proc/loadavg)
started=$(date +%s)
source_at_start="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u '+%Y-%m-%d %H:%M UTC') (start of the run)"
args=()
shown_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; args+=(--sizes 10000,100000 --runs 3); shown_args+=(--quick); shift ;;
    --no-profile) profile=0; shown_args+=(--no-profile); shift ;;
    --no-sections) sections=0; shown_args+=(--no-sections); shift ;;
    --sections) only_sections=",$2,"; shown_args+=(--sections "$2"); shift 2 ;;
    --no-xrbbench) xrbbench=0; shown_args+=(--no-xrbbench); shift ;;
    --render) render_only=1; shift ;;
    --) shift; args+=("$@"); shown_args+=(-- "$@"); break ;;
    *) echo "usage: bench/run.sh [--quick] [--no-profile] [--no-sections] [--sections a,b] [--no-xrbbench]" \
            "[--render] [-- xrbbench arguments]" >&2
       exit 2 ;;
  esac
done

# The template with each line @NAME@ replaced by $1/NAME.md, into $doc.
render() {
  awk -v dir="$1" '/^@[a-z]+@$/ {f = dir "/" substr($0, 2, length($0) - 2) ".md";
                                 while ((getline line < f) > 0) print line; close(f); next} {print}' \
    "$template" >"$doc.tmp"
  mv "$doc.tmp" "$doc"
  echo "wrote $doc" >&2
}

# The generated parts of the last run, for --render.
kept=$build/doc-parts
if [ "${render_only:-0}" = 1 ]; then
  [ -f "$kept/results.md" ] || { echo "no parts kept in $kept: run bench/run.sh first" >&2; exit 1; }
  render "$kept"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXRBLIB_BUILD_BENCH=ON -DXRBLIB_BUILD_TESTS=OFF \
  -DXRBLIB_BUILD_PYTHON=ON -DXRBLIB_BUILD_EXAMPLES=OFF \
  -DXRBLIB_BUILD_TOOLS=ON -DXRBLIB_BUILD_FUZZ=OFF >/dev/null
ninja -C "$build" -j"${BENCH_JOBS:-8}"
exe=$build/bench/xrbbench
rm -rf "$data"
mkdir -p "$data"

parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
status=0
if [ $xrbbench = 1 ]; then
  echo "== xrbbench ${args[*]:-}" >&2
  "$exe" --dir "$data/xrbbench" --markdown "$parts/results.md" "${args[@]}" >/dev/null || status=$?
  # The targets table goes to the kept parts and bench/README.md, not into the document.
  awk -v t="$parts/targets.md" '/^### Targets/ {out = 1} out {print > t; next} {print}' "$parts/results.md" \
    >"$parts/results.md.tmp" && mv "$parts/results.md.tmp" "$parts/results.md"
else
  echo "Not run (\`--no-xrbbench\`)." >"$parts/results.md"
  echo "### Targets"$'\n\n'"xrbbench not run (\`--no-xrbbench\`)." >"$parts/targets.md"
fi

# The contender the profile is of: the bulk interface when it is built.
main=xrblib
"$exe" --only create --contender xrblib-bulk --n 10 --dir "$data/probe" >/dev/null 2>&1 && main=xrblib-bulk

# The first $1 function lines of callgrind_annotate, with shorter names
# (reading all of its output, so that it never writes into a closed pipe).
top_functions() {
  awk -v max="$1" '/file:function/ {hdr = 1; next} hdr && /^-+$/ {go = 1; next}
                   go && NF > 0 && !/below main|__libc_start_main|0x0000|:main \[|xrbbench_profiled_/ {
                     if (++k <= max) print}' |
    sed -E 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g;
            s/std::basic_string_view<char, std::char_traits<char> >/std::string_view/g;
            s/std::vector<unsigned long, std::allocator<unsigned long> >/std::vector<size_t>/g;
            s/\(anonymous namespace\)/(anon)/g; s/^([ 0-9,]+\([ 0-9.]+%\))  [^:]*:/\1  /;
            s#\[[^]]*/([^/]*)\]$#[\1]#'
}

program_total() {
  callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ && !t {gsub(",","",$1); t = $1} END {print t}'
}

# Counts one operation of contender $2 on N = $3 points into $1: create,
# read (of a file made beforehand) or lookup (10^5 lookups, index included).
count_one() {
  local out=$1 contender=$2 n=$3 op=$4 prof=$data/profile
  local wrap=xrbbench_profiled_$op
  [ "$op" = lookup ] && wrap=xrbbench_profiled_lookups
  local reuse=()
  if [ "$op" != create ]; then
    "$exe" --only create --keep --contender "$contender" --n "$n" --dir "$prof" >/dev/null
    reuse=(--reuse)
  fi
  valgrind --tool=callgrind --toggle-collect="$wrap" --callgrind-out-file="$out" \
    "$exe" --only "$op" "${reuse[@]}" --contender "$contender" --n "$n" --dir "$prof" >/dev/null 2>&1
}

profile_section() {
  local n=100000 prof=$data/profile
  mkdir -p "$prof"
  if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed; no profile."
    return
  fi
  echo "Instruction counts (Ir) from callgrind, \`$main\` as in the benchmark, N = 10^5, counted only inside"
  echo "the measured call (\`--toggle-collect\`), beside the floor counted the same way. Self cost per"
  echo "function, the top 15, then the inclusive cost of the top 15 (each call with everything it calls)."
  echo "The counts repeat from run to run where the times do not; time follows them only loosely, as the"
  echo "kernel's copies, which callgrind does not count, are much of every contender's time."
  echo
  local op
  for op in create read lookup; do
    local out=$prof/$op.callgrind floor_out=$prof/$op-floor.callgrind
    count_one "$out" "$main" $n $op
    count_one "$floor_out" floor $n $op
    local total floor_total per=$n unit="per point" title
    total=$(program_total "$out")
    floor_total=$(program_total "$floor_out")
    case $op in
      create) title="Create (write 10^5 points and close)" ;;
      read) title="Sequential read of 10^5 points" ;;
      lookup) title="Open, index build and 10^5 lookups in a file of 10^5 points"; unit="per lookup" ;;
    esac
    echo "### $title"
    echo
    awk -v t="$total" -v f="$floor_total" -v n=$per -v c="$main" -v u="$unit" 'BEGIN {
      printf "%s: %d Ir in all, %.0f Ir %s; the floor: %d Ir, %.0f Ir %s (%.1f times fewer).\n\n",
             c, t, t / n, u, f, f / n, u, (f > 0 ? t / f : 0) }'
    echo '```'
    callgrind_annotate --threshold=100 "$out" 2>/dev/null | top_functions 15
    echo '```'
    echo
    echo "Inclusive:"
    echo
    echo '```'
    callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null | top_functions 15
    echo '```'
    echo
  done
  rm -rf "$prof"
}

# Every executable bench/sections/*.sh prints one Markdown part (### headings)
# of "Further measurements"; see bench/README.md.
sections_part() {
  local s name rc
  for s in "$root"/bench/sections/*.sh; do
    [ -x "$s" ] || continue
    name=$(basename "$s" .sh)
    [ -z "$only_sections" ] || [[ $only_sections == *",$name,"* ]] || continue
    echo "== section $name" >&2
    mkdir -p "$data/$name"
    rc=0
    BENCH_ROOT=$root BENCH_BUILD=$build BENCH_DATA=$data/$name BENCH_QUICK=$quick "$s" >"$parts/$name.md" || rc=$?
    cat "$parts/$name.md"
    if [ $rc -ne 0 ]; then
      [ -s "$parts/$name.md" ] || printf '### %s\n' "$name"
      echo
      echo "\`bench/sections/$name.sh\` failed (exit $rc) here; what it measured before is above."
      status=1
    fi
    echo
    rm -rf "${data:?}/$name"
  done
}

machine_part() {
  echo "- $(nproc) cores seen by the process; CPU: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
  echo "- memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "- kernel $(uname -r); $(${CXX:-c++} --version | head -1)"
  echo "- HDF5 $(dpkg-query -W -f '${Version}' libhdf5-dev 2>/dev/null || echo '(version unknown)')"
  echo "- load average at the start: $load_at_start (the machine is shared; figures are medians)"
  echo "- source: $source_at_start"
}

if [ $sections = 1 ]; then sections_part >"$parts/sections.md"; else : >"$parts/sections.md"; fi
if [ $profile = 1 ]; then profile_section >"$parts/profile.md"; else echo "Not run (\`--no-profile\`)." >"$parts/profile.md"; fi
machine_part >"$parts/machine.md"
minutes=$(( ($(date +%s) - started + 30) / 60 ))
echo "\`bench/run.sh${shown_args[*]:+ ${shown_args[*]}}\` (about $minutes minute$([ $minutes = 1 ] || echo s))" >"$parts/command.md"

render "$parts"

# The targets of this run into bench/README.md, between its markers: the
# targets table of xrbbench and the tables of the sections, from one run.
targets_block() {
  echo "Targets of the run of \`bench/run.sh${shown_args[*]:+ ${shown_args[*]}}\` on $source_at_start;"
  echo "load average $load_at_start at the start, $(cut -d" " -f1-3 /proc/loadavg) at the end (about $minutes"
  echo "minute$([ $minutes = 1 ] || echo s)). Written by \`bench/run.sh\`; the same run wrote \`docs/performance.md\`."
  echo
  sed 's/^### Targets$/#### xrbbench/' "$parts/targets.md"
  echo
  if [ -s "$parts/sections.md" ]; then sed 's/^### /#### /' "$parts/sections.md"; fi
}
if grep -q '^<!-- run.sh targets: start -->$' "$readme" && grep -q '^<!-- run.sh targets: end -->$' "$readme"; then
  targets_block >"$parts/targets-block.md"
  awk -v f="$parts/targets-block.md" '
    /^<!-- run.sh targets: start -->$/ {print; while ((getline line < f) > 0) print line; skip = 1; next}
    /^<!-- run.sh targets: end -->$/ {skip = 0}
    !skip {print}' "$readme" >"$readme.tmp" && mv "$readme.tmp" "$readme"
  echo "wrote the targets of this run into $readme" >&2
fi
rm -rf "$kept"
cp -r "$parts" "$kept"
echo "the targets and the profile of this run: $kept/targets.md, $kept/profile.md (see bench/README.md)" >&2
rm -rf "$data"
exit "$status"
