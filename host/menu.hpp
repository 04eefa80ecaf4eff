#pragma once
// The application menu as a platform-neutral model; a shell backend turns it into native menus
// and reports activated items by id.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::menu {

inline constexpr std::string_view kSignOutId = "auth:signOut";
inline constexpr std::string_view kOpenRecordingId = "recording:open";

/// Standard item ids that every shell backend handles itself.
namespace standard {
inline constexpr std::string_view kAbout = "about";
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kCloseWindow = "close-window";
inline constexpr std::string_view kUndo = "undo";
inline constexpr std::string_view kRedo = "redo";
inline constexpr std::string_view kCut = "cut";
inline constexpr std::string_view kCopy = "copy";
inline constexpr std::string_view kPaste = "paste";
inline constexpr std::string_view kSelectAll = "select-all";
inline constexpr std::string_view kFullScreen = "fullscreen";
inline constexpr std::string_view kMinimize = "minimize";
inline constexpr std::string_view kZoom = "zoom";
}  // namespace standard

/// A menu item; an empty id marks a separator. Every item and submenu is enabled.
struct MenuItem {
  std::string label;
  std::string id;
  std::string accelerator;  // GTK accelerator syntax ("<Primary>q"); empty for none
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using MenuBar = std::vector<Submenu>;

/// The standard menu bar: the application submenu named after the product, then File, Edit,
/// View, Window and Help with their usual items.
MenuBar standard_menu_bar(std::string_view product_name);

/// The application's menu bar: the standard one with "Open Recording…" first in File, and
/// "Account" → "Sign Out" inserted before the last submenu (position 0 when the bar is empty).
MenuBar application_menu_bar(std::string_view product_name);

}  // namespace veyra::menu
