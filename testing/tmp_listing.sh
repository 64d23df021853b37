#!/usr/bin/env bash
# The /tmp check of a ctest run, as the setup and the cleanup of the fixture that every test requires.
#   tmp_listing.sh before LISTING   writes the names in /tmp to LISTING
#   tmp_listing.sh after LISTING    fails, naming them, when /tmp holds names that LISTING does not
# Not counted: the run folder of a test process that is still alive (zel-test-run-PID-*: another run
# on this machine), and .X11-unix, the X servers' shared socket folder, which the system keeps and
# which an X server (the windowed tests' Xvfb) makes when it is missing.
set -euo pipefail
mode=$1 listing=$2

names() { find /tmp -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort; }

case $mode in
  before) names > "$listing" ;;
  after)
    left=()
    while IFS= read -r name; do
      [ "$name" = .X11-unix ] && continue
      if [[ $name =~ ^zel-test-run-([0-9]+)- ]] && kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then continue; fi
      left+=("$name")
    done < <(names | LC_ALL=C comm -13 "$listing" -)
    if [ ${#left[@]} -gt 0 ]; then
      echo "The test run left these in /tmp:"
      printf '  /tmp/%s\n' "${left[@]}"
      exit 1
    fi
    echo "/tmp holds nothing that the test run made"
    ;;
  *) echo "usage: tmp_listing.sh before|after LISTING" >&2; exit 2 ;;
esac
