// The calling side of the root gate ZAZizedOrez: the privileged program that checks PAM logins, hands a
// writer's raw device to the server's user and rescans the SCSI bus.
//
// Each call starts the program named by gatePath (the active rootGatePath) as a child process and waits
// for it to end; nothing of the child outlives a call. Any thread may call; the calls share no state.
// Failures throw heap Exception*s (catch with ExceptionGuard); a failure leaves nothing running.
#pragma once

class Process;

class RootGate {
  public:
    // The longest account name or password the program accepts.
    static constexpr int kMaxLineLength = 256;
    // How long the PAM check may stay silent before it counts as failed.
    static constexpr int kLineTimeoutSeconds = 30;

    // "-pam": writes name and password, one line each, to the program's standard input and reads its
    // output, logging each line at level 3. Returns when the program ended with status 0 after a line
    // containing "authenticated"; otherwise (also for a name or password the program could not take: too
    // long, or holding a line end; or 30 seconds without output) throws "Could not authenticate with PAM".
    // The password is never logged, and the copy made for the pipe is wiped. The program refuses root and
    // system accounts, and runs the checks of one caller one at a time, each after a pause of up to 8 s
    // for the failures before it, so a call may wait that long behind others of the server.
    static void authenticate(const char* gatePath, const char* name, const char* password);

    // "-prepareDevice" "dev=" + device "uid=" + uid, run to its end; its output goes to the log at level 5.
    // Returns the program's result, which callers do not judge: they test the device's access themselves.
    static int prepareDevice(const char* gatePath, const char* device, int uid);

    // "-scsi", run to its end; output to the log at level 5. Returns the program's result.
    static int rescanScsi(const char* gatePath);

  private:
    static int runToEnd(Process& process);
};
