# Replay of one hour of three boats at 60× in Chromium, and seeking in it (the harness is built by the benchmark).
npx tsx bench/recording/replay.bench.ts
