// SPDX-License-Identifier: MIT
// DiskFile: the HostFile operations over real files, and the rule for related opens.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rbhost/disk_file.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Checks DiskFile against real files in a temporary directory that is made before and removed
// after each fixture test. The fixture's files have known contents, so a byte read back tells
// which file was opened and from which offset. The fixture tests cover reading, seeking, closing
// and which names a related open accepts; the others check the name helpers and the error codes of
// refused opens. Counts of open files show that closing works and that refusals leave nothing
// open.
class HostDiskFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the directory's name, so the tests of this fixture do not
        // share files.
        dir_ = fs::temp_directory_path() /
               ("rbhost_disk_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "sub");
        // No fill is given, so each byte equals its offset (0 to 99), which lets the read test
        // recognise positions.
        Write(dir_ / "DB2.RBF", 100);
        Write(dir_ / "DB1.RBF", 10, 'S');
        Write(dir_ / "OTHER.RBF", 10, 'O');
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void Write(const fs::path &path, size_t size, char fill = 0) {
        std::FILE *f = std::fopen(path.string().c_str(), "wb");
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(f, nullptr);
        // A fill of 0 selects the counting pattern, so a file of zero bytes cannot be asked for.
        // fputc keeps the low 8 bits, so the pattern would repeat after 256 bytes.
        for (size_t i = 0; i < size; ++i) std::fputc(fill != 0 ? fill : static_cast<int>(i), f);
        std::fclose(f);
    }

    fs::path dir_;
};

TEST_F(HostDiskFile, ReadSeekAndTellFollowTheHostFileContract) {
    rbhost::DiskFile *file = rbhost::DiskFile::Open((dir_ / "DB2.RBF").string());
    ASSERT_NE(file, nullptr);
    HostFile *h = file->host();
    uint32_t position = 1234;
    uint8_t buffer[32];
    uint32_t delivered = 0;

    // The file has 100 bytes, so 10 before the end is offset 90. Of the 20 bytes wanted next, only
    // the last 10 can be delivered, the first with value 90.
    EXPECT_EQ(h->Seek(h, 2, static_cast<uint32_t>(-10)), 0);  // from the end, signed
    EXPECT_EQ(h->Tell(h, &position), 0);
    EXPECT_EQ(position, 90u);
    EXPECT_EQ(h->Read(h, buffer, 20, &delivered), 0);
    EXPECT_EQ(delivered, 10u);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(h->Read(h, buffer, 20, &delivered), 0);  // at the end: success, nothing delivered
    EXPECT_EQ(delivered, 0u);

    EXPECT_EQ(h->Seek(h, 0, 5), 0);
    EXPECT_EQ(h->Read(h, buffer, 1, &delivered), 0);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_NE(h->Seek(h, 1, 5), 0);                             // only whence 0 and 2 exist
    EXPECT_NE(h->Seek(h, 2, static_cast<uint32_t>(-1000)), 0);  // before the start

    // The count is compared with its value just before, so the check does not depend on other open
    // files.
    int before = rbhost::OpenDiskFileCount();
    EXPECT_EQ(h->Close(h), 0);
    EXPECT_EQ(rbhost::OpenDiskFileCount(), before - 1);
}

