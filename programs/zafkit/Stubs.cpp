/*
 * Five of the entry points main dispatches to by name; each ignores its arguments and returns 1 as
 * exit status.
 */
#include "Kit.h"
namespace zafkit {
int readcdMain(const std::vector<std::string>&) {
    return 1;
}
int growisofsMain(const std::vector<std::string>&, bool) {
    return 1;
}
int dvdFormatMain(const std::vector<std::string>&, bool) {
    return 1;
}
int mediainfoMain(const std::vector<std::string>&) {
    return 1;
}
int cdrdaoMain(const std::vector<std::string>&, bool) {
    return 1;
}
}  // namespace zafkit
