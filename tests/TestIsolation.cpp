// Linked into every test program: before any test runs, the program's
// profile, application-data and XDG folders point into a private temporary
// folder, so no test reads or writes the user's own profile, key or data
// folder. A test that sets these variables itself still wins. The message
// buses always point at a socket nobody listens on, so that no test (nor a
// program it starts) reaches the user's session or system bus; a test that
// needs a bus starts its own (testing/PrivateBus.h). The folder is removed
// when the program exits.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TestIsolation {
 public:
  TestIsolation() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kv-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    m_root = pattern;
    SetUnlessSet("KV_CONFIG_DIR", "config");
    SetUnlessSet("KV_APPDATA_DIR", "appdata");
    SetUnlessSet("XDG_CONFIG_HOME", "xdg-config");
    SetUnlessSet("XDG_DATA_HOME", "xdg-data");
    SetUnlessSet("XDG_CACHE_HOME", "xdg-cache");
    const std::string nowhere = "unix:path=" + m_root + "/no-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str(), 1);
  }
  ~TestIsolation() {
    if (m_root.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }
  TestIsolation(const TestIsolation&) = delete;
  TestIsolation& operator=(const TestIsolation&) = delete;

 private:
  void SetUnlessSet(const char* name, const char* sub) {
    const char* current = std::getenv(name);
    if (current != nullptr && *current != '\0') return;
    const std::string path = m_root + "/" + sub;
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    setenv(name, path.c_str(), 0);
  }

  std::string m_root;
};

const TestIsolation g_isolation;

}  // namespace
