#!/usr/bin/env bash
# The /tmp check of a ctest run, as the setup and the cleanup of the fixture that every test requires.
#   tmp_listing.sh before LISTING   writes the names in /tmp to LISTING
#   tmp_listing.sh after LISTING    names what /tmp holds beyond LISTING, once it has stayed 3 seconds
# Not counted: the run folder of a test process that is still alive (zel-test-run-PID-*: another run
# on this machine), and .X11-unix, the X servers' shared socket folder, which the system keeps and
# which an X server (the windowed tests' Xvfb) makes when it is missing.
# Left-overs fail the check in CI (CI=true), where nothing else runs, or with ZEL_TMP_CHECK=strict; on a
# machine shared with other builds and test runs, whose files this check cannot tell from the run's
# own, they are only listed.
set -euo pipefail
mode=$1 listing=$2

names() { find /tmp -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort; }

new_names() {
  names | LC_ALL=C comm -13 "$listing" - | while IFS= read -r name; do
    [ "$name" = .X11-unix ] && continue
    if [[ $name =~ ^zel-test-run-([0-9]+)- ]] && kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then continue; fi
    echo "$name"
  done
}

case $mode in
  before) names > "$listing" ;;
  after)
    left=$(new_names)
    if [ -n "$left" ]; then
      sleep 3  # what other programs make for a moment (compilers' temporary files) is gone by then
      left=$(LC_ALL=C comm -12 <(echo "$left") <(new_names))
    fi
    if [ -z "$left" ]; then
      echo "/tmp holds nothing that the test run made"
      exit 0
    fi
    echo "The test run left these in /tmp:"
    echo "$left" | sed 's|^|  /tmp/|'
    if [ "${CI:-}" = true ] || [ "${ZEL_TMP_CHECK:-}" = strict ]; then exit 1; fi
    echo "(listed only: other programs on this machine may have made them; CI=true or ZEL_TMP_CHECK=strict fails)"
    ;;
  *) echo "usage: tmp_listing.sh before|after LISTING" >&2; exit 2 ;;
esac
