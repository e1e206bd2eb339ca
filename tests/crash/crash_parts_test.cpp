// The reporter's parts on their own: signal-to-code mapping, /proc parsing, time stamps, module
// and section lookup, symbol and line lookup.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <string>

#include "crash/crash_report.h"
#include "crash/elf_file.h"
#include "crash/exception_codes.h"
#include "crash/module_map.h"
#include "crash/proc_info.h"
#include "crash/symbolizer.h"
#include "tests/crash/report_text.h"
#include "tests/support/temp_dir.h"

// Calls the crash reporter's functions directly, mostly with tables of inputs and expected
// results, so nothing has to crash. The lookup tests take this test program as their subject: the
// runtime addresses of two small functions are located in their module, turned into module
// addresses and resolved to names and source lines. Both functions are kept from being inlined, so
// they keep code and symbols of their own. Expected line numbers are searched for in this source
// text at run time, so the searched wording must stay in step with the code. The last test
// redirects standard output for a while and fills the process-wide report buffer.
extern "C" __attribute__((noinline)) int CrashPartsMarker(int value) {
    // The remark at the end of this line is a search text: the Symbolizer test takes this line as
    // the last one that the function's entry address may be attributed to.
    return value * 3 + 1;  // CrashPartsMarker's body
}

namespace crashparts_marker {
// The namespace and the C++ linkage give the Symbolizer test a name that has to be demangled. The
// function stands on a single line because that test expects its exact line number.
__attribute__((noinline)) int Scaled(int value) { return value * 5 + 2; }
}  // namespace crashparts_marker

