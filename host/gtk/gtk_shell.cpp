#include "gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui.hpp"

namespace veyra::gtk {

namespace {

struct GFree {
  void operator()(void* p) const noexcept { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Finishes a scheme request with a body, status and content type (also set as a header, which
// is what scripts see).
void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view content_type, std::vector<unsigned char> body) {
  auto* owned = new std::vector<unsigned char>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// WebKit's drawing policy for a `ShellConfig::hardware_acceleration` value.
WebKitHardwareAccelerationPolicy acceleration_policy(std::string_view name) {
  if (name == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (name == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  if (name == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  throw std::invalid_argument("unknown hardware acceleration policy \"" + std::string(name) + "\"");
}

}  // namespace

// Signal trampolines; each catches everything, since no exception may cross a C frame.
struct Callbacks {
  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    try {
      const char* raw = webkit_uri_scheme_request_get_path(request);
      std::string path = raw ? raw : "/";
      auto asset = self->assets_.find(path);
      if (!asset) {
        GString_ unescaped(g_uri_unescape_string(path.c_str(), nullptr));
        if (unescaped) asset = self->assets_.find(unescaped.get());
      }
      if (!asset) {
        const std::string_view text = "Not Found";
        respond(request, 404, "Not Found", "text/plain; charset=utf-8",
                std::vector<unsigned char>(text.begin(), text.end()));
        return;
      }
      respond(request, 200, "OK", asset->content_type, std::move(asset->bytes));
    } catch (...) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset lookup failed");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    }
  }

  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    try {
      // Only the embedded page may talk to the host.
      const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
      if (!uri || !starts_with(uri, std::string(kScheme) + "://app/")) {
        std::fprintf(stderr, "bridge: ignoring a message from %s\n", uri ? uri : "an unknown page");
        return;
      }
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      GString_ text(jsc_value_to_json(value, 0));
      if (!text) {
        std::fprintf(stderr, "bridge: ignoring a message that is not JSON\n");
        return;
      }
      self->bridge_.handle_message(text.get());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bridge: message failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "bridge: message failed\n");
    }
  }

  // Keeps the view on the embedded page: other documents may not load in it (they could reach
  // the bridge); web links the user follows open in the system browser.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (starts_with(target, std::string(kScheme) + "://app/") || target == "about:blank") {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if ((starts_with(target, "https://") || starts_with(target, "http://")) &&
        webkit_navigation_action_is_user_gesture(action)) {
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    }
    return TRUE;
  }

  static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (!self->window_) return;
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(self->window_,
                         title && *title ? title : self->config_.product_name.c_str());
  }

  // A crashed page would leave an empty window: say so and load the page again.
  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(
        stderr, "veyra-duvu: the page's web process ended (%s); reloading the page\n",
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded" : "crashed");
    webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
  }

  static WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell*>(data)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                 gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), self);
  }

  static void called(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::move_only_function<void()>> done(
        static_cast<std::move_only_function<void()>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // the page was reloading or gone; its events are lost
    try {
      (*done)();
    } catch (...) {
    }
  }

  static void file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& done = *static_cast<FileChosen*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      GString_ path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
      if (path) chosen = std::string(path.get());
    }
    try {
      if (done) std::exchange(done, nullptr)(std::move(chosen));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veyra-duvu: file dialog answer failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "veyra-duvu: file dialog answer failed\n");
    }
    g_object_unref(dialog);  // the reference taken at creation; frees `data` with the signal
  }

  static void window_destroyed(GtkWidget*, gpointer data) {
    static_cast<GtkShell*>(data)->window_destroyed();
  }

  static void menu_action(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    try {
      self->handle_menu_item(g_variant_get_string(parameter, nullptr));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "menu: item failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "menu: item failed\n");
    }
  }

  static void activate(GtkApplication*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    try {
      self->activate();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "veyra-duvu: start-up failed: %s\n", e.what());
      self->status_ = 1;
      g_application_quit(G_APPLICATION(self->app_));
    }
  }
};

GtkShell::GtkShell(ShellConfig config, bridge::Bridge& bridge, const assets::AssetTable& assets,
                   MenuHandler on_menu_item)
    : config_(std::move(config)),
      bridge_(bridge),
      assets_(assets),
      on_menu_item_(std::move(on_menu_item)) {}

GtkShell::~GtkShell() {
  self_.reset();
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));  // releases the view and the window
  } else if (view_) {
    release_view();  // never shown: a second launch that handed over to the running instance
  }
  if (context_) g_object_unref(context_);
  if (app_) g_object_unref(app_);
}

