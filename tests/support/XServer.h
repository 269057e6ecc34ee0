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

struct TXServerOptions {
  int MaxClients = 0;  // its limit of clients (64 at least); the server's own when 0
  std::string Auth;    // the file of the credentials it lets in; none asked for when empty
  // It ends once its last client has gone (a client that dies leaves no
  // server behind).
  bool UntilLastClient = false;
  // The file its audit trail goes to, a line for each client it refused
  // ("client 1 rejected from local host"); none kept when empty.
  std::string AuditLog;
};

inline TXServer StartXServer(const TXServerOptions& options = {}) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp"};
  if (options.MaxClients > 0) args.insert(args.end(), {"-maxclients", std::to_string(options.MaxClients)});
  if (!options.Auth.empty()) args.insert(args.end(), {"-auth", options.Auth});
  // Without -noreset the server resets when its last client leaves and drops
  // the connections still being set up: a client that came and went beside
  // the player could cut the player's off.
  args.push_back(options.UntilLastClient ? "-terminate" : "-noreset");
  if (!options.AuditLog.empty()) args.insert(args.end(), {"-audit", "2"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const std::string log = options.AuditLog.empty() ? "/dev/null" : options.AuditLog;
    if (FILE* out = freopen(log.c_str(), "w", stderr)) (void)out;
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
