/*
 * Prepares directories in which a reload finds its drives and tools. The kit program is run once
 * to set up the demo drives, and is then linked under the names of several burning tools beside
 * the project's own programs. The devices text from createKitDrives() goes into kitReloadConfig(),
 * which must get the same binDir as linkReloadTools(), since its lines name the links made there.
 */
#include "KitSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "paths.h"

namespace zaftest {

namespace {

void linkOnce(const std::string& target, const std::string& link) {
    std::error_code error;
    // symlink_status looks at the link itself and does not follow it, so a link whose target is
    // gone also counts as present and is kept.
    if (std::filesystem::symlink_status(link, error).type() != std::filesystem::file_type::not_found) return;
    std::filesystem::create_symlink(target, link, error);
    if (error) throw std::runtime_error("cannot link " + link + " to " + target + ": " + error.message());
}

// Runs the kit's control command with ZAFKIT_STATE set for it only. The child's argument and
// environment vectors are built before fork, so the child only calls async-signal-safe code.
void runKit(const std::string& stateDir, const std::vector<std::string>& words) {
    std::string program = binary("zafkit");
    std::vector<std::string> args = {program};
    args.insert(args.end(), words.begin(), words.end());
    // An inherited ZAFKIT_STATE is left out below. With two entries of one name it would be up to
    // the reader which one counts.
    std::vector<std::string> environment = {"ZAFKIT_STATE=" + stateDir};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ZAFKIT_STATE=", 0) != 0) environment.push_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Only the standard output is silenced; what the kit writes to standard error still shows in
    // the test's output.
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        if (quiet >= 0) dup2(quiet, 1);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (quiet >= 0) close(quiet);
    if (pid < 0) throw std::runtime_error("fork failed");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // The message shows the raw wait status, which holds the exit code times 256: exit code 1
    // reads 256, and a program that could not be executed, 127, reads 32512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zafkit " + words.front() + " failed (wait status " +
                                 std::to_string(status) + ")");
}

}  // namespace

std::string imageToolPath() {
    const char* chosen = getenv("ZAF_TEST_IMAGE_TOOL");
    // A variable that is set but empty counts as not set.
    return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/bin/genisoimage";
}

bool imageToolIsXorrisofs() {
    // Decided by the text of the path alone; the program is not run or its links followed.
    return imageToolPath().find("xorrisofs") != std::string::npos;
}

std::string createKitDrives(const std::string& stateDir) {
    std::filesystem::create_directories(stateDir);
    runKit(stateDir, {"demo-setup"});
    // Each drive is named by its raw device file, which cdrecord takes for dev= and mkisofs can read a
    // previous session from.
    std::string devices;
    // For the state directory /s the text begins "(/s/dev/sr0 /s/dev/sr0) (/s/dev/sr1
    // /s/dev/sr1)", with one blank between the drives and none in front.
    for (const char* drive : {"sr0", "sr1", "sr2"}) {
        std::string raw = stateDir + "/dev/" + drive;
        devices += std::string(devices.empty() ? "" : " ") + "(" + raw + " " + raw + ")";
    }
    return devices;
}

void linkReloadTools(const std::string& toolsDir, const std::string& binDir) {
    std::filesystem::create_directories(toolsDir);
    std::filesystem::create_directories(binDir);
    std::string kit = binary("zafkit");
    // These three have their plain names in toolsDir and only the "-dummy" ones in binDir, whereas
    // the DVD tools below have both in binDir.
    for (const char* tool : {"cdrecord", "readcd", "cdrdao"}) {
        linkOnce(kit, toolsDir + "/" + tool);
        linkOnce(kit, binDir + "/" + tool + "-dummy");
    }
    linkOnce(imageToolPath(), toolsDir + "/mkisofs");
    for (const char* tool : {"growisofs", "dvd+rw-format", "dvd+rw-mediainfo"}) {
        linkOnce(kit, binDir + "/" + tool);
        linkOnce(kit, binDir + "/" + tool + "-dummy");
    }
    linkOnce(binary("VOVedovov"), binDir + "/VOVedovov");
    linkOnce(binary("VOVedovov"), binDir + "/VOVedovov-dummy");
    linkOnce(binary("ZAZizedOrez"), binDir + "/ZAZizedOrez");
    linkOnce(binary("setScheduler"), binDir + "/setScheduler");
}

std::string mimeTypesText() {
    return "# MIME types of the files the web server hands out\n"
           "application/java-archive\t\t\tjar\n"
           "application/octet-stream\t\t\tbin iso\n"
           "application/pdf\t\t\t\t\tpdf\n"
           "application/x-java-jnlp-file\t\t\tjnlp\n"
           "image/gif\t\t\t\t\tgif\n"
           "image/jpeg\t\t\t\t\tjpeg jpg jpe\n"
           "image/png\t\t\t\t\tpng\n"
           "text/css\t\t\t\t\tcss\n"
           "text/html\t\t\t\t\thtml htm shtml\n"
           "text/plain\t\t\t\t\tasc txt text properties\n";
}

std::vector<std::string> kitReloadConfig(const std::string& devices, const std::string& binDir) {
    return {"simulation=off", "devices=" + devices, "setSchedulerPath=" + binDir + "/setScheduler",
            "verifyPath=" + binDir + "/VOVedovov", "rootGatePath=" + binDir + "/ZAZizedOrez"};
}

}  // namespace zaftest
