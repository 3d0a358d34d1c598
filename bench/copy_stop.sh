#!/usr/bin/env bash
# How long the copy panel's Cancel takes to stop a big copy, both ways, while the browser
# serves each progress report in 0, 5 and 20 ms (an application that keeps up, and two that
# cannot): tests/system/browser_copy_stop.sh once per figure (bench/README.md).
#
#   bench/copy_stop.sh BIN_DIR [BUSY_MS...]
set -euo pipefail

bin=$(cd "$1" && pwd)
shift
for ms in "${@:-0 5 20}"; do
  for m in $ms; do
    COPY_STOP_BUSY_MS=$m "$(dirname "$0")/../tests/system/browser_copy_stop.sh" "$bin" | tail -1
  done
done
