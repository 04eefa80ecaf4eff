// Reference for the UDP delivery benchmark: a plain blocking UDP receiver, the physical limit of
// this machine. Datagrams are "seq,sentAtMs,..." texts; "END <run>" prints one JSON summary line
// ({"run":..,"received":..,"p50":..,"p99":..} in milliseconds) and starts the next run.
// Usage: veyra_udp_reference_receiver <port>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veyra_udp_reference_receiver <port>\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The same receive buffer as the host's listeners ask for.
  const int receive_buffer = 4 * 1024 * 1024;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<double> latencies;
  std::string last_run;
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) return 1;
    const double now = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string text(buffer, static_cast<std::size_t>(n));
    if (text.rfind("END ", 0) == 0) {
      const std::string run = text.substr(4);
      if (run == last_run) continue;  // END is sent more than once
      last_run = run;
      std::sort(latencies.begin(), latencies.end());
      const auto pick = [&](double q) {
        return latencies.empty() ? 0.0
                                 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
      };
      std::printf("{\"run\":\"%s\",\"received\":%zu,\"p50\":%.3f,\"p99\":%.3f}\n", run.c_str(),
                  latencies.size(), pick(0.5), pick(0.99));
      std::fflush(stdout);
      latencies.clear();
      continue;
    }
    if (text == "QUIT") return 0;
    const auto comma = text.find(',');
    if (comma == std::string::npos) continue;
    latencies.push_back(now - std::strtod(text.c_str() + comma + 1, nullptr));
  }
}
