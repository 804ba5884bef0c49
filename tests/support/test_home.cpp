// The home of every test program: set up before any test runs.
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Whatever a test starts that writes into a home (a sound server's client
// library, a shell's history) writes into one of the build folder's own,
// with its XDG folders, never into the user's. Set before any test runs;
// a test that gives a program a home of its own still does.
[[maybe_unused]] const bool kOwnHome = [] {
  const std::filesystem::path root = DOTRA_TEST_HOME;
  const std::filesystem::path home = root / "home";
  const std::pair<const char*, std::filesystem::path> folders[] = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_STATE_HOME", home / ".local" / "state"},
      {"XDG_CACHE_HOME", home / ".cache"},
      {"XDG_RUNTIME_DIR", root / "run"},
  };
  for (const auto& [name, folder] : folders) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    setenv(name, folder.c_str(), 1);
  }
  std::error_code error;
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  return true;
}();

}  // namespace
