#!/usr/bin/env bash
# The scan benchmark: our full catalogue scan against grep, ripgrep and cat on one generated
# catalogue, one name and 1,000 names, with medians, ratios and peak memory; the ways of reading
# (read() blocks against mapped views) and which one this machine favours; optionally an 8 GiB
# catalogue; 1,000 names in one pass against 1,000 scans; and the shapes of names a user may give
# (drawn from the catalogue, look-alikes in a library of one series, names without a dot, 20,000
# present and 20,000 absent, 2 and 1 names), each pass against one name's scan of the same
# catalogue, and their block search with the reading on a second core.
#
# usage: bash bench/run.sh [--size 1G] [--runs 5] [--big] [--dir DIR] [--separate N] [--no-grep-many]
#   --size   catalogue size (default 1G)          --runs  timed rounds (default 5)
#   --big    also measure an 8 GiB catalogue      --dir   where catalogues go (default build/bench)
#   --separate N    run only the first N of the 1,000 separate scans and scale (default 1000; 0: skip)
#   --no-grep-many  leave out grep with 1,000 names (it can take half a minute a run)
#   --shapes-only   only the shapes of names (and the machine); nothing else
#   --update-docs   also put the figures into docs/performance.md, in place of the last run's
# Every round runs every command once, in turn, so that a change in the machine's load touches
# them all alike, and each round starts one command further on; the figures are medians over the
# rounds. Peers' output goes to a pipe: GNU grep stops at the first match when its output is
# /dev/null. Prints the figures and writes them as Markdown to DIR/results.md. Not part of the test
# command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

size=1G
runs=5
separate_count=1000
big=0
grep_many=1
shapes_only=0
update_docs=0
dir=build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --big) big=1; shift ;;
    --dir) dir=$2; shift 2 ;;
    --separate) separate_count=$2; shift 2 ;;
    --no-grep-many) grep_many=0; shift ;;
    --shapes-only) shapes_only=1; shift ;;
    --update-docs) update_docs=1; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "bench: unknown argument '$1'" >&2; exit 64 ;;
  esac
done

# The figures in the docs are one whole run's, between these two lines.
doc=docs/performance.md
doc_begin='<!-- bench/run.sh --update-docs writes the figures from here -->'
doc_end='<!-- to here -->'
if [ "$update_docs" = 1 ]; then
  if [ "$shapes_only" = 1 ]; then
    echo "bench: --update-docs takes a whole run, not --shapes-only" >&2
    exit 64
  fi
  if ! grep -qxF -- "$doc_begin" "$doc" || ! grep -qxF -- "$doc_end" "$doc"; then
    echo "bench: $doc lacks the lines that enclose the figures" >&2
    exit 1
  fi
fi

bash scripts/install-deps.sh linux bench
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
bin=build/default
mkdir -p "$dir"

absent=MOONBASE.ZIP   # never generated: names are random, and no abstract word spells it
present=STARCHRT.ZIP  # planted as the last entry, mentioned nowhere else

# Generates (once) the catalogue of the given size; prints its path.
catalogue() {
  local path="$dir/catalogue-$1.cat"
  if [ ! -s "$path" ]; then
    "$bin/catgen" --seed 1 --size "$1" --plant "$present" --names "$dir/names-$1.txt" -o "$path.part"
    mv "$path.part" "$path"
  fi
  echo "$path"
}

# Generates (once) a library of one series of the given size (F0000001.ZIP, F0000002.ZIP ..., each
# name twice in its entry's header); prints its path.
series_catalogue() {
  local path="$dir/series-$1.cat"
  if [ ! -s "$path" ]; then
    "$bin/catgen" --seed 1 --size "$1" --series F --names "$dir/names-series-$1.txt" -o "$path.part"
    mv "$path.part" "$path"
  fi
  echo "$path"
}

now() { date +%s%N; }

