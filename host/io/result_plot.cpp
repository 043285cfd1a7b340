// writePlot: the result table drawn by gnuplot, one panel per output.
//
// gnuplot runs without a shell, in the directory of the image, on a script
// and a data file of our own making with fixed names; no path of the user
// reaches the script, and the only user text in it (the title) is a
// single-quoted string, inside which gnuplot substitutes nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/errors.h"
#include "host/io/result_formats.h"
#include "host/io/results.h"
#include "host/io/scratch_file.h"
#include "host/io/text.h"

extern char** environ;

namespace rigsim {

namespace {

constexpr int kPanelHeight = 170;  // pixels per output panel
constexpr int kTitleHeight = 60;
constexpr int kImageWidth = 1000;
// A PNG starts with its signature and ends with the IEND chunk; gnuplot
// does not always fail when it cannot finish the image.
constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G',
                                           '\r', '\n', 0x1a, '\n'};
constexpr unsigned char kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D',
                                     0xae, 0x42, 0x60, 0x82};

// A gnuplot single-quoted string: a quote is doubled, and a line break,
// which would end the command, becomes a blank.
std::string gnuplotString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "''";
    } else {
      quoted += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return quoted + "'";
}

// Tab-separated, so that headings with blanks stay one column heading.
void writeData(const std::string& path, const ResultTable& table) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(path.c_str(), "w"), std::fclose);
  if (!file) throw OutputError(std::strerror(errno));
  std::fputs("time [s]", file.get());
  for (const auto& column : table.columns) {
    std::fprintf(file.get(), "\t%s",
                 columnHeading(column.name, column.unit).c_str());
  }
  std::fputc('\n', file.get());
  for (std::size_t i = 0; i < table.time.size(); ++i) {
    std::fprintf(file.get(), "%.17g", table.time[i]);
    for (const double value : table.rows[i]) {
      std::fprintf(file.get(), "\t%.17g", value);
    }
    std::fputc('\n', file.get());
  }
  if (std::ferror(file.get()) || std::fclose(file.release()) != 0) {
    throw OutputError(std::string("cannot write plot data: ") +
                      std::strerror(errno));
  }
}

std::string plotScript(const std::string& image, const std::string& data,
                       const ResultTable& table, const std::string& title) {
  const auto panels = table.columns.size();
  const auto size = std::to_string(kImageWidth) + "," +
                    std::to_string(kTitleHeight + kPanelHeight * panels);
  return "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
         "  set terminal pngcairo noenhanced size " + size + " font ',9'\n"
         "} else {\n"
         "  set terminal png noenhanced size " + size + "\n"
         "}\n"
         "set output '" + image + "'\n"
         "set datafile separator tab\n"
         "set lmargin 12\n"
         "set rmargin 4\n"
         "set grid\n"
         "set key top left opaque\n"
         "set format y '%g'\n"
         "set multiplot layout " + std::to_string(panels) + ",1 title " +
         gnuplotString(title) + "\n"
         "do for [c=2:" + std::to_string(panels + 1) + "] {\n"
         "  if (c == " + std::to_string(panels + 1) + ") { set xlabel 'time [s]' }\n"
         "  plot '" + data + "' using 1:c with lines lw 1.5 title columnheader(c)\n"
         "}\n"
         "unset multiplot\n";
}

void writeScript(const std::string& path, const std::string& script) {
  std::ofstream out(path);
  out << script;
  out.close();
  if (!out) throw OutputError("cannot write the gnuplot script");
}

// Runs gnuplot on the script in `directory` and returns what it said on
// stderr; throws OutputError when it cannot be started or fails.
std::string runGnuplot(const std::string& directory, const std::string& script) {
  int messages[2];
  if (pipe2(messages, O_CLOEXEC) != 0) throw OutputError(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messages[1], 2);
  const char* argv[] = {"gnuplot", "--default-settings", script.c_str(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "gnuplot", &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(messages[1]);
  if (spawned != 0) {
    close(messages[0]);
    throw OutputError("cannot run gnuplot (is gnuplot-nox installed?): " +
                      std::string(std::strerror(spawned)));
  }
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = read(messages[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  close(messages[0]);
  said = std::string(text::trim(said));
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw OutputError("gnuplot failed: " + said);
  }
  return said;
}

bool isCompletePng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[sizeof kPngSignature] = {};
  unsigned char tail[sizeof kPngEnd] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  in.seekg(-static_cast<std::streamoff>(sizeof tail), std::ios::end);
  in.read(reinterpret_cast<char*>(tail), sizeof tail);
  return in && std::memcmp(head, kPngSignature, sizeof head) == 0 &&
         std::memcmp(tail, kPngEnd, sizeof tail) == 0;
}

}  // namespace

void writePlot(const std::string& pngPath, const ResultTable& table,
               const std::string& title) {
  checkShape(table);
  if (table.time.empty() || table.columns.empty()) {
    throw OutputError("cannot plot '" + pngPath + "': there are no results");
  }
  const auto directory = directoryOf(pngPath);
  replaceFile(pngPath, [&](const std::string& image) {
    ScratchFile data(directory, ".dat");
    ScratchFile script(directory, ".gp");
    writeData(data.path(), table);
    const auto imageName = std::filesystem::path(image).filename().string();
    writeScript(script.path(), plotScript(imageName, data.name(), table, title));
    const auto said = runGnuplot(directory, script.name());
    if (!isCompletePng(image)) {
      throw OutputError("gnuplot made no complete PNG: " + said);
    }
  });
}

}  // namespace rigsim
