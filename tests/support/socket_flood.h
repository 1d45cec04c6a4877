// Another process of the member's that opens many connections to a Unix socket, sends
// `greeting` on each, and holds them all open until the flood ends: what any program of
// the session can do to a socket of ours.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace vesk::test {

class SocketFlood {
 public:
  // Returns once every connection was made (or failed); `made()` says how many were.
  SocketFlood(const std::filesystem::path& socket, const std::string& greeting, int count) {
    int done[2];
    if (::pipe(done) != 0 || ::pipe(hold_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(done[0]);
      ::close(hold_[1]);
      // Its own limit, whatever the test set for itself.
      rlimit limit{};
      if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
      int made = 0;
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) continue;
        (void)!::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        ++made;
      }
      (void)!::write(done[1], &made, sizeof made);
      char c;
      (void)!::read(hold_[0], &c, 1);
      ::_exit(0);
    }
    ::close(done[1]);
    ::close(hold_[0]);
    if (pid_ > 0 && ::read(done[0], &made_, sizeof made_) != static_cast<ssize_t>(sizeof made_)) made_ = -1;
    ::close(done[0]);
  }

  // Closes every connection and waits for the process.
  ~SocketFlood() {
    ::close(hold_[1]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  SocketFlood(const SocketFlood&) = delete;
  SocketFlood& operator=(const SocketFlood&) = delete;

  int made() const { return made_; }

 private:
  int hold_[2] = {-1, -1};
  pid_t pid_ = -1;
  int made_ = -1;
};

}  // namespace vesk::test
