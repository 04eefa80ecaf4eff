#pragma once
// What the platform shell (window, web view, menu bar) offers the rest of the host. The Linux
// backend is gtk/GtkShell; another platform adds its own implementation of this interface.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "menu.hpp"

namespace veyra {

/// A native file dialog: its title, the one file type it offers (name and glob pattern), and for
/// saving the suggested file name.
struct FileDialog {
  std::string title;
  std::string filter_name;
  std::string filter_pattern;
  std::string suggested_name;
};

/// The path the user chose, or nothing when the dialog was cancelled (or could not be shown).
using FileChosen = std::move_only_function<void(std::optional<std::string> path)>;

class Shell {
 public:
  virtual ~Shell() = default;

  /// Turns the model into native menus and makes them the application's menu bar. UI thread.
  virtual std::expected<void, std::string> set_menu_bar(const menu::MenuBar& bar) = 0;

  /// Shows the main window and brings it to the front. Any thread.
  virtual void present_main_window() = 0;

  /// Asks the user for an existing file to open (native dialog, modal to the main window).
  /// Any thread; `done` runs on the UI thread once the dialog is closed.
  virtual void choose_file_to_open(FileDialog dialog, FileChosen done) = 0;
  /// Asks the user where to save a file (native dialog; confirms replacing a file). Any thread;
  /// `done` runs on the UI thread once the dialog is closed.
  virtual void choose_file_to_save(FileDialog dialog, FileChosen done) = 0;
};

namespace menu {
/// Builds the application menu (standard submenus, "Account" before Help) and sets it.
std::expected<void, std::string> install(Shell& shell);
}  // namespace menu

}  // namespace veyra
