# Memory of the host and its web processes after the page held one hour of data of 3 boats at 25 Hz (sent at 15× through UDP, the datagrams' own times spanning the hour), with the growth curve.
scripts/lib/with-xvfb.sh npx tsx bench/host/memory-hour.bench.ts
