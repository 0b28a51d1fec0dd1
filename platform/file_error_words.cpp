// The words for the file layer's own error codes. A file of their own: the
// patcher shows none of them, and the strings of a file it links stay in
// the program whether used or not.
#include "platform/file.h"

const char* OwnFileErrorText(uint32_t error) {
    switch (error) {
    case FileErrorNotRegular: return "not a regular file";
    case FileErrorTooLarge: return "the file is 2 GiB or larger";
    case FileErrorLocked: return "another run is patching this file";
    case FileErrorMismatch: return "the copy differs from its source";
    case FileErrorNoMemory: return "out of memory";
    case FileErrorLink: return "a symbolic link; name the file itself";
    }
    return nullptr;
}
