// The plain C++ program beside which the library's resident memory is measured: the same
// standard library, streams and strings, nothing of the library. Prints "VmRSS VmHWM" of its own
// status in KiB.
#include <fstream>
#include <iostream>
#include <string>

int main() {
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
    return rss > 0 && hwm > 0 ? 0 : 1;
}
