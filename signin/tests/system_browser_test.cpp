/*
 * Tests SystemBrowser in two ways. A table checks how a $BROWSER value becomes argument lists. Two
 * end-to-end tests set $BROWSER to a small shell script that records what it received: once its
 * arguments, once its open descriptors. Each end-to-end test sets BROWSER just before open and
 * unsets it afterwards, so later tests see the default.
 */
#include "signin/system_browser.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace signin {
namespace {

using Lists = std::vector<std::vector<std::string>>;

TEST(SystemBrowser, TriesEveryBrowserEntryThenTheDesktopOpeners) {
  const std::string url = "https://id.example/auth?a=1&b=$(x);y";
  // The desktop openers are appended after every $BROWSER entry, so even an unset or empty value
  // yields these two candidates.
  const Lists defaults = {{"xdg-open", url}, {"gio", "open", url}};
  struct Case {
    const char* browser;
    Lists expected;
  };
  // Entries are split on ':' and empty ones are dropped, so "::" gives nothing. %s is replaced by
  // the URL even inside a larger argument, and an entry without %s gets the URL as its last
  // argument.
  const std::vector<Case> cases = {
      {nullptr, {}},
      {"", {}},
      {"::", {}},
      {"firefox", {{"firefox", url}}},
      {"chromium --new-window %s:lynx", {{"chromium", "--new-window", url}, {"lynx", url}}},
      {"open-url --target=%s", {{"open-url", "--target=" + url}}},
  };
  for (const auto& c : cases) {
    Lists expected = c.expected;
    expected.insert(expected.end(), defaults.begin(), defaults.end());
    EXPECT_EQ(SystemBrowser::candidates(c.browser, url), expected)
        << (c.browser ? c.browser : "unset");
  }
}

TEST(SystemBrowser, PassesTheUrlAsOneArgumentWithoutAShell) {
  // A "browser" that writes the arguments it got, one per line.
  std::string dir = ::testing::TempDir();
  std::string script = dir + "/record-args.sh";
  std::string record = dir + "/recorded-args.txt";
  {
    std::ofstream out(script);
    // The script writes each argument on its own line, so a URL that a shell had split or expanded
    // would show up as more or different lines.
    out << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << record << "'\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  std::remove(record.c_str());
  // The first entry names no program, so open has to go on to the next entry before the recording
  // script runs.
  std::string browser = "no-such-browser-anywhere:" + script;
  ::setenv("BROWSER", browser.c_str(), 1);
  const std::string url = "http://127.0.0.1:9/auth?x=1&y=`id`;$(id)|cat";
  ASSERT_TRUE(SystemBrowser().open(url));
  ::unsetenv("BROWSER");
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  // Exactly one line equal to the URL: the backquotes, $(...), ';' and '|' reached the program
  // untouched, as a single argument.
  EXPECT_EQ(got.str(), url + "\n");

  // Text that does not parse as a URL is rejected before any program is launched.
  auto refused = SystemBrowser().open("not a url");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "not a URL: not a url");
}

TEST(SystemBrowser, TheLaunchedBrowserGetsOnlyTheStandardStreams) {
  // A descriptor opened without close-on-exec, as some libraries do.
  // A number well above what the child's own ls opens for reading the directory.
  int opened = ::open("/dev/null", O_RDONLY);
  // F_DUPFD returns the lowest free descriptor at or above 50, and the copy does not carry
  // close-on-exec, so the child would inherit it unless open closes extra descriptors.
  int inherited = ::fcntl(opened, F_DUPFD, 50);
  ::close(opened);
  ASSERT_GE(inherited, 50);
  std::string dir = ::testing::TempDir();
  std::string script = dir + "/record-fds.sh";
  std::string record = dir + "/recorded-fds.txt";
  {
    std::ofstream out(script);
    // exec makes ls the process itself, so /proc/self/fd lists exactly the descriptors the
    // launched program received.
    out << "#!/bin/sh\nexec ls /proc/self/fd > '" << record << "'\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  std::remove(record.c_str());
  ::setenv("BROWSER", script.c_str(), 1);
  ASSERT_TRUE(SystemBrowser().open("http://127.0.0.1:9/auth"));
  ::unsetenv("BROWSER");
  ::close(inherited);
  std::ifstream in(record);
  std::set<std::string> fds;
  for (std::string fd; in >> fd;) fds.insert(fd);
  // Each name ls printed is a descriptor number, and the duplicated one must not be among them.
  EXPECT_FALSE(fds.contains(std::to_string(inherited))) << "inherited descriptor " << inherited;
  // The standard streams and the one ls reads the directory with.
  EXPECT_LE(fds.size(), 4u);
}

}  // namespace
}  // namespace signin
