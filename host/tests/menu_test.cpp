/*
 * Checks the layout of the menu bar from application_menu_bar and standard_menu_bar. It covers the
 * order of the submenu titles, the single Sign Out item under Account, the first items of File,
 * and that the standard bar never uses the sign-out id. Each test builds a fresh bar and inspects
 * it by position.
 */
#include "menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veyra::menu {
namespace {

// Collects the submenu titles in bar order, so a whole layout is compared as one vector and a
// failure prints every title.
std::vector<std::string> titles(const MenuBar& bar) {
  std::vector<std::string> out;
  for (const auto& submenu : bar) out.push_back(submenu.title);
  return out;
}

// Both the titles and their order are pinned, so a new submenu or a reordering fails here first.
TEST(Menu, BarEndsWithWindowAccountHelpAfterTheStandardSubmenus) {
  const auto bar = application_menu_bar("Veyra Duvu");
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"Veyra Duvu", "File", "Edit", "View", "Window",
                                                   "Account", "Help"}));
}

TEST(Menu, AccountHoldsOnlySignOutWithoutShortcut) {
  const auto bar = application_menu_bar("Veyra Duvu");
  // Account is second to last because the bar ends with Account and then Help, as the test above
  // requires.
  const auto& account = bar.at(bar.size() - 2);
  ASSERT_EQ(account.items.size(), 1u);
  EXPECT_EQ(account.items[0].label, "Sign Out");
  EXPECT_EQ(account.items[0].id, "auth:signOut");
  EXPECT_TRUE(account.items[0].accelerator.empty());
}

TEST(Menu, FileStartsWithOpenRecordingThenTheStandardItems) {
  const auto bar = application_menu_bar("Veyra Duvu");
  const auto& file = bar.at(1);
  ASSERT_EQ(file.title, "File");
  ASSERT_EQ(file.items.size(), 3u);
  EXPECT_EQ(file.items[0].label, "Open Recording…");
  EXPECT_EQ(file.items[0].id, kOpenRecordingId);
  EXPECT_EQ(file.items[0].accelerator, "<Primary>o");
  EXPECT_TRUE(file.items[1].id.empty());  // separator
  EXPECT_EQ(file.items[2].id, standard::kCloseWindow);
}

// Every item of every submenu is checked, separators included, whose id is empty.
TEST(Menu, StandardItemsNeverUseTheAccountId) {
  for (const auto& submenu : standard_menu_bar("Veyra Duvu")) {
    for (const auto& item : submenu.items) EXPECT_NE(item.id, kSignOutId);
  }
}

}  // namespace
}  // namespace veyra::menu
