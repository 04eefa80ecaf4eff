# Host -> page datagram delivery against a plain C++ receiver; idle memory with the page loaded.
scripts/lib/with-xvfb.sh npx tsx bench/host/udp-delivery.bench.ts
