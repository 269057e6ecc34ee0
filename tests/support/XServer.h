// An X server of the test's own (Xvfb), on the display it picks.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// Pid is -1 when none could start.
struct TXServer {
  pid_t Pid = -1;
  std::string Display;
};

// maxClients: its limit of clients (64 at least), the server's own when 0;
// auth: the file of the credentials it lets in (none asked for when empty);
// untilLastClient: it ends once its last client has gone (a client that
// dies leaves no server behind).
inline TXServer StartXServer(int maxClients = 0, const std::string& auth = {}, bool untilLastClient = false) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp"};
  if (maxClients > 0) args.insert(args.end(), {"-maxclients", std::to_string(maxClients)});
  if (!auth.empty()) args.insert(args.end(), {"-auth", auth});
  if (untilLastClient) args.push_back("-terminate");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (FILE* out = freopen("/dev/null", "w", stderr)) (void)out;
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(ready[1]);
  // The server writes its display number once it takes connections.
  std::string number;
  char c = 0;
  while (child > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (child <= 0 || number.empty()) {
    if (child > 0) waitpid(child, nullptr, 0);
    return {};
  }
  return {child, ":" + number};
}
