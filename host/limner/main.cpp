// limner: the host application stand-in.
#include <cstdio>
int main() { return 0; }
