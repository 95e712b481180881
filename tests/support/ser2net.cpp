#include "tests/support/ser2net.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/tcp_listener.h"

namespace test_support {

bool ser2net_server::installed() {
  return access("/usr/sbin/ser2net", X_OK) == 0 || system("command -v ser2net >/dev/null") == 0;
}

ser2net_server::ser2net_server(const std::string& device, const std::string& settings)
    : port_(free_port()) {
  std::string accepter = "  accepter: telnet(rfc2217),tcp,127.0.0.1," + port_;
  std::string connector = "  connector: serialdev," + device + "," + settings + ",local";
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const char* args[] = {
        "ser2net",         "-d",   "-u", "-Y", "connection: &c", "-Y", accepter.c_str(), "-Y",
        connector.c_str(), nullptr};
    execv("/usr/sbin/ser2net", const_cast<char* const*>(args));
    execvp("ser2net", const_cast<char* const*>(args));
    _exit(127);
  }
}

ser2net_server::~ser2net_server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace test_support
