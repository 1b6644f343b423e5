#!/usr/bin/env bash
# Installs what building and running need (scripts/deps.sh run), builds,
# prepares run/ (the program without its debugging symbols, which stay in
# build/, the manual page, a demo zolma.ini) and starts ZOLMA there.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")"
echo "== run.sh: checking Debian packages"
./scripts/deps.sh run
echo "== run.sh: building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build zolma zebsim rkusim modemsim docs
mkdir -p run
strip --strip-unneeded -o run/zolma.new build/zolma
mv -f run/zolma.new run/zolma
cp build/doc/zolma.1 run/zolma.1
for f in demo/*; do
  [ -e "run/$(basename "$f")" ] || cp "$f" run/
done
echo "== run.sh: starting run/zolma"
exec ./run/zolma "$@"
