/*
 * Wraps the OS file layer so that every call first passes through one counter kept in the
 * FaultPlan context. Fails counts the call, runs the plan's before hook and decides whether the
 * call fails, storing the plan's error. A call that passes goes to the OS layer with a null
 * context, and Passed copies the OS's error into the plan when that call fails. FaultyFileLayer
 * puts the wrappers into a FileLayer whose context is the plan.
 */
#include "faulty_files.h"

namespace {

const FileLayer& Os() { return OsFileLayer; }

// Counts the call and says whether it is one to fail; a failing call sets
// the plan's error, a passing one takes the OS's.
bool Fails(void* context) {
    FaultPlan* plan = (FaultPlan*)context;
    plan->calls++;
    if (plan->before) plan->before(plan->calls);
    // With failAt 3, call 3 fails; with persist also set, calls 4, 5 and on fail too. With failAt
    // 0 no call fails and the plan only counts.
    bool fail = plan->failAt > 0 &&
                (plan->calls == plan->failAt || (plan->persist && plan->calls > plan->failAt));
    if (fail) plan->lastError = plan->error;
    return fail;
}

bool Passed(void* context, bool ok) {
    if (!ok) ((FaultPlan*)context)->lastError = Os().lastError(nullptr);
    return ok;
}

bool Open(void* c, const char* path, FileAccess access, PlatformFile* file) {
    // The && stops at a failed call, so the OS is never reached and the file stays as it was, with
    // lastError holding the plan's error.
    return !Fails(c) && Passed(c, Os().open(nullptr, path, access, file));
}
bool Size(void* c, PlatformFile file, int32_t* size) {
    return !Fails(c) && Passed(c, Os().size(nullptr, file, size));
}
bool Seek(void* c, PlatformFile file, int32_t position) {
    return !Fails(c) && Passed(c, Os().seek(nullptr, file, position));
}
bool Read(void* c, PlatformFile file, void* buffer, int32_t count, int32_t* got) {
    return !Fails(c) && Passed(c, Os().read(nullptr, file, buffer, count, got));
}
bool Write(void* c, PlatformFile file, const void* buffer, int32_t count) {
    return !Fails(c) && Passed(c, Os().write(nullptr, file, buffer, count));
}
bool SetEnd(void* c, PlatformFile file) {
    return !Fails(c) && Passed(c, Os().setEnd(nullptr, file));
}
bool Flush(void* c, PlatformFile file) { return !Fails(c) && Passed(c, Os().flush(nullptr, file)); }
// A failed close still lets the handle go, as the OS's close does.
bool Close(void* c, PlatformFile file) {
    bool fail = Fails(c);
    // If the OS close fails as well, Passed replaces the plan's error with the OS's.
    bool ok = Passed(c, Os().close(nullptr, file));
    return !fail && ok;
}
bool CreateNew(void* c, const char* path, PlatformFile model, PlatformFile* file) {
    return !Fails(c) && Passed(c, Os().createNew(nullptr, path, model, file));
}
bool RenameNoReplace(void* c, const char* from, const char* to) {
    return !Fails(c) && Passed(c, Os().renameNoReplace(nullptr, from, to));
}
bool Remove(void* c, const char* path) {
    return !Fails(c) && Passed(c, Os().remove(nullptr, path));
}
bool Lock(void* c, PlatformFile file) { return !Fails(c) && Passed(c, Os().lock(nullptr, file)); }
// Never asks the OS: it returns whatever Fails or Passed stored last.
uint32_t LastError(void* c) { return ((FaultPlan*)c)->lastError; }
bool RenameReplace(void* c, const char* from, const char* to) {
    return !Fails(c) && Passed(c, Os().renameReplace(nullptr, from, to));
}

} // namespace

FileLayer FaultyFileLayer(FaultPlan* plan) {
    // A table: one row a line, as written.
    // clang-format off
    return {plan,  Open,   Size,      Seek,            Read,   Write,   SetEnd,
            Flush, Close,  CreateNew, RenameNoReplace, Remove, Lock,    LastError,
            RenameReplace};
    // clang-format on
}
