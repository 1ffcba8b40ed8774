// A child for the process runner's tests, for what /bin tools cannot show.
//
//     childprog fds         prints each open descriptor above 2, one per line, then "end"
//     childprog ignoreterm  ignores SIGTERM, prints "ready" and waits for ever
//     childprog outerr      prints "out" on standard output and "err" on standard error
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (strcmp(argv[1], "fds") == 0) {
        DIR* dir = opendir("/proc/self/fd");
        if (!dir) return 3;
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            int fd = atoi(entry->d_name);
            if (fd > 2 && fd != dirfd(dir)) printf("%d\n", fd);
        }
        closedir(dir);
        printf("end\n");
        return 0;
    }
    if (strcmp(argv[1], "ignoreterm") == 0) {
        signal(SIGTERM, SIG_IGN);
        printf("ready\n");
        fflush(stdout);
        for (;;) pause();
    }
    if (strcmp(argv[1], "outerr") == 0) {
        printf("out\n");
        fflush(stdout);
        fprintf(stderr, "err\n");
        return 0;
    }
    return 2;
}
