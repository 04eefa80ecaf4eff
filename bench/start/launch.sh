#!/usr/bin/env bash
# The executable WebDriver launches for bench/start: prints the wall-clock time of the launch and
# becomes the host ($VEYRA_START_HOST) in the same process, with the arguments it was given.
printf 'veyra-start: launched at %s s\n' "$EPOCHREALTIME" >&2
exec "$VEYRA_START_HOST" "$@"
