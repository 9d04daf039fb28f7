#!/usr/bin/env bash
# Sets up, builds and shows Pelta on its bundled demo runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/app/pelta ]; then
  exec build/app/pelta --demo
fi
exec build/app/pelta-cli info examples/demo/*.bin examples/demo/*.mdu
