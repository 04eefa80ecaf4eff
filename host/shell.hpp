#pragma once
// What the platform shell (window, web view, menu bar) offers the rest of the host. The Linux
// backend is gtk/GtkShell; another platform adds its own implementation of this interface.

#include <expected>
#include <string>

#include "menu.hpp"

namespace veyra {

class Shell {
 public:
  virtual ~Shell() = default;

  /// Turns the model into native menus and makes them the application's menu bar. UI thread.
  virtual std::expected<void, std::string> set_menu_bar(const menu::MenuBar& bar) = 0;

  /// Shows the main window and brings it to the front. Any thread.
  virtual void present_main_window() = 0;
};

namespace menu {
/// Builds the application menu (standard submenus, "Account" before Help) and sets it.
std::expected<void, std::string> install(Shell& shell);
}  // namespace menu

}  // namespace veyra
