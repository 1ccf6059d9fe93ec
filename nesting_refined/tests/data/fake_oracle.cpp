// A residual oracle for the tests. Its behaviour file is its script argument (or the file named by
// FAKE_ORACLE_BEHAVIOUR when it has none): the first line names what to do, the rest is the
// answer it writes. Before anything else it records its arguments in "<behaviour>.args" (one per
// line), and after reading its input the request in "<behaviour>.request".
//   answer       read the request, write the answer, exit 0
//   exit:N       read the request, write "oracle broke down\n" to standard error, exit N
//   sleep:MS     read the request, sleep, then answer
//   noread:MS    sleep without reading anything, then exit 0
//   big:N        read the request, write a valid answer padded to N bytes
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

std::string read_request(const std::string& behaviour) {
  std::string input;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0) input.append(buf, static_cast<std::size_t>(n));
  std::ofstream(behaviour + ".request", std::ios::binary) << input;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  std::string behaviour;
  if (argc == 3) behaviour = argv[1];
  else if (const char* b = std::getenv("FAKE_ORACLE_BEHAVIOUR")) behaviour = b;
  else return 97;
  {
    std::ofstream args(behaviour + ".args");
    for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
  }
  std::ifstream in(behaviour, std::ios::binary);
  std::string mode;
  std::getline(in, mode);
  std::stringstream rest;
  rest << in.rdbuf();
  const std::string answer = rest.str();
  const auto colon = mode.find(':');
  const std::string name = mode.substr(0, colon);
  const long value = colon == std::string::npos ? 0 : std::strtol(mode.c_str() + colon + 1, nullptr, 10);

  if (name == "noread") {
    sleep_ms(value);
    return 0;
  }
  read_request(behaviour);
  if (name == "answer") {
    write_all(1, answer);
    return 0;
  }
  if (name == "exit") {
    write_all(2, "oracle broke down\n");
    return static_cast<int>(value);
  }
  if (name == "sleep") {
    sleep_ms(value);
    write_all(1, answer);
    return 0;
  }
  if (name == "big") {
    std::string head = "{\"candidates\":[],\"padding\":\"";
    std::string tail = "\"}\n";
    write_all(1, head + std::string(static_cast<std::size_t>(value) - head.size() - tail.size(), 'p') + tail);
    return 0;
  }
  return 98;
}
