/*
 * Opens a URL in the user's browser by trying a list of commands in turn: each entry of the
 * BROWSER environment variable first, then two fixed openers. Each command is started as a child
 * process and judged by launch, and open stops at the first one counted as started. candidates
 * takes the BROWSER value as an argument and only builds the argument lists, so it starts nothing
 * itself.
 */
#include "signin/system_browser.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "signin/url.hpp"

extern char** environ;

namespace signin {

namespace {
enum class Launch { Failed, Started };

// Starts argv[0] from PATH with the given arguments and only the standard streams: descriptors
// that libraries opened without close-on-exec stay in this process. A child that exits non-zero
// within the grace period counts as failed; one still running (or exited 0) counts as started and
// is reaped in the background.
Launch launch(const std::vector<std::string>& argv) {
  // The char pointers point into argv's strings, so argv must outlive the spawn call; the trailing
  // null ends the list as posix_spawnp requires.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Launch::Failed;
  // Polls every 20 ms until the grace period ends: waitpid with WNOHANG returns 0 while the child
  // still runs and its pid once it has exited.
  auto until = std::chrono::steady_clock::now() + SystemBrowser::kStartGrace;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Launch::Started : Launch::Failed;
    }
    // A failed waitpid leaves no exit status to judge, so the launch is taken as started.
    if (done < 0) return Launch::Started;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is still running after the grace period; this detached thread waits for it so it
  // does not linger as a zombie, retrying the wait only when a signal interrupts it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Launch::Started;
}

// Splits on spaces and tabs only and drops empty words; quotes get no special meaning, so a quoted
// path containing spaces becomes several words.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}
}  // namespace

// Each colon-separated entry becomes one argument list, and empty or blank entries are skipped. In
// every word the first "%s" is replaced by the URL; if no word had one, the URL is appended.
// Example: BROWSER "a:b -x %s" with URL u gives [a u] and [b -x u], followed by the two fixed
// openers.
std::vector<std::vector<std::string>> SystemBrowser::candidates(const char* browser_env,
                                                                const std::string& url) {
  std::vector<std::vector<std::string>> lists;
  if (browser_env) {
    std::string value(browser_env);
    size_t start = 0;
    // Comparing with <= and moving start past the end when no colon is left lets the last entry be
    // read exactly once, even an empty one after a trailing colon.
    while (start <= value.size()) {
      size_t colon = value.find(':', start);
      std::string entry =
          value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      start = colon == std::string::npos ? value.size() + 1 : colon + 1;
      auto words = split_words(entry);
      if (words.empty()) continue;
      bool substituted = false;
      for (auto& word : words) {
        size_t at = word.find("%s");
        if (at != std::string::npos) {
          word.replace(at, 2, url);
          substituted = true;
        }
      }
      if (!substituted) words.push_back(url);
      lists.push_back(std::move(words));
    }
  }
  lists.push_back({"xdg-open", url});
  lists.push_back({"gio", "open", url});
  return lists;
}

// The URL must parse before any command is run, so a string that is not a URL never reaches a
// browser command.
Result<void> SystemBrowser::open(const std::string& url) {
  if (!Url::parse(url).url) return fail(Error::Local{"not a URL: " + url});
  for (const auto& argv : candidates(std::getenv("BROWSER"), url)) {
    if (launch(argv) == Launch::Started) return {};
  }
  return fail(Error::Local{"the system had no application registered to open the sign-in URL"});
}

}  // namespace signin