namespace {

using crash::ExceptionRecord;
using crash::SignalFacts;

// The facts are the input; the fields after them are what the resulting record must hold.
struct SignalRow {
    const char* name;
    SignalFacts facts;
    uint32_t code;
    bool isWrite;
    uint64_t dataAddress;
    uint64_t address;
};

// Fixed positions shared by all rows. Faults near the stack are written relative to kSp, and the
// expected instruction address is kPc or, for int3, one byte before it.
constexpr uint64_t kPc = 0x401000;
constexpr uint64_t kSp = 0x7ffd0000;

SignalFacts Facts(int signalNumber, int signalCode, uint64_t faultAddress, uint64_t trap, uint64_t error) {
    SignalFacts facts;
    facts.signalNumber = signalNumber;
    facts.signalCode = signalCode;
    facts.faultAddress = faultAddress;
    facts.instructionPointer = kPc;
    facts.stackPointer = kSp;
    facts.trapNumber = trap;
    facts.errorCode = error;
    return facts;
}

TEST(SignalRecord, EachSignalMapsToItsCode) {
    // Bit 1 of the x86 error code means a write, but it counts only for a page fault, trap 14: 0x6
    // and 0x7 have it, 0x4 does not, and 0x2 under trap 13 is not taken as a write. A page fault 8
    // bytes below or 4096 above the stack pointer is a stack overflow, while one 0x100000 below is
    // an ordinary access violation. The write flag and data address are filled only for access
    // violations that the processor raised.
    const SignalRow rows[] = {
        // name                 facts (signal, si_code, address, trap, error bits)      code        write  data    address
        {"write through null",  Facts(SIGSEGV, SEGV_MAPERR, 0, 14, 0x6),               0xC0000005, true,  0,      kPc},
        {"read near null",      Facts(SIGSEGV, SEGV_MAPERR, 0x10, 14, 0x4),            0xC0000005, false, 0x10,   kPc},
        {"write to read-only",  Facts(SIGSEGV, SEGV_ACCERR, 0x5000, 14, 0x7),          0xC0000005, true,  0x5000, kPc},
        {"non-canonical",       Facts(SIGSEGV, SI_KERNEL, 0, 13, 0x2),                 0xC0000005, false, 0,      kPc},
        {"stack guard page",    Facts(SIGSEGV, SEGV_MAPERR, kSp - 8, 14, 0x6),         0xC00000FD, false, 0,      kPc},
        {"big frame below",     Facts(SIGSEGV, SEGV_MAPERR, kSp + 4096, 14, 0x6),      0xC00000FD, false, 0,      kPc},
        {"far from the stack",  Facts(SIGSEGV, SEGV_MAPERR, kSp - 0x100000, 14, 0x6),  0xC0000005, true,  kSp - 0x100000, kPc},
        {"misaligned",          Facts(SIGBUS, BUS_ADRALN, 0x1001, 17, 0),              0x80000002, false, 0,      kPc},
        {"mapped file gone",    Facts(SIGBUS, BUS_ADRERR, 0x7000, 14, 0x4),            0xC0000006, false, 0,      kPc},
        {"integer divide",      Facts(SIGFPE, FPE_INTDIV, kPc, 0, 0),                  0xC0000094, false, 0,      kPc},
        {"float divide",        Facts(SIGFPE, FPE_FLTDIV, kPc, 19, 0),                 0xC000008E, false, 0,      kPc},
        {"float invalid",       Facts(SIGFPE, FPE_FLTINV, kPc, 19, 0),                 0xC0000090, false, 0,      kPc},
        {"float overflow",      Facts(SIGFPE, FPE_FLTOVF, kPc, 19, 0),                 0xC0000091, false, 0,      kPc},
        {"FPE sent by kill",    Facts(SIGFPE, SI_USER, 0, 0, 0),                       0xC0000094, false, 0,      kPc},
        // sent by kill(): si_addr holds the sender's pid and uid, the trap details are stale
        {"SEGV sent by kill",   Facts(SIGSEGV, SI_USER, 0x3e800001234, 14, 0x6),      0xC0000005, false, 0,      kPc},
        {"SEGV by tgkill",      Facts(SIGSEGV, SI_TKILL, kSp - 8, 14, 0x6),           0xC0000005, false, 0,      kPc},
        {"undefined opcode",    Facts(SIGILL, ILL_ILLOPN, kPc, 6, 0),                  0xC000001D, false, 0,      kPc},
        {"privileged opcode",   Facts(SIGILL, ILL_PRVOPC, kPc, 13, 0),                 0xC0000096, false, 0,      kPc},
        {"int3",                Facts(SIGTRAP, SI_KERNEL, 0, 3, 0),                    0x80000003, false, 0,      kPc - 1},
        {"single step",         Facts(SIGTRAP, TRAP_TRACE, 0, 1, 0),                   0x80000004, false, 0,      kPc},
        {"abort",               Facts(SIGABRT, SI_TKILL, 0, 0, 0),                     0x40000015, false, 0,      kPc},
    };
    for (const SignalRow& row : rows) {
        const ExceptionRecord record = crash::RecordForSignal(row.facts);
        EXPECT_EQ(record.code, row.code) << row.name;
        EXPECT_EQ(record.isWrite, row.isWrite) << row.name;
        EXPECT_EQ(record.dataAddress, row.dataAddress) << row.name;
        // A breakpoint trap arrives with the instruction pointer already past the one-byte int3,
        // so that row expects 0x400fff instead of 0x401000. The single-step row is not moved back.
        EXPECT_EQ(record.address, row.address) << row.name;
    }
}

TEST(SignalRecord, NamesComeFromTheTable) {
    struct Row {
        uint32_t code;
        const char* name;
    };
    // The last two codes have no name and must give an empty string; EXPECT_STREQ would not accept
    // a null pointer in its place.
    const Row rows[] = {
        {0x80000001, "GUARD_PAGE"},          {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},          {0x80000004, "SINGLE_STEP"},
        {0xC0000005, "ACCESS_VIOLATION"},    {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"},      {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC0000025, "NONCONTINUABLE_EXCEPTION"}, {0xC0000026, "INVALID_DISPOSITION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"}, {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},  {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"}, {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"},     {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},  {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"},    {0xC00000FD, "STACK_OVERFLOW"},
        {0x40000015, "FATAL_APP_EXIT"},      {0xE06D7363, ""},
        {0x12345678, ""},
    };
    for (const Row& row : rows) EXPECT_STREQ(crash::ExceptionName(row.code), row.name) << std::hex << row.code;
}

TEST(ProcText, FieldsAndTheTracer) {
    const char* status = "Name:\ttexkiln\nTracerPid:\t0\nVmHWM:\t   20480 kB\nVmRSS:\t    1024 kB\n";
    // The tab and the padding before the number are skipped and the unit after it is ignored, so
    // "VmRSS:\t    1024 kB" gives 1024.
    EXPECT_EQ(crash::FindNumberField(status, "VmRSS:"), 1024);
    EXPECT_EQ(crash::FindNumberField(status, "VmHWM:"), 20480);
    // A field that is present but holds no number gives the same -1 as the field missing from the
    // text in the next check.
    EXPECT_EQ(crash::FindNumberField(status, "Name:"), -1);
    EXPECT_EQ(crash::FindNumberField(status, "VmSize:"), -1);

    struct Row {
        const char* text;
        bool traced;
    };
    const Row rows[] = {
        // status text                                   traced
        {"Name:\tx\nTracerPid:\t0\nUid:\t0\n",            false},
        {"Name:\tx\nTracerPid:\t4711\nUid:\t0\n",         true},
        {"TracerPid:\t0",                                 false},
        {"Name:\tx\nUid:\t0\n",                           true},   // unreadable answer: stay out of the way
        {"Name:\tNoTracerPid:\t0\n",                      true},   // only at the start of a line
        {"",                                              true},
    };
    // Only a line that starts with the field and reads 0 counts as untraced, with or without a
    // line break at its end. Every other text counts as traced.
    for (const Row& row : rows) EXPECT_EQ(crash::StatusShowsTracer(row.text), row.traced) << row.text;
}

TEST(ProcText, MegabytesRoundUp) {
    struct Row {
        uint64_t bytes;
        int64_t megabytes;
    };
    // A started megabyte counts as a whole one: 1048576 bytes give 1 and 1048577 give 2, while 0
    // stays 0. The last value is 4096 bytes short of 2 to the 47th and rounds up to 134217728.
    const Row rows[] = {{0, 0}, {1, 1}, {1048575, 1}, {1048576, 1}, {1048577, 2}, {0x7FFFFFFFF000ull, 134217728}};
    for (const Row& row : rows) EXPECT_EQ(crash::MegabytesRoundedUp(row.bytes), row.megabytes) << row.bytes;
}

TEST(ProcText, MemoryFiguresOfThisProcess) {
    // The figures are live and differ between machines, so only relations between them can be
    // checked. The swap check allows equality because a machine without swap reports zero for
    // both.
    const crash::MemoryFigures figures = crash::ReadMemoryFigures();
    EXPECT_GT(figures.physicalTotal, 0);
    EXPECT_LE(figures.physicalFree, figures.physicalTotal);
    EXPECT_LE(figures.swapFree, figures.swapTotal);
    EXPECT_GT(figures.addressSpaceFree, 0);
    EXPECT_LT(figures.addressSpaceFree, figures.addressSpaceTotal);
    // Asserted first, because the working set figures mean something only when the process
    // counters could be read.
    ASSERT_TRUE(figures.haveProcessCounters);
    EXPECT_GT(figures.workingSet, 0);
    EXPECT_LE(figures.workingSet, figures.peakWorkingSet);
}

// Takes the date as people write it; std::tm counts years from 1900 and months from 0, so March
// 2013 is stored as 113 and 2. The fields not set here, such as the weekday, stay zero.
std::tm Time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(TimeStamp, DosFormWithEvenSeconds) {
    struct Row {
        std::tm time;
        const char* text;
    };
    // DOS time counts seconds in steps of two, so 9 becomes 8 and 59 becomes 58, and a leap second
    // is held at 58 too. The year is kept in seven bits from 1980, so 1980 + 127 = 2107 is the
    // last that fits; dates outside that range give an empty text.
    const Row rows[] = {
        // local time                        stamp
        {Time(2013, 3, 5, 15, 7, 9),         "3/5/2013 15:07:08"},
        {Time(2013, 3, 5, 15, 7, 8),         "3/5/2013 15:07:08"},
        {Time(1999, 12, 31, 0, 0, 1),        "12/31/1999 00:00:00"},
        {Time(2024, 2, 29, 23, 59, 59),      "2/29/2024 23:59:58"},
        {Time(2016, 12, 31, 23, 59, 60),     "12/31/2016 23:59:58"},  // a leap second
        {Time(1980, 1, 1, 0, 0, 0),          "1/1/1980 00:00:00"},
        {Time(2107, 12, 31, 23, 59, 58),     "12/31/2107 23:59:58"},
        {Time(1979, 12, 31, 23, 59, 58),     ""},  // before the DOS epoch
        {Time(2108, 1, 1, 0, 0, 0),          ""},
    };
    for (const Row& row : rows) {
        // Starts out non-empty, so the rows that expect an empty text show that the function
        // really cleared the buffer.
        char text[64] = "#";
        crash::FormatTimeStamp(row.time, text, sizeof text);
        EXPECT_STREQ(text, row.text);
    }
}

TEST(ModuleMap, MapsLines) {
    struct Row {
        const char* line;
        bool parsed;
        uint64_t start, end, offset;
        const char* path;
    };
    // The path is everything after the padding behind the inode, spaces included, and is empty for
    // an anonymous mapping. A line without a complete address range is refused.
    const Row rows[] = {
        {"55d0c8a00000-55d0c8a22000 r-xp 00002000 fe:01 1234    /usr/bin/tex kiln", true, 0x55d0c8a00000,
         0x55d0c8a22000, 0x2000, "/usr/bin/tex kiln"},
        {"7f0000000000-7f0000021000 rw-p 00000000 00:00 0 ", true, 0x7f0000000000, 0x7f0000021000, 0, ""},
        {"7ffd1000-7ffd2000 rw-p 00000000 00:00 0                          [stack]", true, 0x7ffd1000, 0x7ffd2000,
         0, "[stack]"},
        {"garbage", false, 0, 0, 0, ""},
        {"1000-", false, 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        // The parser is given a writable copy instead of the row's literal, and the copy lives
        // until parsed.path has been compared.
        std::string line = row.line;
        crash::MapsLine parsed;
        ASSERT_EQ(crash::ParseMapsLine(line.data(), &parsed), row.parsed) << row.line;
        if (!row.parsed) continue;
        EXPECT_EQ(parsed.start, row.start) << row.line;
        EXPECT_EQ(parsed.end, row.end) << row.line;
        EXPECT_EQ(parsed.fileOffset, row.offset) << row.line;
        EXPECT_STREQ(parsed.path, row.path) << row.line;
    }
}

std::string ThisExecutable() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink does not terminate the text it writes, so the string is built from the returned
    // length; a failure gives an empty string.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// The name of section `index` of an ELF file, read independently of ElfFile.
std::string SectionName(const std::string& path, uint32_t index) {
    const std::string bytes = testsupport::ReadFile(path);
    if (bytes.size() < sizeof(Elf64_Ehdr)) return "";
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Reads one header out of the section table, which starts at e_shoff. The bytes are copied
    // into a struct because their place in the string need not be aligned for it.
    auto section = [&](uint32_t i) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    // Section names are stored as offsets into a string table, itself the section numbered
    // e_shstrndx. The name ends at its null byte and is copied into the result before the file's
    // bytes are released. Expects a well-formed 64-bit ELF file.
    return bytes.c_str() + names.sh_offset + section(index).sh_name;
}

uint64_t AddressOf(int (*function)(int)) { return reinterpret_cast<uint64_t>(function); }

TEST(ModuleMap, LocatesCodeDataAndNothing) {
    // The block is already freed when this statement ends; only its address is looked up and its
    // content is never read. It stands for an address that belongs to no module file.
    const uint64_t heapBlock = reinterpret_cast<uint64_t>(std::make_unique<char[]>(64).get());
    const uint64_t addresses[] = {AddressOf(CrashPartsMarker), AddressOf(CrashPartsMarker) + 3,
                                  reinterpret_cast<uint64_t>(&::getpid), heapBlock, 0};
    // Results come back in the order of the addresses: the marker, three bytes into it, a libc
    // function, the heap block and null.
    crash::ModuleLocation found[5];
    crash::LocateAddresses(addresses, 5, found);

    const std::string executable = ThisExecutable();
    for (int i : {0, 1}) {
        EXPECT_EQ(std::string(found[i].path), executable);
        ASSERT_TRUE(found[i].haveModuleAddress);
        EXPECT_EQ(SectionName(executable, found[i].section), ".text");
    }
    // Three bytes further in memory must be three bytes further in both numberings, the module's
    // and the section's.
    EXPECT_EQ(found[1].moduleAddress, found[0].moduleAddress + 3);
    EXPECT_EQ(found[1].sectionOffset, found[0].sectionOffset + 3);

    // The module address is the symbol table's own numbering: the marker's symbol starts there.
    crash::ElfFile file(found[0].path);
    char name[256];
    uint64_t start = 0;
    // Asked about an address three bytes into the function, the lookup must still name it and
    // report where it starts.
    ASSERT_TRUE(file.SymbolOf(found[1].moduleAddress, name, sizeof name, &start));
    EXPECT_STREQ(name, "CrashPartsMarker");
    EXPECT_EQ(start, found[0].moduleAddress);

    EXPECT_NE(std::string(found[2].path).find("libc.so"), std::string::npos) << found[2].path;
    EXPECT_TRUE(found[2].haveModuleAddress);
    for (int i : {3, 4}) {
        EXPECT_STREQ(found[i].path, "") << i;
        EXPECT_FALSE(found[i].haveModuleAddress) << i;
        EXPECT_EQ(found[i].section, 0u) << i;
        EXPECT_EQ(found[i].sectionOffset, 0u) << i;
    }
}

TEST(ElfFileTest, RefusesWhatIsNotElf) {
    testsupport::TempDir dir;
    // Long enough to hold an ELF header, so the file has to be refused for its content and not for
    // its size.
    testsupport::WriteFile(dir / "not-elf.so", std::string(4096, 'x'));
    for (const std::string& path : {dir / "not-elf.so", dir / "missing.so"}) {
        crash::ElfFile file(path.c_str());
        EXPECT_FALSE(file.IsOpen()) << path;
        uint64_t address = 0;
        // A file that could not be opened must still answer lookups, with false.
        EXPECT_FALSE(file.AddressOfFileOffset(0, &address)) << path;
    }
}

// Counts the line breaks before the first occurrence of the text and adds one; a text that is not
// found gives 1. The searched wording must therefore not appear earlier in this file, not even in
// a comment.
int LineOf(const std::string& text) {
    const std::string source = testsupport::ReadFile(std::string(TEXKILN_SOURCE_DIR) + "/tests/crash/crash_parts_test.cpp");
    int line = 1;
    const size_t at = source.find(text);
    for (size_t i = 0; i < at && at != std::string::npos; ++i) line += source[i] == '\n' ? 1 : 0;
    return line;
}

// LookUpFrames works with module addresses, so the runtime address is first located in its module,
// as the reporter's callers must do for addresses taken from a running process.
crash::FrameAddress FrameAt(uint64_t runtimeAddress, bool returnAddress) {
    crash::ModuleLocation location;
    crash::LocateAddresses(&runtimeAddress, 1, &location);
    return {location.path, location.moduleAddress, returnAddress};
}

TEST(Symbolizer, NamesDisplacementsAndLines) {
    const std::vector<crash::FrameAddress> frames = {
        FrameAt(AddressOf(CrashPartsMarker), false),
        FrameAt(AddressOf(CrashPartsMarker) + 1, true),   // a return address just inside: still the marker
        FrameAt(AddressOf(crashparts_marker::Scaled), false),
        {"/nonexistent/module.so", 0x1000, false},
    };
    const std::vector<crash::FrameSymbol> symbols = crash::LookUpFrames(frames);
    // One result for each frame in the same order, including the frame whose module does not
    // exist; the indexes below rely on it.
    ASSERT_EQ(symbols.size(), frames.size());

    EXPECT_TRUE(symbols[0].haveSymbol);
    EXPECT_EQ(symbols[0].name, "CrashPartsMarker");
    EXPECT_EQ(symbols[0].displacement, 0u);
    EXPECT_TRUE(symbols[0].haveLine);
    EXPECT_NE(symbols[0].file.find("tests/crash/crash_parts_test.cpp"), std::string::npos) << symbols[0].file;
    // Whether the entry address belongs to the signature's line or to the body's depends on the
    // build, so any line from the one to the other is accepted.
    EXPECT_GE(symbols[0].line, static_cast<uint32_t>(LineOf("int CrashPartsMarker(int value)")));
    EXPECT_LE(symbols[0].line, static_cast<uint32_t>(LineOf("CrashPartsMarker's body")));

    EXPECT_EQ(symbols[1].name, "CrashPartsMarker");
    // The displacement is counted from the address as given, even for a return address: one byte
    // in gives 1.
    EXPECT_EQ(symbols[1].displacement, 1u);

    // C++ names come back demangled, with namespace and parameter types, while the marker's C name
    // above has neither.
    EXPECT_EQ(symbols[2].name, "crashparts_marker::Scaled(int)");
    EXPECT_EQ(symbols[2].line, static_cast<uint32_t>(LineOf("int Scaled(int value)")));

    EXPECT_FALSE(symbols[3].haveSymbol);
    EXPECT_FALSE(symbols[3].haveLine);
}

TEST(Symbolizer, Addr2lineOutput) {
    struct Row {
        const char* text;
        bool parsed;
        const char* file;
        uint32_t line;
    };
    const Row rows[] = {
        // addr2line line                                   parsed  file                                 line
        {"/src/texkiln/crash/a.cpp:120",                    true,   "/src/texkiln/crash/a.cpp",          120},
        {"/src/a.cpp:7 (discriminator 3)",                  true,   "/src/a.cpp",                        7},
        {"./csu/../sysdeps/x86/libc-start.c:58",            true,   "./csu/../sysdeps/x86/libc-start.c", 58},
        {"/src/with:colon.cpp:9",                           true,   "/src/with:colon.cpp",               9},
        {"??:0",                                            false,  "",                                  0},
        {"??:?",                                            false,  "",                                  0},
        {"/src/a.cpp:?",                                    false,  "",                                  0},
        {"/src/a.cpp:0",                                    false,  "",                                  0},
        {"no line at all",                                  false,  "",                                  0},
    };
    for (const Row& row : rows) {
        std::string file;
        uint32_t line = 0;
        ASSERT_EQ(crash::ParseAddr2lineLine(row.text, &file, &line), row.parsed) << row.text;
        if (!row.parsed) continue;
        EXPECT_EQ(file, row.file);
        EXPECT_EQ(line, row.line);
    }
}

TEST(ReportText, EchoesEveryLineWholeAndKeepsAtMost65535Characters) {
    testsupport::TempDir dir;
    const std::string echoPath = dir / "echo.txt";
    // Text still buffered for the real standard output must leave before the descriptor is
    // switched, or it would end up in the echo file.
    std::fflush(stdout);
    // Keeps the real standard output reachable so it can be put back. No assertion stands between
    // the switch and the return, as its message would go into the file.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(echoPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    const std::string tooLong(3000, 'y');
    const std::string longest(1998, 'x');  // with its line break, the 1999 characters a line holds
    crash::ReportPrintf("%s", tooLong.c_str());
    // With the first piece this makes 41 times 1999 = 81959 characters, more than the report
    // keeps. The first 32 pieces fill 63968, so the 33rd is kept only in part, 1567 characters,
    // and later ones are only echoed.
    for (int i = 0; i < 40; ++i) crash::ReportPrintf("%s\n", longest.c_str());
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);

    const crashtest::EchoedReport echo = crashtest::SplitEcho(testsupport::ReadFile(echoPath));
    ASSERT_TRUE(echo.wellFormed);
    ASSERT_EQ(echo.pieces.size(), 41u) << "every line echoed, the ones past the buffer too";
    // Of the 3000 characters only 1999 come through, and no line break is added to the shortened
    // line.
    EXPECT_EQ(echo.pieces[0], std::string(1999, 'y'));
    for (size_t i = 1; i < echo.pieces.size(); ++i) EXPECT_EQ(echo.pieces[i], longest + "\n") << i;
    // Exact only if nothing was written to the report earlier in this process, because the buffer
    // is shared and is not emptied here.
    EXPECT_EQ(crash::ReportLength(), 65535u);
    EXPECT_EQ(std::string(crash::ReportText()), echo.text.substr(0, 65535));
}

}  // namespace
