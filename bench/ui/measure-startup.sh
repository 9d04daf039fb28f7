#!/usr/bin/env bash
# Start-up time (process start to main window shown) and idle memory of `pelta` on a real X
# display (Xvfb), in a private home so the user's settings are untouched.
#   bash bench/ui/measure-startup.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
app="$(realpath "${1:-build}")/app"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
cd "$app"
run_x() { xvfb-run -a -s "-screen 0 1280x900x24" "$@" 2>/dev/null; }
echo "first start (demo copied, settings written):"
run_x ./pelta --demo --startup-time
for i in 1 2 3; do
  echo -n "start $i: "
  run_x ./pelta --startup-time
done
echo "memory 4 s after start with the first demo run loaded:"
rm -rf "$home/.config"
run_x bash -c './pelta --demo & p=$!; sleep 4; grep -E "VmRSS|RssAnon" /proc/$p/status; kill $p'
