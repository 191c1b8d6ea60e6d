#pragma once
// The loopback HTTPS server of tests/support/https_server.py, run as a child
// process: certificates made fresh in a temporary folder, answers scripted by
// the test, every request recorded.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../test_support.h"

namespace test_support {

namespace fs = std::filesystem;
using Json = nlohmann::json;



inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::string from_hex(const std::string& hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

// A loopback port on which nothing listens (bound, read, released).
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct LoopbackServer {
  TempDir dir;
  pid_t pid = -1;
  int port = 0;

  // False when the server did not come up; the reason is in `problem`.
  bool start(std::string& problem) {
    pid = ::fork();
    if (pid == 0) {
      std::string folder = dir.path.string();
      ::execl(PYTHON_PROGRAM, PYTHON_PROGRAM, HTTPS_SERVER_SCRIPT, "--dir", folder.c_str(), "--openssl",
              OPENSSL_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) {
      problem = "fork failed";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(dir.path / "port")) {
        port = std::stoi(read_text(dir.path / "port"));
        return true;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        problem = "the test server exited before it listened";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    problem = "the test server did not start within 30 s";
    return false;
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  ~LoopbackServer() { stop(); }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
  std::string url(const std::string& path) const { return origin() + path; }
  std::string ca_file() const { return (dir.path / "ca.pem").string(); }

  // Replaced whole (written aside, then renamed) so the server never reads half a script.
  void script(const Json& routes, const Json& fallback = Json::object()) const {
    fs::path aside = dir.path / "script.json.tmp";
    std::ofstream(aside) << Json{{"routes", routes}, {"default", fallback}}.dump();
    fs::rename(aside, dir.path / "script.json");
  }

  std::vector<Json> requests() const {
    std::vector<Json> list;
    std::ifstream in(dir.path / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) list.push_back(Json::parse(line));
    return list;
  }

  void forget_requests() const {
    std::error_code ignored;
    fs::remove(dir.path / "requests.jsonl", ignored);
  }
};

}  // namespace test_support

#include <gtest/gtest.h>

#include <memory>

#include "build_config.h"

namespace test_support {

// One server per test process; every test starts with an empty request log,
// no script, the server as origin, its CA trusted and no proxy.
class LoopbackTest : public ::testing::Test {
 protected:
  static inline LoopbackServer* server = nullptr;
  static inline std::string start_problem;
  std::vector<std::unique_ptr<EnvOverride>> environment;

  static void SetUpTestSuite() {
    server = new LoopbackServer;
    if (!server->start(start_problem)) {
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    if (!vantorel::config::test_build) GTEST_SKIP() << "needs the test build (VANTOREL_TEST_BUILD=ON)";
    ASSERT_NE(server, nullptr) << start_problem;
    server->forget_requests();
    server->script(Json::object());
    set_env("VANTOREL_TEST_SERVER_ORIGIN", server->origin());
    set_env("VANTOREL_TEST_CA_FILE", server->ca_file());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      set_env(name, std::nullopt);
  }

  // Undone last first, so a variable set twice gets its first value back.
  void TearDown() override {
    while (!environment.empty()) environment.pop_back();
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    environment.push_back(std::make_unique<EnvOverride>(name, std::move(value)));
  }
};

}  // namespace test_support
