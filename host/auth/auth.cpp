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
constexpr const char* kTaskFailed = "The sign-in failed unexpectedly. Please try again.";
// Beside the web data: names a session the user signed out of while the keyring was locked.
constexpr const char* kSignedOutRecord = "signed-out-session";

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

// Runs `work` on the blocking pool and answers with its result; an escaping exception is logged
// by where it happened (never its text, which may quote a token) and answered as a failure.
void blocking(Runtime& runtime, std::function<bridge::CommandResult()> work, bridge::Reply reply) {
  asio::post(runtime.blocking(), [work = std::move(work), reply = std::move(reply)]() mutable {
    bridge::CommandResult result = std::unexpected(std::string(kTaskFailed));
    try {
      result = work();
    } catch (...) {
      log_line("a sign-in task failed unexpectedly");
    }
    try {
      reply(std::move(result));
    } catch (...) {
      log_line("a sign-in reply could not be sent");
    }
  });
}

// Posts `work`, which has no reply, to the blocking pool; an escaping exception is only logged.
void background(Runtime& runtime, std::function<void()> work) {
  asio::post(runtime.blocking(), [work = std::move(work)] {
    try {
      work();
    } catch (...) {
      log_line("a sign-in task failed unexpectedly");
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
  bridge.register_command("auth_report_unauthorized",
                          [engine, &runtime](const nlohmann::json&, bridge::Reply reply) {
                            // Answered at once; what follows reaches the page as "auth:onChange".
                            background(runtime, [engine] { engine->report_unauthorized(); });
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

// When the application quits, work on the blocking pool must end for the exit to go on: a
// sign-in waiting for the browser (up to five minutes), a refresh or revocation against a
// provider that does not answer (30 s per request), a call into a hung keyring. The engine
// cancels all of them as the application shuts down.
void shut_down_engine_on_quit(const std::shared_ptr<signin::AuthEngine>& engine) {
  GApplication* application = g_application_get_default();
  if (!application) return;
  using Handle = std::weak_ptr<signin::AuthEngine>;
  g_signal_connect_data(
      application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
        if (auto held = static_cast<Handle*>(data)->lock()) held->shut_down();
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
    std::unique_ptr<char, decltype(&g_free)> record(
        g_build_filename(g_get_user_data_dir(), std::string(settings::kBundleIdentifier).c_str(),
                         kSignedOutRecord, nullptr),
        g_free);
    config = config.with_signed_out_record(record.get());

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
    shut_down_engine_on_quit(engine);
    // The stored session arrives as a change: the keyring may be slow to answer.
    signin::AuthEngine::restore_in_background(engine);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("cannot start the sign-in engine: ") + e.what());
  }
}

void sign_out_from_menu(HostServices host) {
  auto engine = auth_state().get();
  if (!engine) return;
  background(host.runtime, [engine] {
    auto result = engine->sign_out();
    if (!result) {
      bool kept = result.error().is<signin::Error::Store>();
      log_line(std::string(kept ? "sign-out could not remove the stored session: "
                                : "sign-out could not revoke the session: ") +
               result.error().display());
    }
  });
}

}  // namespace veyra::auth
