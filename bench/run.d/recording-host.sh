# Recording in the host: CPU at 10,000 datagrams/s, bytes per datagram, drops; opening and
# seeking a recorded hour (bench/recording/recording_host_bench.cpp).
build/release/host/veyra_recording_bench 10
