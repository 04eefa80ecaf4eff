#pragma once
// Linux shell: GtkApplication, the window "main" with its WebKit web view, the custom scheme
// that serves the embedded page, the bridge transport and the menu bar.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "bridge.hpp"
#include "shell.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace veyra::gtk {

struct ShellConfig {
  std::string application_id;  // GApplication id (the bundle identifier)
  std::string product_name;    // window title and menu labels
  std::string version;
  std::string description;
  std::string data_dir;     // persistent web data (localStorage, IndexedDB)
  std::string cache_dir;    // web caches
  bool automation = false;  // allow WebDriver to control the view (test executable only)
  // How the web view draws: "always" composites in GL (software GL where there is no GPU),
  // "never" paints without compositing (a lighter web process), "on-demand" as the page needs.
  std::string hardware_acceleration = "always";
};

/// The custom scheme that serves the embedded page; the page's origin is veyra://app.
inline constexpr std::string_view kScheme = "veyra";
inline constexpr std::string_view kStartUri = "veyra://app/index.html";
/// Name of the script message handler that carries the bridge's page → host messages.
inline constexpr std::string_view kBridgeHandler = "veyraHost";

/// Owned by the process entry; all members run on the UI thread unless noted.
class GtkShell final : public Shell {
 public:
  using MenuHandler = std::function<void(std::string_view id)>;
  using Setup = std::function<std::expected<void, std::string>()>;

  GtkShell(ShellConfig config, bridge::Bridge& bridge, const assets::AssetTable& assets,
           MenuHandler on_menu_item);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  /// Runs the application: starts loading the page, and once the application has started creates
  /// the window and calls `setup` before the page can send anything. Returns the exit status when
  /// the event loop ends.
  int run(Setup setup);

  std::expected<void, std::string> set_menu_bar(const menu::MenuBar& bar) override;
  void present_main_window() override;  // any thread
  void choose_file_to_open(FileDialog dialog, FileChosen done) override;
  void choose_file_to_save(FileDialog dialog, FileChosen done) override;

 private:
  void activate();
  void create_view();
  void create_window();
  void window_destroyed();
  void release_view();
  void handle_menu_item(std::string_view id);
  void run_file_dialog(bool save, FileDialog dialog, FileChosen done);  // UI thread

  ShellConfig config_;
  bridge::Bridge& bridge_;
  const assets::AssetTable& assets_;
  MenuHandler on_menu_item_;
  Setup setup_;
  int status_ = 0;
  bool activated_ = false;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // Both hold a reference of the shell from creation until the window is destroyed; then they
  // are null, the page gets no more deliveries and window calls do nothing.
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool fullscreen_ = false;
  // Work posted to the UI thread checks this, so it does nothing once the shell is gone.
  std::shared_ptr<GtkShell*> self_ = std::make_shared<GtkShell*>(this);

  friend struct Callbacks;
};

}  // namespace veyra::gtk
