#!/usr/bin/env bash
# Sets up, builds and shows Pelta on its bundled demo runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -x build/app/pelta ]; then
  # Started from its own folder, pelta keeps its settings in ~/.config/Pelta/pelta.ini; on the
  # first start --demo points the data folder at a copy of the demo runs (~/Documents/Pelta/demo/).
  cd build/app
  exec ./pelta --demo
fi
exec build/app/pelta-cli info examples/demo/*.bin examples/demo/*.mdu
