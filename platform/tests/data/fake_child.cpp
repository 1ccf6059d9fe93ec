// A child for the process tests: runs its arguments as steps, in order.
//   read            read standard input to its end (kept for "echo")
//   echo            write what "read" got to standard output
//   cat             copy standard input to standard output as it arrives, to its end
//   out:TEXT        write TEXT to standard output      err:TEXT  the same to standard error
//   outbytes:N      write N bytes 'x' to standard output   errbytes:N  the same to standard error
//   sleep:MS        sleep MS milliseconds
//   env:NAME        write the value of NAME (or "<unset>") and a line feed to standard output
//   cwd             write the working directory and a line feed to standard output
//   helper:MS       start a helper process that sleeps MS milliseconds, keeping our streams open;
//                   its pid is written to standard error as "helper PID\n"
//   escape:MS       start a process in a session of its own that sleeps MS milliseconds, its
//                   streams on the null device, through a parent that ends at once; its pid is
//                   written to standard error as "escaped PID\n"
//   pid             write "pid PID\n" (its own pid) to standard output
//   exit:N          end with exit code N (default at the end: 0)
//   signal:N        raise signal N
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::_Exit(90);
    done += static_cast<std::size_t>(n);
  }
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string input;
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    auto colon = step.find(':');
    std::string name = step.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    if (name == "read") {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(0, buf, sizeof buf)) > 0) input.append(buf, static_cast<std::size_t>(n));
    } else if (name == "cat") {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(0, buf, sizeof buf)) > 0) write_all(1, std::string(buf, static_cast<std::size_t>(n)));
    } else if (name == "echo") {
      write_all(1, input);
    } else if (name == "out") {
      write_all(1, value);
    } else if (name == "err") {
      write_all(2, value);
    } else if (name == "outbytes") {
      write_all(1, std::string(std::strtoul(value.c_str(), nullptr, 10), 'x'));
    } else if (name == "errbytes") {
      write_all(2, std::string(std::strtoul(value.c_str(), nullptr, 10), 'x'));
    } else if (name == "sleep") {
      sleep_ms(std::strtol(value.c_str(), nullptr, 10));
    } else if (name == "env") {
      const char* v = std::getenv(value.c_str());
      write_all(1, std::string(v ? v : "<unset>") + "\n");
    } else if (name == "cwd") {
      char buf[4096];
      write_all(1, std::string(::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
    } else if (name == "helper") {
      pid_t pid = ::fork();
      if (pid == 0) {
        sleep_ms(std::strtol(value.c_str(), nullptr, 10));
        std::_Exit(0);
      }
      write_all(2, "helper " + std::to_string(pid) + "\n");
    } else if (name == "pid") {
      write_all(1, "pid " + std::to_string(::getpid()) + "\n");
    } else if (name == "escape") {
      int report[2];
      if (::pipe(report) != 0) return 98;
      pid_t middle = ::fork();
      if (middle == 0) {
        ::setsid();
        pid_t far = ::fork();
        if (far == 0) {
          int null = ::open("/dev/null", O_RDWR);
          for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
          ::close(report[0]);
          ::close(report[1]);
          sleep_ms(std::strtol(value.c_str(), nullptr, 10));
          std::_Exit(0);
        }
        (void)!::write(report[1], &far, sizeof far);
        std::_Exit(0);
      }
      ::close(report[1]);
      pid_t far = 0;
      if (::read(report[0], &far, sizeof far) != sizeof far) return 97;
      ::close(report[0]);
      int status = 0;
      ::waitpid(middle, &status, 0);
      write_all(2, "escaped " + std::to_string(far) + "\n");
    } else if (name == "exit") {
      return std::atoi(value.c_str());
    } else if (name == "signal") {
      ::raise(std::atoi(value.c_str()));
    } else {
      write_all(2, "unknown step " + step + "\n");
      return 99;
    }
  }
  return 0;
}
