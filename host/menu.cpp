/*
 * Builds the platform-neutral menu bar that shell backends turn into native menus. Items with an
 * empty label and id are separators, and an empty accelerator means no shortcut.
 * application_menu_bar starts from standard_menu_bar and adds the application's own items.
 */
#include "menu.hpp"

namespace veyra::menu {

MenuBar standard_menu_bar(std::string_view product_name) {
  const std::string product(product_name);
  return {
      {product,
       {{"About " + product, std::string(standard::kAbout), ""},
        {"", "", ""},
        {"Quit " + product, std::string(standard::kQuit), "<Primary>q"}}},
      {"File", {{"Close Window", std::string(standard::kCloseWindow), "<Primary>w"}}},
      // Editing shortcuts stay with the web view, which handles them natively.
      {"Edit",
       {{"Undo", std::string(standard::kUndo), ""},
        {"Redo", std::string(standard::kRedo), ""},
        {"", "", ""},
        {"Cut", std::string(standard::kCut), ""},
        {"Copy", std::string(standard::kCopy), ""},
        {"Paste", std::string(standard::kPaste), ""},
        {"Select All", std::string(standard::kSelectAll), ""}}},
      {"View", {{"Toggle Full Screen", std::string(standard::kFullScreen), "F11"}}},
      {"Window",
       {{"Minimize", std::string(standard::kMinimize), "<Primary>m"},
        {"Zoom", std::string(standard::kZoom), ""}}},
      {"Help", {{"About " + product, std::string(standard::kAbout), ""}}},
  };
}

MenuBar application_menu_bar(std::string_view product_name) {
  MenuBar bar = standard_menu_bar(product_name);
  for (auto& submenu : bar) {
    if (submenu.title != "File") continue;
    // Every submenu titled File gets the open item and a separator after it at its head.
    submenu.items.insert(submenu.items.begin(),
                         {{"Open Recording…", std::string(kOpenRecordingId), "<Primary>o"},
                          {"", "", ""}});
  }
  Submenu account{"Account", {{"Sign Out", std::string(kSignOutId), ""}}};
  // With the six standard submenus, end() - 1 is Help, so Account goes in at index 5, between
  // Window and Help. An empty bar has no end() - 1, so it uses begin() instead.
  const auto position = bar.empty() ? bar.begin() : bar.end() - 1;
  bar.insert(position, std::move(account));
  return bar;
}

}  // namespace veyra::menu