TEST_F(HostDiskFile, OpenByPathAndRelatedNameInTheParentsDirectory) {
    rbhost::DiskFile *parent = rbhost::DiskFile::Open((dir_ / "DB2.RBF").string());
    ASSERT_NE(parent, nullptr);
    HostFile *h = parent->host();

    struct Case {
        const char *name;
        bool opens;
        char firstByte;
    };
    const Case cases[] = {
        {"DB1.RBF", true, 'S'},
        {"OTHER.RBF", true, 'O'},
        {"", false, 0},
        {".", false, 0},
        {"..", false, 0},
        {"../DB1.RBF", false, 0},
        {"sub/../DB1.RBF", false, 0},
        {"..\\DB1.RBF", false, 0},
        {"MISSING.RBF", false, 0},
        {"sub", false, 0},  // a directory is no file
    };
    for (const Case &c : cases) {
        RelatedOpenRequest request{};
        request.parent = h;
        std::snprintf(request.name, sizeof(request.name), "%s", c.name);
        // Reset for every case, so that the check below proves a refused open left the pointer
        // alone.
        HostFile *opened = nullptr;
        int32_t status = h->Open(&opened, OPEN_RELATED, &request, 1);
        EXPECT_EQ(status == 0, c.opens) << c.name;
        if (!c.opens) {
            EXPECT_EQ(opened, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(opened, nullptr);
        // The two good files hold 'S' and 'O', so the first byte proves which one was opened.
        char byte = 0;
        uint32_t delivered = 0;
        EXPECT_EQ(opened->Read(opened, &byte, 1, &delivered), 0);
        EXPECT_EQ(byte, c.firstByte) << c.name;
        opened->Close(opened);
    }

    // A name that fills all 256 bytes without its NUL is refused.
    RelatedOpenRequest unterminated{};
    unterminated.parent = h;
    std::memset(unterminated.name, 'A', sizeof(unterminated.name));
    HostFile *opened = nullptr;
    EXPECT_NE(h->Open(&opened, OPEN_RELATED, &unterminated, 1), 0);

    // A parent that is not a DiskFile gives no directory to look in.
    HostFile stranger{};
    RelatedOpenRequest foreign{};
    foreign.parent = &stranger;
    std::snprintf(foreign.name, sizeof(foreign.name), "DB1.RBF");
    EXPECT_NE(h->Open(&opened, OPEN_RELATED, &foreign, 1), 0);

    // OPEN_PATH takes the name as it is; any other kind is refused.
    std::string path = (dir_ / "DB1.RBF").string();
    ASSERT_EQ(h->Open(&opened, OPEN_PATH, path.c_str(), 1), 0);
    opened->Close(opened);
    EXPECT_NE(h->Open(&opened, 3, path.c_str(), 1), 0);
    // The parent must stay open until here, because the related requests above take their
    // directory from it.
    rbhost::DiskFile::Close(parent);
}

TEST(HostDiskFileNames, PlainNamesAndSiblingPaths) {
    EXPECT_TRUE(rbhost::IsPlainFileName("DB1.RBF"));
    EXPECT_TRUE(rbhost::IsPlainFileName("..."));  // stays in the directory
    for (const char *bad : {"", ".", "..", "a/b", "a\\b", "/x"})
        EXPECT_FALSE(rbhost::IsPlainFileName(bad)) << bad;
    EXPECT_EQ(rbhost::SiblingPath("dir/sub/DB2.RBF", "DB1.RBF"), "dir/sub/DB1.RBF");
    // The root's separator has to survive when nothing else is left of the directory.
    EXPECT_EQ(rbhost::SiblingPath("/DB2.RBF", "DB1.RBF"), "/DB1.RBF");
    EXPECT_EQ(rbhost::SiblingPath("DB2.RBF", "DB1.RBF"), "DB1.RBF");
}

TEST(HostDiskFileNames, MissingFileReportsItsErrno) {
    int error = 0;
    EXPECT_EQ(rbhost::DiskFile::Open("/nonexistent/rbhost/file", &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // A directory exists but is refused as well; its error code is checked only outside Windows.
    EXPECT_EQ(rbhost::DiskFile::Open(fs::temp_directory_path().string(), &error), nullptr);
#if !defined(_WIN32)
    EXPECT_EQ(error, EISDIR);
    // A FIFO (whose open would wait for a writer) and a device are refused at once.
    const fs::path fifo = fs::temp_directory_path() / ("rbhost_fifo_" + std::to_string(getpid()));
    // The process id in the name keeps test runs at the same time apart, since mkfifo fails when
    // the name exists.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo.string(), std::string("/dev/null")}) {
        // Cleared so that a code left by the previous path cannot satisfy the check.
        error = 0;
        EXPECT_EQ(rbhost::DiskFile::Open(path, &error), nullptr) << path;
        EXPECT_EQ(error, rbhost::kNotRegularFile) << path;
    }
    fs::remove(fifo);
    EXPECT_EQ(rbhost::OpenFailureText(rbhost::kNotRegularFile),
              "not a regular file (a FIFO, a device or a socket)");
    // None of the refused opens may leave a file counted as open.
    EXPECT_EQ(rbhost::OpenDiskFileCount(), 0);
#endif
}

}  // namespace
