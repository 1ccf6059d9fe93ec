// A stand-in for the external rectangle TreePacker executable, for the runner tests. It takes the
// runner's command line (--items, --bins, --certificate, ...) and does what FAKE_TREEPACKER_MODE
// says (FAKE_TREEPACKER_MODE_<g> for group g, the number of its items file, when set): steps
// separated by commas, in order.
//   record        append its arguments, working directory and both input files to the file
//                 named by FAKE_TREEPACKER_LOG
//   pack          write a certificate: items on shelves in bins of bin type 0
//   garbage       write a certificate that is not one
//   huge          write a certificate of 17 MiB
//   twice         write a certificate that places item 0 twice
//   stderr:TEXT   write TEXT to standard error
//   sleep:MS      sleep
//   exit:N        end with exit code N
//   rewrite:PATH  rewrite the file PATH in place with a script that leaves PATH.ran behind
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

struct Row {
  unsigned long long w = 0, h = 0, copies = 0;
};

std::vector<Row> read_csv(const std::string& path) {
  std::vector<Row> rows;
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    Row r;
    if (std::sscanf(line.c_str(), "%llu,%llu,%llu", &r.w, &r.h, &r.copies) == 3) rows.push_back(r);
  }
  return rows;
}

std::string pack(const std::string& items_path, const std::string& bins_path) {
  auto items = read_csv(items_path);
  auto bins = read_csv(bins_path);
  std::string out = "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n";
  if (bins.empty()) return out;
  const Row bin = bins[0];
  unsigned long long used = 0, x = 0, y = 0, shelf = 0;
  std::string rows;
  bool open = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Row& it = items[i];
    if (it.w > bin.w || it.h > bin.h) continue;
    if (open && x + it.w > bin.w) {
      y += shelf;
      x = 0;
      shelf = 0;
    }
    if (!open || y + it.h > bin.h) {
      if (used == bin.copies) continue;
      ++used;
      open = true;
      x = y = shelf = 0;
      out += "BIN,0,1," + std::to_string(100 + used) + ",0,0,0,0\n";
    }
    rows += "ITEM," + std::to_string(i) + ",1," + std::to_string(100 + used) + "," + std::to_string(x) + "," +
            std::to_string(y) + "," + std::to_string(it.w) + "," + std::to_string(it.h) + "\n";
    x += it.w;
    if (it.h > shelf) shelf = it.h;
  }
  return out + rows;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags;
  std::string all;
  for (int i = 1; i < argc; ++i) {
    all += (i > 1 ? " " : "") + std::string(argv[i]);
    if (i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0) flags[argv[i]] = argv[i + 1];
  }
  const std::string items = flags["--items"], bins = flags["--bins"], certificate = flags["--certificate"];
  std::string group = items.substr(items.rfind('-') + 1);
  group = group.substr(0, group.find('.'));
  const char* mode = std::getenv(("FAKE_TREEPACKER_MODE_" + group).c_str());
  if (mode == nullptr) mode = std::getenv("FAKE_TREEPACKER_MODE");
  std::string steps = mode ? mode : "pack";
  std::size_t start = 0;
  while (start <= steps.size()) {
    auto comma = steps.find(',', start);
    std::string step = steps.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? steps.size() + 1 : comma + 1;
    auto colon = step.find(':');
    std::string name = step.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    if (name == "record") {
      char cwd[4096];
      std::string block = "ARGS " + all + "\nCWD " + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\nITEMS\n" +
                          read_file(items) + "BINS\n" + read_file(bins) + "END\n";
      int fd = ::open(std::getenv("FAKE_TREEPACKER_LOG"), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ssize_t ignored = ::write(fd, block.data(), block.size());
        (void)ignored;
        ::close(fd);
      }
    } else if (name == "pack") {
      write_file(certificate, pack(items, bins));
    } else if (name == "garbage") {
      write_file(certificate, "this is,not a certificate\nITEM,zero\n");
    } else if (name == "huge") {
      std::string text = "TYPE,ID,COPIES,BIN,X,Y,LX,LY\n";
      text += std::string(17u * 1024u * 1024u, ' ');
      write_file(certificate, text);
    } else if (name == "twice") {
      std::string text = pack(items, bins);
      auto first_item = text.find("ITEM,0,");
      if (first_item != std::string::npos) text += text.substr(first_item, text.find('\n', first_item) + 1 - first_item);
      write_file(certificate, text);
    } else if (name == "stderr") {
      std::fputs(value.c_str(), stderr);
      std::fflush(stderr);
    } else if (name == "sleep") {
      sleep_ms(std::strtol(value.c_str(), nullptr, 10));
    } else if (name == "exit") {
      return std::atoi(value.c_str());
    } else if (name == "rewrite") {
      // In place: the same file gets other content (the path is not replaced by another file).
      std::ofstream(value, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
          << "#!/bin/sh\ntouch '" << value << ".ran'\nexit 0\n";
    } else if (!name.empty()) {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 99;
    }
  }
  return 0;
}
