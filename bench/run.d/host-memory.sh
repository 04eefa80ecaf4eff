# Idle memory of the host and its web processes on the sign-in screen and on the main screen (signed in, three boats configured): resident, proportional and private size, what holds it, and the page's JavaScript heap.
scripts/lib/with-xvfb.sh npx tsx bench/host/memory.bench.ts
