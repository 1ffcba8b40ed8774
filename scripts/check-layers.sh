#!/usr/bin/env bash
# Fails when a file of src/ includes a folder of a higher layer than its own (or src/client includes
# server code, or the server includes src/client), naming the file and line.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers from the bottom up; folders on one line form one layer and may include each other
# only as the order within the line allows (left below right).
layers=(
    "core"
    "net tools"
    "config"
    "audio spool burn"
    "protocol web"
    "daemon"
)

declare -A rank
for i in "${!layers[@]}"; do
    j=0
    for folder in ${layers[$i]}; do
        rank[$folder]=$((i * 10 + j))
        j=$((j + 1))
    done
done

status=0
while IFS= read -r match; do
    file=${match%%:*}
    rest=${match#*:}
    line=${rest%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/.*/\1/p' <<<"${rest#*:}")
    [[ -z $target ]] && continue
    folder=$(cut -d/ -f2 <<<"$file")
    [[ $target == "$folder" ]] && continue
    if [[ $folder == client || $target == client ]]; then
        echo "$file:$line: src/$folder must not include src/$target (the client stands apart)"
        status=1
        continue
    fi
    if [[ -z ${rank[$folder]:-} ]]; then
        echo "$file:$line: src/$folder is in no layer (add it to scripts/check-layers.sh)"
        status=1
        continue
    fi
    if [[ -z ${rank[$target]:-} ]]; then
        echo "$file:$line: includes src/$target, which is in no layer"
        status=1
        continue
    fi
    if ((rank[$target] > rank[$folder])); then
        echo "$file:$line: src/$folder includes src/$target, a higher layer"
        status=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src)

# Inside burn/ the sub-folders are floors of their own, from the bottom up: the tools' output parsers
# and the records they fill; the writer table, the writer queues and the client interface; the tool
# runners and the medium policies; the writer hold with its reservation and cancel handling; the jobs.
# A file of burn/ includes only its own floor and those below; no file lies in burn/ itself.
floors=(parse writers tools hold jobs)
declare -A floor
for i in "${!floors[@]}"; do floor[${floors[$i]}]=$i; done
while IFS= read -r file; do
    echo "$file: a file of src/burn lies in no floor (put it into one of: ${floors[*]})"
    status=1
done < <(find src/burn -maxdepth 1 -type f -name '*.[hc]*')
while IFS= read -r match; do
    file=${match%%:*}
    rest=${match#*:}
    line=${rest%%:*}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"burn\/\([^"/]*\)\/.*/\1/p' <<<"${rest#*:}")
    [[ -z $target ]] && continue
    own=$(cut -d/ -f3 <<<"$file")
    if [[ -z ${floor[$own]:-} || -z ${floor[$target]:-} ]]; then
        echo "$file:$line: src/burn/$own or src/burn/$target is no floor of burn (see scripts/check-layers.sh)"
        status=1
    elif ((floor[$target] > floor[$own])); then
        echo "$file:$line: src/burn/$own includes src/burn/$target, a higher floor"
        status=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"burn/' src/burn)
if ((status == 0)); then echo "layers: every include of src/ runs downwards, burn/'s floors included"; fi
exit $status
