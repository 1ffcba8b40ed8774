// zafkit: the virtual writer kit. It answers to the name it is started under: cdrecord, readcd, growisofs,
// dvd+rw-format, dvd+rw-mediainfo and cdrdao (and their "-dummy" names, which write nothing); under any other
// name it is the control command.
#include <cstdio>
#include <string>
#include <vector>

#include "Kit.h"

int main(int argc, char** argv) {
    std::string name = argc > 0 ? argv[0] : "zafkit";
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    bool dummy = false;
    const std::string suffix = "-dummy";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        dummy = true;
        name.resize(name.size() - suffix.size());
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    using namespace zafkit;
    if (name == "cdrecord" || name == "wodim") return cdrecordMain(args, dummy);
    if (name == "readcd" || name == "readom") return readcdMain(args);
    if (name == "growisofs") return growisofsMain(args, dummy);
    if (name == "dvd+rw-format") return dvdFormatMain(args, dummy);
    if (name == "dvd+rw-mediainfo") return mediainfoMain(args);
    if (name == "cdrdao") return cdrdaoMain(args, dummy);
    return controlMain(args);
}
