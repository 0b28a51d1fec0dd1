// Memory that runs out at one allocation of a command, in turn at each: the
// command ends with its exit code and says why, or does its work as when
// nothing failed; a file it writes is whole or not there, a target is the
// original or the patched file, never between. The test program replaces
// the global operator new and arms the core's allocation hook, so the count
// takes in the tool's and the engine's allocations alike, on every build,
// the Windows tool under Wine included.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <new>
#include <sstream>

#include "platform/allocate.h"
#include "tool/cli.h"
#include "tool_support.h"

namespace {

// Armed only around the command, so that the test's own allocations never
// fail.
bool armed;
long allocations;
long failAt;

void* Allocate(size_t size) {
    if (armed && ++allocations == failAt) throw std::bad_alloc();
    void* p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

// The core's allocations return null rather than throw.
bool RefuseCoreAllocation(void*, size_t) { return armed && ++allocations == failAt; }

} // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
// The forms that return null rather than throw (the standard library's
// temporary buffers use them): the same heap, so that every delete matches.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

struct Outcome {
    int code;
    std::string out, err;
};

// ToolMain with the Nth allocation failing (0: none); the streams are made
// before the count starts.
Outcome RunFailing(const std::vector<std::string>& args, long n, long* counted = nullptr) {
    std::ostringstream out, err;
    out.str(std::string(1 << 16, ' ')); // room made now: the streams grow less
    out.str("");
    static const AllocationHook hook = {nullptr, RefuseCoreAllocation};
    allocations = 0;
    failAt = n;
    SetAllocationHook(&hook);
    armed = true;
    int code = ToolMain(args, out, err, false);
    armed = false;
    SetAllocationHook(nullptr);
    if (counted) *counted = allocations;
    return {code, out.str(), err.str()};
}

struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string output; // a file the command writes, or ""
    std::string target; // a file the command changes, or ""
};

TEST(OutOfMemory, EveryAllocationOfEveryCommandFailsCleanly) {
    ToolDir t;
    std::string before = PatternBytes(3000, 5), after = before;
    after.replace(100, 3, "XYZ");
    std::string original = t.Write("a.bin", before), changed = t.Write("b.bin", after);
    std::string patcher = t.Join("p.exe");
    ASSERT_EQ(RunTool({"diff", original, changed, "-o", patcher, "--stub", t.stub}).code, 0);
    std::string desc = t.Write("d.toml", "[[steps]]\ntarget = 'x'\noriginal = 'a.bin'\n"
                                         "[[steps.ops]]\nkind = 'write'\noffset = 100\n"
                                         "data = 'XYZ'\n");
    std::string target = t.Join("target.bin");
    const Command commands[] = {
        {"build",
         {"build", desc, "-o", t.Join("out.exe"), "--stub", t.stub},
         t.Join("out.exe"),
         ""},
        {"diff", {"diff", original, changed, "--desc", t.Join("out.toml")}, t.Join("out.toml"), ""},
        {"inspect", {"inspect", patcher}, "", ""},
        {"apply", {"apply", patcher, target, "--no-backup"}, "", target},
        {"verify", {"verify", patcher, original, "--expect", changed}, "", ""},
        {"restore", {"restore", patcher, target, "--keep-backup"}, "", target},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        WriteNamed(target, before);
        WriteNamed(target + ".bak", before);
        long count = 0;
        Outcome clean = RunFailing(c.args, 0, &count);
        ASSERT_EQ(clean.code, 0) << clean.err;
        std::string cleanOutput = c.output.empty() ? "" : ReadNamed(c.output);
        ASSERT_GT(count, 0);
        // Every allocation of a short command; a sample of a long one.
        long stride = count / 300 + 1;
        int failed = 0, outOfMemory = 0;
        for (long n = 1; n <= count; n += stride) {
            SCOPED_TRACE(n);
            WriteNamed(target, c.name == std::string("restore") ? after : before);
            if (!c.output.empty()) WriteNamed(c.output, "old");
            Outcome r = RunFailing(c.args, n);
            EXPECT_TRUE(r.code == 0 || r.code == 4 || r.code == 5) << r.code << r.err;
            if (r.code != 0) {
                failed++;
                EXPECT_FALSE(r.err.empty());
            }
            if (r.code == 5) {
                outOfMemory++;
                EXPECT_NE(r.err.find("selfpatch: out of memory; the command stopped there"),
                          std::string::npos)
                    << r.err;
            }
            if (!c.output.empty()) {
                std::string now = ReadNamed(c.output);
                EXPECT_TRUE(now == "old" || now == cleanOutput)
                    << "the output holds:\n"
                    << now << "\nwhere the clean run wrote:\n"
                    << cleanOutput;
                if (r.code == 0) {
                    EXPECT_EQ(now, cleanOutput);
                }
            }
            if (!c.target.empty()) {
                std::string now = ReadNamed(c.target);
                EXPECT_TRUE(now == before || now == after);
            }
        }
        // The sweep reached the handler: the failures were not all swallowed.
        EXPECT_GT(failed, 0);
        EXPECT_GT(outOfMemory, 0);
    }
}

} // namespace
