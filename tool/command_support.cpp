/*
 * Shared plumbing for the commands: each helper prints any failure on the error stream and hands
 * back the exit code, so a command can return it in one statement.
 */
#include "tool/command_support.h"

int Fail(std::ostream& err, int code, const std::string& message) {
    err << "selfpatch: " << message << "\n";
    return code;
}

int ReadInput(const std::string& path, uint64_t limit, int tooLargeCode, std::string* bytes,
              std::ostream& err) {
    ReadOutcome r = ReadInputFile(path, limit, bytes);
    if (r.status == ReadOk) return ExitDone;
    // Only a file that is too large gets the caller's own code; every other read failure gives
    // ExitFileError.
    return Fail(err, r.status == ReadTooLarge ? tooLargeCode : ExitFileError,
                ReadFailureText(path, r, limit));
}

int WriteOutput(const std::string& path, const std::string& bytes, std::ostream& out,
                std::ostream& err) {
    out.flush();
    std::string reason;
    if (WriteOutputFile(path, bytes, &reason)) return ExitDone;
    return Fail(err, ExitFileError, "cannot write " + path + ": " + reason);
}

int ReportAll(std::ostream& err, int code, const std::vector<std::string>& errors) {
    for (const std::string& e : errors) err << "error: " << e << "\n";
    if (code == ExitPatchData && !errors.empty())
        err << "selfpatch: " << errors.size() << (errors.size() == 1 ? " error" : " errors")
            << "; nothing written\n";
    return code;
}
