// Mail through the system's mail program: PROGRAM -s SUBJECT ADDRESS, the body on its standard input.
//
// The program is the installation's setting: the environment variable ZAF_MAIL_PROGRAM, else
// "/usr/bin/mail". It runs as a child process with an argument vector, never through a shell, and the
// body never appears on a command line (it may hold a password). An address that could be taken for an
// option or that holds blanks or control characters is not sent to at all.
//
// Threads: any thread may call; calls share nothing. Nothing is thrown: the result tells whether the mail
// program took the mail (ran and ended with status 0). No child outlives a call.
#pragma once

class Mailer {
  public:
    // How long the mail program may stay silent before it is given up.
    static constexpr int kTimeoutSeconds = 120;

    // The mail program's path.
    static const char* program();

    // True when the mail program accepted the mail.
    static bool send(const char* address, const char* subject, const char* body);

    // An address the mail program can take as its last argument.
    static bool isUsableAddress(const char* address);
};