int GtkShell::run(Setup setup) {
  VEYRA_ASSERT_UI_THREAD();
  setup_ = std::move(setup);
  // One instance per user session: a second start activates the first (which presents its
  // window) and exits 0, so no second sign-in engine ever runs. The automation build stays
  // non-unique, since WebDriver sessions each start their own.
  app_ = gtk_application_new(config_.application_id.c_str(), config_.automation
                                                                 ? G_APPLICATION_NON_UNIQUE
                                                                 : G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(Callbacks::activate), this);
  // The view first: WebKit starts its processes and the page's load while the application
  // registers on the session bus. A second launch learns there that another instance runs, hands
  // over to it and ends its web process unused (below).
  create_view();
  // The process takes no arguments: GApplication sees only the program name.
  char program[] = "veyra-duvu";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(app_), 1, argv);
  if (!activated_ && view_) release_view();
  return status_ != 0 ? status_ : status;
}

void GtkShell::activate() {
  if (activated_) {
    present_main_window();
    return;
  }
  activated_ = true;
  // The page loads meanwhile (see run), but it cannot reach the host before the setup below has
  // registered every command: its messages arrive through this main loop, which runs them only
  // once this function returns.
  create_window();
  if (setup_) {
    if (auto ok = setup_(); !ok) {
      std::fprintf(stderr, "veyra-duvu: start-up failed: %s\n", ok.error().c_str());
      status_ = 1;
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  // Shown once the setup has set the menu bar, which a window takes up when it is realized.
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkShell::create_view() {
  VEYRA_ASSERT_UI_THREAD();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", config_.data_dir.c_str(),
                                      "base-cache-directory", config_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), Callbacks::scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(Callbacks::automation_started),
                     this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(kBridgeHandler);
  g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(Callbacks::script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
  const std::string source = bridge::Bridge::page_script(handler);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                   "is-controlled-by-automation", config_.automation ? TRUE : FALSE, nullptr)));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_hardware_acceleration_policy(
      settings, acceleration_policy(config_.hardware_acceleration));
  webkit_settings_set_enable_developer_extras(settings, config_.automation ? TRUE : FALSE);
  if (config_.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(Callbacks::title_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Callbacks::web_process_terminated),
                   this);

  // Host events and command replies reach the page in batches, one evaluate at a time.
  bridge_.set_delivery([this](std::string batch, std::move_only_function<void()> done) {
    VEYRA_ASSERT_UI_THREAD();
    if (!view_) {  // the window is gone, and the page with it
      done();
      return;
    }
    // The batch goes in as a string argument, read by JSON.parse on the page: no script text
    // is built from it, and the page's script parser never sees the data.
    static constexpr std::string_view kBody =
        "if (window.__veyraHost) window.__veyraHost.__deliver(batch);";
    // Every producer writes valid UTF-8 (see bridge::dump); a GVariant string must be.
    if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
      GString_ valid(g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size())));
      batch = valid.get();
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // WebKit only reads the arguments and never sinks the floating reference: owned and released
    // here, or every batch's text would stay in memory.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(
        view_, kBody.data(), static_cast<gssize>(kBody.size()), arguments, nullptr, nullptr,
        nullptr, Callbacks::called, new std::move_only_function<void()>(std::move(done)));
    g_variant_unref(arguments);
  });

  webkit_web_view_load_uri(view_, std::string(kStartUri).c_str());
}

void GtkShell::create_window() {
  VEYRA_ASSERT_UI_THREAD();
  // A window needs the started application, so it comes after the view.
  window_ = GTK_WINDOW(g_object_ref(gtk_application_window_new(app_)));
  g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::window_destroyed), this);
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  const char* title = webkit_web_view_get_title(view_);
  gtk_window_set_title(window_, title && *title ? title : config_.product_name.c_str());
  gtk_window_set_default_size(window_, 1000, 800);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

