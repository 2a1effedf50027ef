#include <cstdio>

int main()
{
    std::fputs("usage: varnel-netfilter replay FILE\n", stderr);
    return 2;
}
