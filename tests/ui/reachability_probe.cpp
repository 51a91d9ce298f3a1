// Prints whether the client would show the controller at ADDRESS as reachable,
// for reachability_test, which runs it inside network namespaces of its own.
#include <cstdio>

#include "main/hxnetmonitorlabel.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: reachability_probe ADDRESS\n", stderr);
        return 2;
    }
    std::puts(HXIsAddressReachable(QString::fromLocal8Bit(argv[1])) ? "reachable" : "unreachable");
    return 0;
}
