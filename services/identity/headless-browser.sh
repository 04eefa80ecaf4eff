#!/usr/bin/env bash
# $BROWSER entry for tests: runs the headless browser with the URL it is given.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../node_modules/.bin/tsx" "$here/headless-browser.ts" "$@"
