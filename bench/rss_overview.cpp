// A process that loads the shared library and builds the overview once, under the node root its
// environment names (QUELHA_ROOT), then prints "VmRSS VmHWM" of its own status in KiB; the exit
// status is 1 when the build failed; "--loaded" prints them before the build instead (the library
// loaded, nothing called). The bench runs it beside bench/rss_plain.cpp.
#include <fstream>
#include <iostream>
#include <string>

#include <quelha/ha_load_overview.h>

int main(int argc, char** argv) {
    HAOverviewDocument document;
    const bool loadedOnly = argc > 1 && std::string(argv[1]) == "--loaded";
    const bool built = loadedOnly || HALoadOverview(document);
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = -1;
    long hwm = -1;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            rss = std::stol(line.substr(6));
        } else if (line.compare(0, 6, "VmHWM:") == 0) {
            hwm = std::stol(line.substr(6));
        }
    }
    std::cout << rss << " " << hwm << std::endl;
    return built && rss > 0 && hwm > 0 ? 0 : 1;
}
