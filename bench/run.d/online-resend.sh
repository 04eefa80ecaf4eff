# The live-data client after a reconnect: 10 min × 3 boats at 25 Hz of history resent into the holder.
node --import tsx bench/online/resend.ts
