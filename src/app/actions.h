// The command-line actions that run instead of the service: each prints what
// it is for and gives the process's exit status. They run on the main thread
// before anything of the service exists.
#pragma once

namespace korvane::app {

class Service;

// When the service's command line asks for --version, --check-config or
// --hash-password, runs that action and ends the process with its status;
// nothing else is written (no version line, no start). Otherwise returns:
// a start, --help and a malformed command line go on through set-up.
void RunCommandLineAction(Service& service);

// --hash-password: reads the password from standard input and prints its
// bcrypt hash on standard output. Returns 0, or 1 after a line on standard
// error that says why no hash was printed: an empty password, one of more
// than 72 bytes or one with a NUL byte (bcrypt would check only part of it).
int PrintPasswordHash();

}  // namespace korvane::app