# Reads FILE into the page cache afresh: dropped from it first (dd's nocache with nothing to copy
# drops the whole file), then read whole. On some machines a page-cached file copies at two
# speeds, and a fresh read gives the faster, where the work beyond the copy weighs most: every run
# starts there, so that runs compare.
fresh_read() {
  dd if="$1" iflag=nocache count=0 status=none
  cat "$1" >/dev/null
}

# The commands, each reading FILE (and NAMES, the 1,000 names). Output goes through a pipe, but for
# the reference host, which prints a few lines of its own.
# `pin` (empty, or taskset with a core) keeps our program on one core; `cat` may run on any.
pin=""
# The cores that paired_rounds tries each pair on: those this script may run on, at most four.
cores=()
if command -v taskset >/dev/null; then
  for range in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
    for core in $(seq "${range%-*}" "${range#*-}"); do
      [ ${#cores[@]} -lt 4 ] && cores+=("$core")
    done
  done
fi
[ ${#cores[@]} -gt 0 ] || cores=(any)
ours() { $pin "$bin/catdesc" --guess=skip "$@" | cat >/dev/null; }
ours_read() { ours --read=read "$@"; }
ours_map() { ours --read=map "$@"; }
# The module's own scan through the reference host: its dialog gets the path, its "Warning" box
# (when the name is not found) the empty line, from a file made once, so that no other process
# runs beside it (as none runs beside cat).
host_scan() { "$bin/assist-host" "$2" <"$1.answers" >/dev/null 2>&1; }
grep_one() { grep -F -i -c -- "$2" "$1" | cat >/dev/null; }
rg_one() { rg -F -i -c -- "$2" "$1" | cat >/dev/null; }
rg_one_read() { rg --no-mmap -F -i -c -- "$2" "$1" | cat >/dev/null; }
cat_file() { cat "$1" >/dev/null; }
ours_many() { ours --names "$2" "$1"; }
grep_many() { grep -F -i -c -f "$2" "$1" | cat >/dev/null; }
rg_many() { rg -F -i -c -f "$2" "$1" | cat >/dev/null; }

# rounds LABEL=COMMAND...: runs every command once a round, $runs rounds, and sets median[LABEL]
# (wall seconds) and cpu[LABEL] (user and system seconds of the command and its children), and
# keeps every round's figures in walls[LABEL] and cpus[LABEL] for the ratios. A COMMAND is a
# function name and its arguments, separated by '|'. On a shared machine the CPU time is the
# steadier figure: the wall time also holds the time spent waiting for a core.
declare -A median cpu walls cpus
# timed LABEL COMMAND: runs the command (a function name and its arguments, separated by '|') once
# and adds its wall and CPU seconds to walls[LABEL] and cpus[LABEL].
timed() {
  local -a cmd
  local line
  local TIMEFORMAT='%R %U %S'
  IFS='|' read -r -a cmd <<<"$2"
  line=$({ time "${cmd[@]}" 2>/dev/null || true; } 2>&1 | tail -1)
  walls[$1]+="$(awk '{print $1}' <<<"$line") "
  cpus[$1]+="$(awk '{print $2 + $3}' <<<"$line") "
}

# median_of FORMAT: the median of the numbers on standard input, printed with FORMAT.
median_of() {
  sort -g | awk -v format="$1" '{v[NR]=$1} END {printf format, v[int((NR+1)/2)]}'
}

# medians LABEL...: median[LABEL] and cpu[LABEL] from the figures kept for each.
medians() {
  local label
  for label in "$@"; do
    median[$label]=$(printf '%s\n' ${walls[$label]} | median_of %.3f)
    cpu[$label]=$(printf '%s\n' ${cpus[$label]} | median_of %.3f)
  done
}

rounds() {
  local entry label i
  local -a entries=("$@")
  local -a labels=()
  for entry in "$@"; do
    label=${entry%%=*}
    labels+=("$label")
    walls[$label]=""
    cpus[$label]=""
  done
  local n=${#entries[@]} k
  for i in $(seq "$runs"); do
    # The order turns by one each round: on some machines the first command after a pause or
    # after a long peer runs slower, and no command should take that place every time.
    for k in $(seq 0 $((n - 1))); do
      entry=${entries[$(((i - 1 + k) % n))]}
      timed "${entry%%=*}" "${entry#*=}"
    done
  done
  medians "${labels[@]}"
}

# paired_rounds REFERENCE=COMMAND LABEL=COMMAND...: as rounds, each command with a run of the
# reference of its own right before or right after it (the order alternating by round), kept in
# walls[REFERENCE@LABEL] and, all together, in walls[REFERENCE]. This machine's speed can change
# within a second: a ratio of two runs next to each other is the one that the change leaves alone.
# Each pair runs once on every core, both of its commands pinned to that core, and the round keeps
# the pair from the core where the reference ran fastest: on a virtual machine one core can run at
# half its speed for minutes while another tenant shares its physical core, which slows the
# computation more than the copy and so raises every ratio measured there.
paired_rounds() {
  local reference=${1%%=*} referenceCommand=${1#*=}
  shift
  local entry label i k core best bestWall wall keep w c rw rc
  local -a entries=("$@")
  local -a labels=("$reference")
  local n=${#entries[@]}
  walls[$reference]=""
  cpus[$reference]=""
  for entry in "$@"; do
    label=${entry%%=*}
    labels+=("$label" "$reference@$label")
    walls[$label]=""
    cpus[$label]=""
    walls[$reference@$label]=""
    cpus[$reference@$label]=""
  done
  for i in $(seq "$runs"); do
    for k in $(seq 0 $((n - 1))); do
      entry=${entries[$(((i - 1 + k) % n))]}
      label=${entry%%=*}
      best=""
      for core in "${cores[@]}"; do
        [ "$core" = any ] || pin="taskset -c $core"
        walls[pair]=""
        cpus[pair]=""
        walls[pair@]=""
        cpus[pair@]=""
        if [ $(((i + k) % 2)) = 0 ]; then
          timed "pair@" "$referenceCommand"
          timed pair "${entry#*=}"
        else
          timed pair "${entry#*=}"
          timed "pair@" "$referenceCommand"
        fi
        wall=${walls[pair@]% }
        if [ -z "$best" ] || awk -v a="$wall" -v b="$bestWall" 'BEGIN {exit !(a < b)}'; then
          best=$core
          bestWall=$wall
          keep="${walls[pair]}|${cpus[pair]}|${walls[pair@]}|${cpus[pair@]}"
        fi
      done
      pin=""
      IFS='|' read -r w c rw rc <<<"$keep"
      walls[$label]+="$w"
      cpus[$label]+="$c"
      walls[$reference@$label]+="$rw"
      cpus[$reference@$label]+="$rc"
      walls[$reference]+="$rw"
      cpus[$reference]+="$rc"
    done
  done
  medians "${labels[@]}"
}

# paired A-FIGURES B-FIGURES: the median over the rounds of each round's ratio A/B. The two commands
# ran next to each other in every round, so a machine that slows down or speeds up between rounds
# touches both sides of each ratio alike.
paired() {
  paste -d' ' <(printf '%s\n' $1) <(printf '%s\n' $2) |
    awk '$2 > 0 {print $1 / $2}' | median_of %.2f
}

# peak_kib CMD...: the command's peak resident memory in KiB.
peak_kib() {
  { /usr/bin/time -v "$@" 2>&1 >/dev/null || true; } |
    awk -F': ' '/Maximum resident set size/ {print $2}'
}

rate() { awk -v b="$bytes" -v s="$1" 'BEGIN {printf "%.2f", b / s / 1e9}'; }

file=$(catalogue "$size")
# 1,000 entry names spread evenly over the catalogue, for the many-names runs.
names1000="$dir/names-1000.txt"
total=$(wc -l <"$dir/names-$size.txt")
awk -v n="$total" 'NR % int(n / 1000) == 0 && c < 1000 {print $1; c++}' "$dir/names-$size.txt" \
  >"$names1000"
bytes=$(stat -c %s "$file")
printf '%s\n\n' "$file" >"$file.answers"  # the reference host's dialog answers
fresh_read "$file"  # into the page cache: every command reads from memory
way=$("$bin/read_probe" --choice "$file")
rg_version=$(rg --version | sed -n 1p)

out="$dir/results.md"
{
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo) memory," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at start; kernel $(uname -r); $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo "Catalogue: $file, $bytes bytes, page-cached; $runs rounds, every command once a round," \
    "median wall and CPU time. $rg_version; $(grep --version | sed -n 1p)."
  echo "Reading: this machine favours $way (catdesc --read=auto's probe)."
  echo
} >"$out"

if [ "$shapes_only" = 0 ]; then
# --- one name ---------------------------------------------------------------------------------
# The two sides of each ratio run next to each other; the mapped run, whose page faults leave the
# machine busiest, runs last.
rounds "rg -F -i -c=rg_one|$file|$absent" "ours=ours|$file|$absent" \
  "ours (present at end)=ours|$file|$present" "grep -F -i -c=grep_one|$file|$absent" \
  "cat > /dev/null=cat_file|$file" "module via assist-host=host_scan|$file|$absent" \
  "ours, read()=ours_read|$file|$absent" "rg --no-mmap -F -i -c=rg_one_read|$file|$absent" \
  "ours, mapped=ours_map|$file|$absent"
row() {  # row TEXT LABEL [PEAK]
  echo "| $1 | ${median[$2]} | ${cpu[$2]} | $(rate "${median[$2]}") | ${3:-} |"
}
both() {  # both TEXT LABEL-A LABEL-B: the paired ratios of wall times and of CPU times
  echo "| $1 | $(paired "${walls[$2]}" "${walls[$3]}") | $(paired "${cpus[$2]}" "${cpus[$3]}") |"
}
{
  echo "| one name | median wall s | median CPU s | GB/s (wall) | peak RSS KiB |"
  echo "|---|---:|---:|---:|---:|"
  row "ours (catdesc, absent name)" ours "$(peak_kib "$bin/catdesc" --guess=skip "$file" "$absent")"
  row "ours (present at end)" "ours (present at end)"
  row "ours, read() forced" "ours, read()" \
    "$(peak_kib "$bin/catdesc" --read=read --guess=skip "$file" "$absent")"
  row "ours, mapped views forced" "ours, mapped" \
    "$(peak_kib "$bin/catdesc" --read=map --guess=skip "$file" "$absent")"
  row "module via assist-host" "module via assist-host"
  for peer in "grep -F -i -c" "rg -F -i -c" "rg --no-mmap -F -i -c" "cat > /dev/null"; do
    row "$peer" "$peer"
  done
  echo
  echo "| ratio (median of each round's ratio) | wall | CPU |"
  echo "|---|---:|---:|"
  both "ours / rg -F -i -c" ours "rg -F -i -c"
  both "ours / grep -F -i -c" ours "grep -F -i -c"
  both "ours (present at end) / rg -F -i -c" "ours (present at end)" "rg -F -i -c"
  both "module via assist-host / cat (its way of reading: read())" "module via assist-host" "cat > /dev/null"
  both "ours, read() / cat" "ours, read()" "cat > /dev/null"
  both "ours, mapped / ours, read()" "ours, mapped" "ours, read()"
} >>"$out"

# The module's goal lies within a tenth of the copy, and on a machine whose speed drifts a few
# rounds do not tell 1.05 from 1.15: the module and cat get at least 30 rounds of their own.
saved_runs=$runs
runs=$((runs > 30 ? runs : 30))
rounds "cat, paired=cat_file|$file" "module, paired=host_scan|$file|$absent"
{
  echo
  echo "The module against cat alone, $runs rounds of the two: median ratio" \
    "$(paired "${walls[module, paired]}" "${walls[cat, paired]}") wall," \
    "$(paired "${cpus[module, paired]}" "${cpus[cat, paired]}") CPU" \
    "(cat ${median[cat, paired]} s, module ${median[module, paired]} s)."
} >>"$out"
runs=$saved_runs

# --- 1,000 names --------------------------------------------------------------------------------
many=("ours, 1,000 names=ours_many|$file|$names1000" "ours, one name=ours|$file|$absent"
  "rg -F -i -c -f=rg_many|$file|$names1000")
[ "$grep_many" = 1 ] && many+=("grep -F -i -c -f=grep_many|$file|$names1000")
rounds "${many[@]}"
{
  echo
  echo "| 1,000 names in one pass | median wall s | median CPU s | GB/s (wall) | |"
  echo "|---|---:|---:|---:|---|"
  for label in "ours, 1,000 names" "ours, one name" "rg -F -i -c -f" "grep -F -i -c -f"; do
    [ -n "${median[$label]:-}" ] && row "$label" "$label"
  done
  echo
  echo "| ratio (median of each round's ratio) | wall | CPU |"
  echo "|---|---:|---:|"
  both "ours, 1,000 names / one name" "ours, 1,000 names" "ours, one name"
  both "ours, 1,000 names / rg -F -i -c -f" "ours, 1,000 names" "rg -F -i -c -f"
  [ "$grep_many" = 1 ] &&
    both "ours, 1,000 names / grep -F -i -c -f" "ours, 1,000 names" "grep -F -i -c -f"
  echo
  echo "Ways of reading, and one name against 1,000 (the block search alone; read_probe):"
  echo
  echo '```'
  "$bin/read_probe" "$file" "$absent" "$runs" "$names1000"
  echo '```'
} >>"$out"

fi

# --- shapes of names ------------------------------------------------------------------------------
# Each shape of names in one pass against one name's scan of the same catalogue (an absent name, so
# that both read all of it), side by side in the same rounds.
series=$(series_catalogue "$size")
fresh_read "$series"
total_series=$(wc -l <"$dir/names-series-$size.txt")
# 900 entry names spread over the series with a step that shares no factor with 10, so that their
# last digits differ, and 100 absent look-alikes with another extension.
names_series="$dir/names-series.txt"
{
  awk -v n="$total_series" 'BEGIN {s = int(n / 901); if (s % 2 == 0) s++; if (s % 5 == 0) s += 2}
    NR % s == 0 && c < 900 {print $1; c++}' "$dir/names-series-$size.txt"
  awk -v n="$total_series" 'BEGIN {for (i = 1; i <= 100; i++) printf "F%07d.ARJ\n", int(i * n / 101) + 7}'
} >"$names_series"
absent_series=$(tail -1 "$names_series")
# 990 of the 1,000 names and 10 names without a dot.
names_dotless="$dir/names-dotless.txt"
{
  head -990 "$names1000"
  printf '%s\n' README GO FILE_ID INSTALL LICENSE SETUP DESC WHATSNEW CHANGES ORDER
} >"$names_dotless"
names20000="$dir/names-20000.txt"
awk -v n="$total" 'NR % int(n / 20000) == 0 && c < 20000 {print $1; c++}' "$dir/names-$size.txt" \
  >"$names20000"
# 20,000 names of the same shapes that the catalogue does not hold (all but a few): the entry names
# of another generated catalogue. Against the whole collection, what the entries found cost.
names20000_other="$dir/names-20000-other.txt"
if [ ! -s "$names20000_other" ]; then
  "$bin/catgen" --seed 2 --size 16M --names "$dir/names-other.txt" -o "$dir/other.cat"
  awk 'NR <= 20000 {print $1}' "$dir/names-other.txt" >"$names20000_other"
  rm -f "$dir/other.cat" "$dir/names-other.txt"
fi
names_two="$dir/names-two.txt"
sed -n '300p;700p' "$names1000" >"$names_two"
names_one="$dir/names-one.txt"
sed -n '500p' "$names1000" >"$names_one"
paired_rounds "one name=ours|$file|$absent" "drawn=ours_many|$file|$names1000" \
  "without a dot=ours_many|$file|$names_dotless" "20,000=ours_many|$file|$names20000" \
  "20,000 absent=ours_many|$file|$names20000_other" \
  "2=ours_many|$file|$names_two" "1=ours_many|$file|$names_one"
paired_rounds "one name, series=ours|$series|$absent_series" \
  "look-alike=ours_many|$series|$names_series"
within=() over=()
shape() {  # shape TEXT COUNT LABEL BASE CATALOGUE SHORT
  local wall
  wall=$(paired "${walls[$3]}" "${walls[$4@$3]}")
  echo "| $1 | $2 | $5 | ${median[$3]} | ${median[$4]} |" \
    "$wall | $(paired "${cpus[$3]}" "${cpus[$4@$3]}") |"
  if awk -v r="$wall" 'BEGIN {exit !(r <= 1.5)}'; then
    within+=("$6 $wall")
  else
    over+=("$6 $wall")
  fi
}
# The shapes' wall ratios against the goal of 1.5, in a line.
verdict() {
  echo "Against 1.5 times one name's scan (wall ratio): within: $(bars "${within[@]}");" \
    "over: $(bars "${over[@]}")."
}
# What the whole collection's entries found cost: its pass beyond that of as many names absent (the
# median of the rounds' differences), over the entries found.
entries_found() {
  local found beyond
  found=$("$bin/catdesc" --guess=skip --names "$names20000" "$file" | grep -c '^status: found' ||
    true)
  beyond=$(paste -d' ' <(printf '%s\n' ${walls[20,000]}) <(printf '%s\n' ${walls[20,000 absent]}) |
    awk '{print $1 - $2}' | median_of %.3f)
  echo "The whole collection's entries: $found of its 20,000 names found; its pass takes $beyond s" \
    "more than that of 20,000 names absent (median of the rounds' differences)," \
    "$(awk -v s="$beyond" -v n="$found" 'BEGIN {printf "%.1f", (n > 0 ? s / n * 1e6 : 0)}') µs an" \
    "entry found."
}
bars() {  # bars ITEM...: the items joined by " | ", or "none"
  local joined="" item
  for item; do joined+="${joined:+ | }$item"; done
  echo "${joined:-none}"
}
{
  echo
  echo "Shapes of names: one catdesc --names pass against one name's scan of the same catalogue" \
    "($runs rounds, median wall s; ratio = median of each round's ratio, the pass and a scan for" \
    "one name run next to each other, pinned to one core; each round tries cores ${cores[*]} and" \
    "keeps the pair from the core where the scan for one name ran fastest)."
  echo
  echo "| shape of names | names | catalogue | one pass s | one name s | ratio wall | ratio CPU |"
  echo "|---|---:|---|---:|---:|---:|---:|"
  shape "drawn from the catalogue (about 900 present)" 1000 drawn "one name" "$(basename "$file")" \
    "drawn"
  shape "look-alikes F0012345.ZIP, 900 present, 100 absent .ARJ" 1000 look-alike \
    "one name, series" "$(basename "$series")" "look-alikes"
  shape "990 drawn and 10 without a dot (README, GO, FILE_ID ...)" 1000 "without a dot" "one name" \
    "$(basename "$file")" "without a dot"
  shape "a whole collection" 20000 20,000 "one name" "$(basename "$file")" "20,000 names"
  shape "20,000 of the same shapes, not in the catalogue" 20000 "20,000 absent" "one name" \
    "$(basename "$file")" "20,000 absent"
  shape "two drawn" 2 2 "one name" "$(basename "$file")" "two names"
  shape "one drawn" 1 1 "one name" "$(basename "$file")" "one name"
  echo
  verdict
  echo
  entries_found
  echo
  # A mapped view's pages of the catalogue count as resident too (up to its 64 MiB window): the
  # process's own memory is what it holds when it reads.
  echo "Peak resident memory (the whole process, the catalogue read with read()): one name" \
    "$(peak_kib "$bin/catdesc" --read=read --guess=skip "$file" "$absent") KiB; 20,000 names" \
    "$(peak_kib "$bin/catdesc" --read=read --guess=skip --names "$names20000" "$file") KiB." \
    "With the way this machine favours ($way), pages of the catalogue included: one name" \
    "$(peak_kib "$bin/catdesc" --guess=skip "$file" "$absent") KiB; 20,000 names" \
    "$(peak_kib "$bin/catdesc" --guess=skip --names "$names20000" "$file") KiB."
  echo
  echo "The block search alone per shape and kernel (read_probe --lists; ms per GiB, and the" \
    "median ratio to the same search for one absent name):"
  echo
  echo '```'
  "$bin/read_probe" --lists "$file" "$absent" "$runs" "$names1000" "$names_dotless" "$names20000" \
    "$names20000_other" "$names_two"
  "$bin/read_probe" --lists "$series" "$absent_series" "$runs" "$names_series"
  echo '```'
  echo
  echo "The same block search with a second core: one thread reading the blocks, the other" \
    "searching them (read_probe --two-cores; wall ms per GiB, and the median ratio to one absent" \
    "name read and searched on one core):"
  echo
  echo '```'
  "$bin/read_probe" --two-cores "$file" "$absent" "$runs" "$names1000" "$names_dotless" \
    "$names20000" "$names_two"
  "$bin/read_probe" --two-cores "$series" "$absent_series" "$runs" "$names_series"
  echo '```'
} >>"$out"

if [ "$big" = 1 ] && [ "$shapes_only" = 0 ]; then
  bigfile=$(catalogue 8G)
  cat "$bigfile" >/dev/null
  rounds "ours 8G=ours|$bigfile|$absent" "ours 8G, 1,000 names=ours_many|$bigfile|$names1000"
  {
    echo
    echo "8 GiB catalogue ($(stat -c %s "$bigfile") bytes): ours (absent) median ${median[ours 8G]} s" \
      "(CPU ${cpu[ours 8G]} s)," \
      "peak RSS $(peak_kib "$bin/catdesc" --guess=skip "$bigfile" "$absent") KiB; 1,000 names" \
      "${median[ours 8G, 1,000 names]} s (CPU ${cpu[ours 8G, 1,000 names]} s), peak RSS" \
      "$(peak_kib "$bin/catdesc" --guess=skip --names "$names1000" "$bigfile") KiB."
  } >>"$out"
fi

if [ "$separate_count" -gt 0 ] && [ "$shapes_only" = 0 ]; then
  t0=$(now)
  awk -v k=$((1000 / separate_count)) '(NR - 1) % k == 0' "$names1000" | while read -r name; do
    "$bin/catdesc" --guess=skip "$file" "$name" >/dev/null 2>&1 || true
  done
  t1=$(now)
  separate=$(awk -v d="$(( (t1 - t0) / 1000 ))" -v n="$separate_count" \
    'BEGIN {printf "%.1f", d / 1e6 * 1000 / n}')
  scaled=""
  [ "$separate_count" -lt 1000 ] && scaled=" ($separate_count of them, spread evenly, run and scaled to 1,000)"
  echo >>"$out"
  echo "1,000 separate catdesc scans: $separate s$scaled, against ${median[ours, 1,000 names]} s in one pass." >>"$out"
fi

echo >>"$out"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)." >>"$out"
cat "$out"

if [ "$update_docs" = 1 ]; then
  awk -v begin="$doc_begin" -v end="$doc_end" -v figures="$out" '
    $0 == begin { print; while ((getline line < figures) > 0) print line; print ""; skip = 1; next }
    $0 == end { skip = 0 }
    !skip' "$doc" >"$doc.part"
  mv "$doc.part" "$doc"
  echo "bench: the figures are in $doc"
fi
