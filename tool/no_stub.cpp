// An empty built-in stub, for programs (the tests) that give --stub.
#include "tool/stub.h"

const unsigned char BuiltinStub[] = {0};
const size_t BuiltinStubSize = 0;