std::expected<void, std::string> GtkShell::set_menu_bar(const menu::MenuBar& bar) {
  VEYRA_ASSERT_UI_THREAD();
  if (!app_) return std::unexpected(std::string("the application is not running"));
  // Every item routes through one action with the item's id as its string parameter.
  if (!g_action_map_lookup_action(G_ACTION_MAP(app_), "menu")) {
    GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(Callbacks::menu_action), this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
    g_object_unref(action);
  }
  GMenu* model = g_menu_new();
  for (const auto& submenu : bar) {
    GMenu* items = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& item : submenu.items) {
      if (item.id.empty()) {  // separator: start a new section
        g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
        continue;
      }
      GMenuItem* entry = g_menu_item_new(item.label.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(entry, "app.menu",
                                              g_variant_new_string(item.id.c_str()));
      g_menu_append_item(section, entry);
      g_object_unref(entry);
      if (!item.accelerator.empty()) {
        GVariant* target = g_variant_ref_sink(g_variant_new_string(item.id.c_str()));
        GString_ detailed(g_action_print_detailed_name("app.menu", target));
        g_variant_unref(target);
        const char* accels[] = {item.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, detailed.get(), accels);
      }
    }
    g_menu_append_section(items, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    g_menu_append_submenu(model, submenu.title.c_str(), G_MENU_MODEL(items));
    g_object_unref(items);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(model));
  g_object_unref(model);
  return {};
}

void GtkShell::window_destroyed() {
  VEYRA_ASSERT_UI_THREAD();
  // The page goes with the window.
  g_signal_handlers_disconnect_by_data(window_, this);
  release_view();
  g_clear_object(&window_);
}

void GtkShell::release_view() {
  VEYRA_ASSERT_UI_THREAD();
  // Deliveries stop first, then the references go.
  bridge_.set_delivery(nullptr);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  if (!window_) webkit_web_view_terminate_web_process(view_);  // never shown: no page to keep
  g_clear_object(&view_);
}

void GtkShell::present_main_window() {
  ui::post([self = std::weak_ptr<GtkShell*>(self_)] {
    const auto shell = self.lock();
    if (shell && (*shell)->window_) gtk_window_present((*shell)->window_);
  });
}

void GtkShell::choose_file_to_open(FileDialog dialog, FileChosen done) {
  ui::post([self = std::weak_ptr<GtkShell*>(self_), dialog = std::move(dialog),
            done = std::move(done)]() mutable {
    const auto shell = self.lock();
    if (!shell) return done(std::nullopt);
    (*shell)->run_file_dialog(false, std::move(dialog), std::move(done));
  });
}

void GtkShell::choose_file_to_save(FileDialog dialog, FileChosen done) {
  ui::post([self = std::weak_ptr<GtkShell*>(self_), dialog = std::move(dialog),
            done = std::move(done)]() mutable {
    const auto shell = self.lock();
    if (!shell) return done(std::nullopt);
    (*shell)->run_file_dialog(true, std::move(dialog), std::move(done));
  });
}

void GtkShell::run_file_dialog(bool save, FileDialog dialog, FileChosen done) {
  VEYRA_ASSERT_UI_THREAD();
  // The portal-aware native dialog; run modally, so one answer comes back per call.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      dialog.title.c_str(), window_,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (!dialog.filter_pattern.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, dialog.filter_pattern.c_str());
    gtk_file_chooser_add_filter(files, filter);  // takes the filter
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(files, all);
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!dialog.suggested_name.empty()) {
      gtk_file_chooser_set_current_name(files, dialog.suggested_name.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The dialog owns `done` until it answers; the answer also releases the dialog.
  g_signal_connect_data(chooser, "response", G_CALLBACK(Callbacks::file_dialog_response),
                        new FileChosen(std::move(done)),
                        [](gpointer data, GClosure*) { delete static_cast<FileChosen*>(data); },
                        GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::handle_menu_item(std::string_view id) {
  VEYRA_ASSERT_UI_THREAD();
  namespace standard = menu::standard;
  const auto edit = [this](const char* command) {
    if (view_) webkit_web_view_execute_editing_command(view_, command);
  };
  if (id == standard::kQuit) {
    g_application_quit(G_APPLICATION(app_));
  } else if (id == standard::kCloseWindow) {
    if (window_) gtk_window_close(window_);
  } else if (id == standard::kAbout) {
    gtk_show_about_dialog(window_, "program-name", config_.product_name.c_str(), "version",
                          config_.version.c_str(), "comments", config_.description.c_str(),
                          nullptr);
  } else if (id == standard::kUndo) {
    edit(WEBKIT_EDITING_COMMAND_UNDO);
  } else if (id == standard::kRedo) {
    edit(WEBKIT_EDITING_COMMAND_REDO);
  } else if (id == standard::kCut) {
    edit(WEBKIT_EDITING_COMMAND_CUT);
  } else if (id == standard::kCopy) {
    edit(WEBKIT_EDITING_COMMAND_COPY);
  } else if (id == standard::kPaste) {
    edit(WEBKIT_EDITING_COMMAND_PASTE);
  } else if (id == standard::kSelectAll) {
    edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (id == standard::kFullScreen) {
    if (!window_) return;
    fullscreen_ = !fullscreen_;
    fullscreen_ ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
  } else if (id == standard::kMinimize) {
    if (window_) gtk_window_iconify(window_);
  } else if (id == standard::kZoom) {
    if (!window_) return;
    gtk_window_is_maximized(window_) ? gtk_window_unmaximize(window_)
                                     : gtk_window_maximize(window_);
  } else if (on_menu_item_) {
    on_menu_item_(id);
  }
}

}  // namespace veyra::gtk
