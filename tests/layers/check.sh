#!/usr/bin/env bash
# The include graph of src/ runs one way: app -> machines -> chips, storage -> emulation -> common -> lumo.
# Fails, naming the file and line, when a file includes a header of a layer above its own, includes by a relative
# path out of its folder, or when src/ holds a folder that is no layer here.
#   check.sh SOURCE_DIR
set -uo pipefail
src=$1/src
status=0

# check LAYER ABOVE...: no file under src/LAYER includes a header under src/ABOVE.
check() {
    local layer=$1 above
    shift
    above=$(IFS='|'; echo "$*")
    while IFS= read -r hit; do
        echo "src/${hit#"$src/"}: src/$layer must not include from ${*/#/src/}"
        status=1
    done < <(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($above)/" "$src/$layer")
}
check lumo common emulation chips storage machines app
check common emulation chips storage machines app
check emulation chips storage machines app
check chips machines app
check storage machines app
check machines app

while IFS= read -r hit; do
    echo "src/${hit#"$src/"}: include by its path from src/, not a relative one"
    status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"\.\./' "$src")

for d in "$src"/*/; do
    case $(basename "$d") in
        lumo | common | emulation | chips | storage | machines | app) ;;
        *) echo "src/$(basename "$d"): a folder of no layer; place it in tests/layers/check.sh"; status=1 ;;
    esac
done
[ $status = 0 ] && echo "layers: every include runs downwards"
exit $status
