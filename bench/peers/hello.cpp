// The start-up benchmarks' peer: a C++ program that prints one line through iostream and ends,
// what any process on this machine costs to start (bench/demo_run_bench.cpp).
#include <iostream>

int main() {
    std::cout << "hello\n";
    return 0;
}
