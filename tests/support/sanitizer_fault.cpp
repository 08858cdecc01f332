// A program with a deliberate fault for the sanitizers to report, built in the sanitizer tree
// only: the fixture's own test runs it as a receiver's handler to see that the report of a child
// process lands below the test's node root and fails the test.
//
//   quelha-sanitizer-fault heap-overread   reads one byte past a heap buffer (AddressSanitizer)
//   quelha-sanitizer-fault int-overflow    adds past the largest int (UndefinedBehaviorSanitizer)
//
// Exit status 2 for another argument; 0 when the fault went unreported.
#include <climits>
#include <cstring>

namespace {

// Kept out of the optimizer's sight, so that each fault is made as written: the buffer's size
// is unknown where it is read, so that only AddressSanitizer sees the read past its end.
volatile int gOne = 1;
char* volatile gBuffer = nullptr;

int HeapOverread() {
    const int size = 8;
    gBuffer = new char[size];
    std::memset(gBuffer, 'x', size);
    char* buffer = gBuffer;
    volatile char read = buffer[size - 1 + gOne];
    delete[] gBuffer;
    return read == 'y' ? 3 : 0;
}

int IntOverflow() {
    volatile int largest = INT_MAX;
    volatile int sum = largest + gOne;
    return sum == 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "heap-overread") == 0) {
        return HeapOverread();
    }
    if (std::strcmp(argv[1], "int-overflow") == 0) {
        return IntOverflow();
    }
    return 2;
}
