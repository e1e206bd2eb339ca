// StagedFile: a file has no name at all until Commit, so a writer that is destroyed, or a
// process that is killed, leaves nothing in the folder, also when it would replace a file; a file
// that appears at the path meanwhile is replaced whole; the later of two writers of one path wins;
// where the system refuses to name an unnamed file, its bytes still arrive whole.
#include "texfile/staged_file.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::FolderNames;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using Names = std::vector<std::string>;

void Put(StagedFile& file, const std::string& text) { file.Write(text.data(), text.size()); }

TEST(StagedFile, NewFileHasNoNameUntilCommit) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    {
        StagedFile file;
        std::string folder;
        ASSERT_EQ(file.Open(path, &folder), StagedFile::OpenResult::Ok);
        Put(file, "never committed");
    }
    EXPECT_EQ(FolderNames(dir.str()), Names{});

    StagedFile file;
    std::string folder;
    ASSERT_EQ(file.Open(path, &folder), StagedFile::OpenResult::Ok);
    Put(file, "whole");
    EXPECT_EQ(FolderNames(dir.str()), Names{});
    uint64_t bytes = 0;
    ASSERT_TRUE(file.Commit(&bytes));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(FolderNames(dir.str()), Names{"t.dxtkvn"});
    EXPECT_EQ(ReadFile(path), "whole");
}

TEST(StagedFile, KilledWriterLeavesNothing) {
    TempDir dir;
    WriteFile(dir / "old.dxtkvn", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const char* name : {"new.dxtkvn", "old.dxtkvn"}) {
            auto* file = new StagedFile;  // never destroyed: the process ends as a kill would end it
            std::string folder;
            if (file->Open(dir / name, &folder) != StagedFile::OpenResult::Ok) ::_exit(2);
            Put(*file, "half");
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Neither the new file nor the replacement left anything: both were still unnamed.
    EXPECT_EQ(FolderNames(dir.str()), Names{"old.dxtkvn"});
    EXPECT_EQ(ReadFile(dir / "old.dxtkvn"), "old");
}

// In a child whose every linkat fails with EPERM (a seccomp filter), as some sandboxes answer.
TEST(StagedFile, RefusedNamingStillPutsTheWholeFileInPlace) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 977);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(3);
        }
        StagedFile file;
        std::string folder;
        if (file.Open(path, &folder) != StagedFile::OpenResult::Ok) ::_exit(2);
        Put(file, bytes);
        ::_exit(file.Commit() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(FolderNames(dir.str()), Names{"t.dxtkvn"});
}

TEST(StagedFile, FileThatAppearsBeforeCommitIsReplacedWhole) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    StagedFile file;
    std::string folder;
    ASSERT_EQ(file.Open(path, &folder), StagedFile::OpenResult::Ok);
    Put(file, "ours");
    WriteFile(path, "another writer's, longer");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFile(path), "ours");
    EXPECT_EQ(FolderNames(dir.str()), Names{"t.dxtkvn"});
}

TEST(StagedFile, LaterOfTwoWritersWins) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    StagedFile first, second;
    std::string folder;
    ASSERT_EQ(first.Open(path, &folder), StagedFile::OpenResult::Ok);
    ASSERT_EQ(second.Open(path, &folder), StagedFile::OpenResult::Ok);
    Put(first, "first");
    Put(second, "second");
    ASSERT_TRUE(first.Commit());
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(FolderNames(dir.str()), Names{"t.dxtkvn"});
}

TEST(StagedFile, AFolderThatAppearsAtThePathFailsTheCommit) {
    TempDir dir;
    const std::string path = dir / "t.dxtkvn";
    StagedFile file;
    std::string folder;
    ASSERT_EQ(file.Open(path, &folder), StagedFile::OpenResult::Ok);
    Put(file, "ours");
    std::filesystem::create_directory(path);
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(FolderNames(dir.str()), Names{"t.dxtkvn"});
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

}  // namespace
