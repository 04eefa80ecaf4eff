#include "app.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <veyra/settings.hpp>

#include "asset_table.hpp"
#include "auth/auth.hpp"
#include "bridge.hpp"
#include "gtk/gtk_shell.hpp"
#include "menu.hpp"
#include "recording_service.hpp"
#include "runtime.hpp"
#include "shell.hpp"
#include "udp_listener.hpp"
#include "ui.hpp"

namespace veyra {

std::expected<void, std::string> menu::install(Shell& shell) {
  return shell.set_menu_bar(application_menu_bar(settings::kProductName));
}

namespace app {

namespace {

// How long quitting waits for blocking work still running.
constexpr std::chrono::milliseconds kQuitLimit{2'000};

int context_failure(const std::string& message) {
  std::fprintf(stderr, "veyra-duvu: cannot build the application context: %s\n", message.c_str());
  return kContextFailureStatus;
}

// $XDG_DATA_HOME/<bundle id> (and the cache beside it under $XDG_CACHE_HOME), created 0700.
std::expected<std::pair<std::string, std::string>, std::string> web_data_dirs() {
  const std::string id(settings::kBundleIdentifier);
  std::unique_ptr<char, decltype(&g_free)> data(
      g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr), g_free);
  std::unique_ptr<char, decltype(&g_free)> cache(
      g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr), g_free);
  for (const char* dir : {data.get(), cache.get()}) {
    if (g_mkdir_with_parents(dir, 0700) != 0) {
      return std::unexpected(std::string("cannot create ") + dir + ": " + g_strerror(errno));
    }
  }
  return std::pair{std::string(data.get()), std::string(cache.get())};
}

// $XDG_CONFIG_HOME/<bundle id>: the user's settings of the host.
std::filesystem::path config_dir() {
  return std::filesystem::path(g_get_user_config_dir()) / std::string(settings::kBundleIdentifier);
}

}  // namespace

int run(const Options& options, std::span<const assets::AssetEntry> page) {
  // The wall-clock time the process reached its entry, in the page's unit (ms since the epoch),
  // so that start-up can be timed against the page's own marks; said once the context stands.
  const auto entered = std::chrono::system_clock::now().time_since_epoch();
  ui::bind_ui_thread();

  // The fixed application context: embedded page, data directory, display.
  const assets::AssetTable assets(page);
  if (!assets.contains("/index.html"))
    return context_failure("the embedded page has no /index.html");
  auto dirs = web_data_dirs();
  if (!dirs) return context_failure(dirs.error());
  if (!gtk_init_check(nullptr, nullptr)) return context_failure("cannot open a display");
  std::fprintf(stderr, "veyra-duvu: started at %.3f ms\n",
               std::chrono::duration<double, std::milli>(entered).count());

  Runtime runtime;
  bridge::Bridge bridge(runtime.executor(),
                        [](std::move_only_function<void()> fn) { ui::post(std::move(fn)); });
  std::unique_ptr<udp::PortSetHandler> ports;

  gtk::ShellConfig config{
      .application_id = std::string(settings::kBundleIdentifier),
      .product_name = std::string(settings::kProductName),
      .version = std::string(settings::kVersion),
      .description = std::string(settings::kDescription),
      .data_dir = dirs->first,
      .cache_dir = dirs->second,
      .automation = options.automation,
      .hardware_acceleration = std::string(settings::kWebViewHardwareAcceleration),
  };
  std::optional<auth::HostServices> services;
  std::unique_ptr<RecordingService> recordings;
  gtk::GtkShell shell(std::move(config), bridge, assets, [&](std::string_view id) {
    if (id == menu::kSignOutId && services) auth::sign_out_from_menu(*services);
    if (id == menu::kOpenRecordingId && recordings) recordings->open_from_menu();
  });
  services.emplace(auth::HostServices{runtime, bridge, shell});

  const int status = shell.run([&]() -> std::expected<void, std::string> {
    if (auto ok = auth::initialize(*services); !ok) return ok;
    if (auto ok = menu::install(shell); !ok) return ok;
    // The session is recorded from its start (unless the user turned recording off).
    recordings = std::make_unique<RecordingService>(
        RecordingPaths{.recordings_dir = std::filesystem::path(dirs->first) / "recordings",
                       .settings_file = config_dir() / "recording.json"},
        bridge, shell, runtime.blocking().get_executor());
    // UDP: no port is listened on until the page sends its first port list.
    auto listener_io = udp::standard_listener_io(
        [&bridge](std::string payload, std::uint16_t port) -> std::expected<void, std::string> {
          // Datagrams share the page's backlog fairly by the port they arrived on.
          bridge.emit_droppable_text("received", payload, port);
          return {};
        });
    listener_io.tap = [&recordings](std::span<const std::uint8_t> bytes,
                                    const asio::ip::udp::endpoint& sender, std::uint16_t port,
                                    std::chrono::system_clock::time_point received) {
      recordings->record_datagram(bytes, sender, port, received);
    };
    ports = std::make_unique<udp::PortSetHandler>(runtime.io(), std::move(listener_io));
    bridge.on_event("set_ports",
                    [&ports](const nlohmann::json& payload) { ports->set_ports(payload); });
    return {};
  });

  // Work still running refers to the bridge and the shell: end it before they go. The sign-in
  // engine cancelled its blocking work at shutdown; whatever still runs after the limit (a
  // call the engine cannot interrupt) is abandoned with the process instead of holding the exit.
  if (!runtime.stop_within(kQuitLimit)) {
    std::fprintf(stderr, "veyra-duvu: blocking work still running after %lld ms at quit; exiting\n",
                 static_cast<long long>(kQuitLimit.count()));
    if (recordings) recordings->sync();  // the session's last second reaches the file
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace app
}  // namespace veyra
