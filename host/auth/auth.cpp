#include "auth/auth.hpp"

#include <gio/gio.h>

#include <asio/post.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <signin/auth_engine.hpp>
#include <signin/keyring_token_store.hpp>
#include <signin/loopback_transport.hpp>
#include <veyra/settings.hpp>

#include "bridge.hpp"
#include "runtime.hpp"
#include "shell.hpp"

namespace veyra::auth {

namespace {

constexpr const char* kKeyringAccount = "oidc-session";

// The sign-in state of the application: the one engine, registered once by `initialize`.
class AuthState {
 public:
  void set(std::shared_ptr<signin::AuthEngine> engine) {
    std::lock_guard lock(mutex_);
    engine_ = std::move(engine);
  }
  std::shared_ptr<signin::AuthEngine> get() const {
    std::lock_guard lock(mutex_);
    return engine_;
  }

 private:
  mutable std::mutex mutex_;  // guards engine_
  std::shared_ptr<signin::AuthEngine> engine_;
};

AuthState& auth_state() {
  static AuthState state;
  return state;
}

void log_line(const std::string& text) {
  std::string line = "veyra-live: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Members keep the snapshot's documented order; the bridge replaces invalid UTF-8 when it
// serializes.
nlohmann::ordered_json to_reply(const signin::AuthSnapshot& snapshot) { return snapshot.to_json(); }

// Runs `work` on the blocking pool and answers with its result; an escaping exception answers
// "auth task failed: " and its description.
void blocking(Runtime& runtime, std::function<bridge::CommandResult()> work, bridge::Reply reply) {
  asio::post(runtime.blocking(), [work = std::move(work), reply = std::move(reply)]() mutable {
    try {
      reply(work());
    } catch (const std::exception& e) {
      reply(std::unexpected(std::string("auth task failed: ") + e.what()));
    } catch (...) {
      reply(std::unexpected(std::string("auth task failed: unknown failure")));
    }
  });
}

bridge::CommandResult done_or_error(const signin::Result<void>& result) {
  if (!result) return std::unexpected(result.error().display());
  return nlohmann::ordered_json(nullptr);
}

void register_commands(HostServices host, const std::shared_ptr<signin::AuthEngine>& engine) {
  Runtime& runtime = host.runtime;
  bridge::Bridge& bridge = host.bridge;

  bridge.register_command("auth_get_snapshot",
                          [engine](const nlohmann::json&, bridge::Reply reply) {
                            reply(to_reply(engine->snapshot()));
                          });
  bridge.register_command("auth_sign_in",
                          [engine, &runtime](const nlohmann::json&, bridge::Reply reply) {
                            blocking(
                                runtime,
                                [engine]() -> bridge::CommandResult {
                                  auto result = engine->sign_in();
                                  if (!result) return std::unexpected(result.error().display());
                                  return to_reply(*result);
                                },
                                std::move(reply));
                          });
  bridge.register_command("auth_cancel_sign_in",
                          [engine](const nlohmann::json&, bridge::Reply reply) {
                            engine->cancel_sign_in();
                            reply(nlohmann::ordered_json(nullptr));
                          });
  bridge.register_command(
      "auth_sign_out", [engine, &runtime](const nlohmann::json&, bridge::Reply reply) {
        blocking(
            runtime, [engine] { return done_or_error(engine->sign_out()); }, std::move(reply));
      });
  bridge.register_command("auth_global_sign_out", [engine, &runtime](const nlohmann::json&,
                                                                     bridge::Reply reply) {
    blocking(
        runtime, [engine] { return done_or_error(engine->global_sign_out()); }, std::move(reply));
  });
  bridge.register_command(
      "auth_report_unauthorized", [engine, &runtime](const nlohmann::json&, bridge::Reply reply) {
        // Answered at once; what follows reaches the page as "auth:onChange".
        asio::post(runtime.blocking(), [engine] { engine->report_unauthorized(); });
        reply(nlohmann::ordered_json(nullptr));
      });
  bridge.register_command("auth_get_authorization_header", [engine, &runtime](const nlohmann::json&,
                                                                              bridge::Reply reply) {
    blocking(
        runtime,
        [engine]() -> bridge::CommandResult {
          auto header = engine->authorization_header();
          return header ? nlohmann::ordered_json(*header) : nlohmann::ordered_json(nullptr);
        },
        std::move(reply));
  });
}

// When the application quits, a sign-in still waiting for the browser would keep the blocking
// pool (and so the exit) busy for up to five minutes: cancel it as the application shuts down.
void cancel_sign_in_on_shutdown(const std::shared_ptr<signin::AuthEngine>& engine) {
  GApplication* application = g_application_get_default();
  if (!application) return;
  using Handle = std::weak_ptr<signin::AuthEngine>;
  g_signal_connect_data(
      application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
        if (auto held = static_cast<Handle*>(data)->lock()) held->cancel_sign_in();
      }),
      new Handle(engine), [](gpointer data, GClosure*) { delete static_cast<Handle*>(data); },
      GConnectFlags(0));
}

}  // namespace

std::expected<void, std::string> initialize(HostServices host) {
  try {
    const std::string version(settings::kVersion);
    const std::string resource(settings::kApiResource);
    signin::EngineConfig config =
        signin::EngineConfig(std::string(settings::kOidcIssuer),
                             std::string(settings::kOidcClientId), resource)
            .with_app_version(version);
    config.user_agent = "veyra-live/" + version;
    config =
        config.with_scopes({"openid", "profile", "email", "offline_access", resource + "/read"});

    auto transport = std::make_unique<signin::LoopbackTransport>(
        std::string(settings::kProductName), std::string(settings::kOidcIssuer));
    // Brings the window back in front of the browser when a sign-in ends (not on cancellation).
    Shell& shell = host.shell;
    transport->with_return_hook(
        [&shell](const signin::Result<void>&) { shell.present_main_window(); });

    auto store = std::make_unique<signin::KeyringTokenStore>(
        std::string(settings::kBundleIdentifier), kKeyringAccount);
    auto engine =
        signin::AuthEngine::create(std::move(config), std::move(store), std::move(transport));

    bridge::Bridge& bridge = host.bridge;
    engine->subscribe([&bridge](const signin::AuthSnapshot& snapshot) {
      try {
        bridge.emit("auth:onChange", snapshot.to_json());
      } catch (...) {
        // A failure to emit is ignored.
      }
    });
    auth_state().set(engine);
    register_commands(host, engine);
    cancel_sign_in_on_shutdown(engine);
    signin::AuthEngine::refresh_in_background(engine);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the sign-in engine: ") + e.what());
  }
}

void sign_out_from_menu(HostServices host) {
  auto engine = auth_state().get();
  if (!engine) return;
  asio::post(host.runtime.blocking(), [engine] {
    auto result = engine->sign_out();
    if (!result) log_line("sign-out could not revoke the session: " + result.error().display());
  });
}

}  // namespace veyra::auth
