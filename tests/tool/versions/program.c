/* A small program whose fix is one constant (LIMIT), which the compiler
   puts at as many places as it inlines check(): three at -O1 and -O2, one
   at -Os, dozens once loops are unrolled. EXTRA inserts code before the
   rest, which moves it and its addresses. */
#include <stdio.h>
#include <stdlib.h>

static int total;

static inline int check(int n, const char* what) {
    int s = 0;
    for (int i = 0; i < n; i++) s += printf("%s %d %d\n", what, i, LIMIT);
    total += s;
    return s;
}

#ifdef EXTRA
__attribute__((noinline)) int extra(int i) {
    static const char* names[] = {"alpha", "beta", "gamma", "delta"};
    return (int)names[i & 3][0] * i + 7;
}
#endif

__attribute__((noinline)) int first(int n) { return check(n, "first") ^ 0x55; }
__attribute__((noinline)) int second(int n) { return check(n + 1, "second") - n; }
__attribute__((noinline)) int third(int n) { return check(n * 2, "third") + n * n; }

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 1;
#ifdef EXTRA
    printf("%d\n", extra(n));
#endif
    printf("%d %d %d %d\n", first(n), second(n), third(n), total);
    return 0;
}
