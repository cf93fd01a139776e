#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "lumo/file.h"
#include "lumo/memory.h"

namespace {

struct FileTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/kvo-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        chmod(dir.c_str(), 0755);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string at(const char *name) { return dir + "/" + name; }
    static std::string slurp(const std::string &p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static void put(const std::string &p, const std::string &text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    int entries() {
        int n = 0;
        DIR *d = opendir(dir.c_str());
        while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."));
        closedir(d);
        return n;
    }
};

TEST_F(FileTest, AtomicSaveReplacesAndKeepsPermissions) {
    std::string p = at("options.lson");
    ASSERT_EQ(lumoFileSaveAtomic(p.c_str(), "first", 5), 0);
    EXPECT_EQ(slurp(p), "first");
    chmod(p.c_str(), 0600);
    ASSERT_EQ(lumoFileSaveAtomic(p.c_str(), "second!", 7), 0);
    EXPECT_EQ(slurp(p), "second!");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lumoFileSaveAtomic(p.c_str(), "", 0), 0);
    EXPECT_EQ(slurp(p), "");
    EXPECT_EQ(entries(), 1) << "no temporary file is left behind";
}

// A new file gets 0644 less the process mask, and the mask is never touched on the way: a file another thread
// creates meanwhile keeps the permissions the mask gives it.
TEST_F(FileTest, AtomicSaveLeavesTheProcessMaskAlone) {
    struct Mask {
        mode_t before = umask(027);
        ~Mask() { umask(before); }
    } mask;
    std::atomic<bool> done{false};
    std::atomic<int> wrongModes{0};
    std::thread other([&] {
        for (int i = 0; !done.load() || i < 200; i++) {
            const std::string p = dir + "/other" + std::to_string(i % 50);
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0777) != (0666 & ~027)) wrongModes++;
            if (fd >= 0) close(fd);
            unlink(p.c_str());
        }
    });
    const std::string p = at("new.cfg");
    for (int i = 0; i < 100; i++) {
        unlink(p.c_str());
        ASSERT_EQ(lumoFileSaveAtomic(p.c_str(), "x", 1), 0);
    }
    done = true;
    other.join();
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(wrongModes.load(), 0) << "another thread's files never saw a changed mask";
    EXPECT_EQ(umask(027), 027u) << "the mask is as the test set it";
}

TEST_F(FileTest, FailedSaveLeavesTheOldFile) {
    std::string p = at("machine.kvo");
    put(p, "old contents");
    // The write fails part way: the file size limit stops it with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string big(100000, 'x');
    i32 r = lumoFileSaveAtomic(p.c_str(), big.data(), big.size());
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r, -EFBIG);
    EXPECT_EQ(slurp(p), "old contents");
    EXPECT_EQ(entries(), 1) << "the temporary file is removed";

    // Targets that cannot be saved.
    EXPECT_EQ(lumoFileSaveAtomic(dir.c_str(), "x", 1), -EISDIR);
    EXPECT_EQ(lumoFileSaveAtomic(at("missing/x").c_str(), "x", 1), -ENOENT);
    EXPECT_EQ(lumoFileSaveAtomic("", "x", 1), -ENOENT);
}

TEST_F(FileTest, SaveIntoAReadOnlyFolderFails) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes";
    std::string p = at("state.kvostate");
    put(p, "old");
    chmod(dir.c_str(), 0555);
    EXPECT_EQ(lumoFileSaveAtomic(p.c_str(), "new", 3), -EACCES);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(slurp(p), "old");
}

TEST_F(FileTest, DescriptorsStatusAndDirectories) {
    std::string p = at("a.bin");
    i32 fd = lumoFileOpen(p.c_str(), 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lumoFileWrite(fd, (void *)"abcd", 4), 4);
    lumoFileClose(fd);
    fd = lumoFileOpen(p.c_str(), 0);
    u8 buf[10];
    EXPECT_EQ(lumoFileRead(fd, buf, 10), 4);
    EXPECT_EQ(lumoFileRead(fd, buf, 10), 0);
    EXPECT_EQ(lumoFileSeekEnd(fd, 1), 3);
    EXPECT_EQ(lumoFileSizeId(fd), 4);
    EXPECT_EQ(lumoFileTypeId(fd), 1);
    lumoFileClose(fd);
    EXPECT_EQ(lumoFileOpen(at("none").c_str(), 0), -ENOENT);
    EXPECT_STREQ(lumoFileError(-ENOENT), strerror(ENOENT));
    EXPECT_EQ(lumoFileSize(p.c_str()), 4);
    EXPECT_EQ(lumoFileType(dir.c_str()), 0);
    EXPECT_EQ(lumoFileType(at("none").c_str()), -ENOENT);
    EXPECT_EQ(lumoFileMakeDir(at("sub").c_str()), 0);
    EXPECT_EQ(lumoFileMakeDir(at("sub").c_str()), -EEXIST);
    EXPECT_EQ(lumoFileMakeDirIfNotExist(at("sub").c_str()), 0);
    EXPECT_EQ(lumoFileMakeDirIfNotExist(p.c_str()), -EEXIST) << "a file is not a folder";
    put(at(".hidden"), "h");

    void *d = lumoFileDirOpen(dir.c_str());
    ASSERT_NE(d, nullptr);
    int seen = 0;
    while (lumoFileDirEntryS *e = lumoFileDirNext(d)) {
        std::string name = e->name;
        u32 want = name == "a.bin" ? 1 : name == ".hidden" ? 3 : 0;
        EXPECT_EQ(e->type, want) << name;
        seen++;
        lumoFree(e);
    }
    lumoFileDirClose(d);
    EXPECT_EQ(seen, 5);  // ".", "..", a.bin, sub, .hidden
    EXPECT_EQ(lumoFileDirOpen(at("none").c_str()), nullptr);
    EXPECT_EQ(lumoFileDirNext(nullptr), nullptr);
}

// Links are listed as links (never as what they name), whatever the file system says of the entry.
TEST_F(FileTest, DirectoryListsLinksAsLinks) {
    ASSERT_EQ(lumoFileMakeDir(at("sub").c_str()), 0);
    put(at("f"), "x");
    ASSERT_EQ(symlink(".", at("loop").c_str()), 0);
    ASSERT_EQ(symlink("/etc", at("outside").c_str()), 0);
    ASSERT_EQ(symlink("f", at("tofile").c_str()), 0);
    ASSERT_EQ(symlink("none", at("dangling").c_str()), 0);
    void *d = lumoFileDirOpen(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::map<std::string, u32> types;
    while (lumoFileDirEntryS *e = lumoFileDirNext(d)) {
        types[e->name] = e->type;
        lumoFree(e);
    }
    lumoFileDirClose(d);
    const std::map<std::string, u32> want = {{".", 0}, {"..", 0}, {"sub", 0}, {"f", 1},
        {"loop", 5}, {"outside", 5}, {"tofile", 5}, {"dangling", 5}};
    EXPECT_EQ(types, want);
    EXPECT_EQ(lumoFileKind(at("loop").c_str()), 2);
    EXPECT_EQ(lumoFileKind(at("sub").c_str()), 0);
    EXPECT_EQ(lumoFileKind(at("f").c_str()), 1);
    EXPECT_EQ(lumoFileKind(at("none").c_str()), -ENOENT);
    char a[48], b[48];
    ASSERT_EQ(lumoFileIdentity(at("loop").c_str(), a, sizeof a), 0);
    ASSERT_EQ(lumoFileIdentity(dir.c_str(), b, sizeof b), 0);
    EXPECT_STREQ(a, b) << "a link to a folder and the folder are one folder";
    ASSERT_EQ(lumoFileIdentity(at("sub").c_str(), b, sizeof b), 0);
    EXPECT_STRNE(a, b);
}

// A save through a link (relative, absolute, a chain, a dangling one) lands in the file the link leads to, made
// beside it; the link stays a link and the real file keeps its permissions.
TEST_F(FileTest, AtomicSaveThroughLinksKeepsTheLinks) {
    ASSERT_EQ(lumoFileMakeDir(at("real").c_str()), 0);
    put(at("real/disk.dsk"), "old");
    ASSERT_EQ(chmod(at("real/disk.dsk").c_str(), 0600), 0);
    ASSERT_EQ(lumoFileMakeDir(at("links").c_str()), 0);
    ASSERT_EQ(symlink("../real/disk.dsk", at("links/rel.dsk").c_str()), 0);
    ASSERT_EQ(symlink(at("real/disk.dsk").c_str(), at("links/abs.dsk").c_str()), 0);
    ASSERT_EQ(symlink("rel.dsk", at("links/chain.dsk").c_str()), 0);
    ASSERT_EQ(symlink("../real/new.tzx", at("links/dangling.tzx").c_str()), 0);
    struct Case { const char *link, *real; mode_t mode; };
    const Case cases[] = {
        {"links/rel.dsk", "real/disk.dsk", 0600},
        {"links/abs.dsk", "real/disk.dsk", 0600},
        {"links/chain.dsk", "real/disk.dsk", 0600},
        {"links/dangling.tzx", "real/new.tzx", 0644 & ~[] { mode_t m = umask(0); umask(m); return m; }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        std::string text = std::string("saved through ") + c.link;
        ASSERT_EQ(lumoFileSaveAtomic(at(c.link).c_str(), text.data(), text.size()), 0);
        EXPECT_EQ(lumoFileKind(at(c.link).c_str()), 2) << "the link stays a link";
        EXPECT_EQ(lumoFileKind(at(c.real).c_str()), 1);
        EXPECT_EQ(slurp(at(c.real)), text);
        struct stat st;
        ASSERT_EQ(stat(at(c.real).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
    // no temporary file is left in either folder
    EXPECT_EQ(system(("test $(ls -A '" + at("real") + "' | wc -l) = 2").c_str()), 0);
    EXPECT_EQ(system(("test $(ls -A '" + at("links") + "' | wc -l) = 4").c_str()), 0);
    ASSERT_EQ(symlink("cycle2", at("cycle1").c_str()), 0);
    ASSERT_EQ(symlink("cycle1", at("cycle2").c_str()), 0);
    EXPECT_EQ(lumoFileSaveAtomic(at("cycle1").c_str(), "x", 1), -ELOOP);
}

// A save written in pieces: the permissions of the old file, a name no one could plant beforehand, and an
// abandoned save that leaves the old file and nothing else.
TEST_F(FileTest, TemporaryFileSaveKeepsModeAndRefusesPlantedNames) {
    for (mode_t mode : {0600, 0755}) {
        SCOPED_TRACE(mode);
        std::string p = at("script");
        put(p, "old");
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        char tmp[4200];
        i32 fd = lumoFileTempOpen(p.c_str(), tmp, sizeof tmp);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(std::string(tmp).rfind(dir + "/.script.", 0), 0u) << tmp;
        // the random name was created exclusively: making it again fails
        EXPECT_EQ(open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
        ASSERT_EQ(write(fd, "new", 3), 3);
        ASSERT_EQ(lumoFileTempCommit(fd, tmp), 0);
        EXPECT_EQ(slurp(p), "new");
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        fd = lumoFileTempOpen(p.c_str(), tmp, sizeof tmp);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "lost", 4), 4);
        lumoFileTempAbort(fd, tmp);
        EXPECT_EQ(slurp(p), "new");
        EXPECT_EQ(entries(), 1);
        unlink(p.c_str());
    }
    char small[8];
    EXPECT_EQ(lumoFileTempOpen(at("x").c_str(), small, sizeof small), -ENAMETOOLONG);
}

// Runs fn (which may open the named pipe at fifo) with a deadline of a minute: a call still waiting then is let go
// by an opening of the pipe for reading and writing, and the test fails instead of hanging.
template <class Fn>
void withDeadline(const std::string &fifo, Fn fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    for (int i = 0; i < 600 && !done; i++) usleep(100000);
    if (!done) {
        ADD_FAILURE() << "still waiting on " << fifo << " after a minute";
        while (!done) {
            int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            usleep(100000);
            if (fd >= 0) close(fd);
        }
    }
    t.join();
}

// A named pipe, a link to one, a socket and a folder are never opened, waited on or replaced: every opening and
// save refuses them at once with the code saying what they are, and leaves them as they were.
TEST_F(FileTest, OnlyRegularFilesAreOpenedOrReplaced) {
    const std::string fifo = at("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink("pipe", at("link").c_str()), 0);
    ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at("sock").c_str());
    ASSERT_EQ(bind(sock, (sockaddr *)&addr, sizeof addr), 0);
    const struct {
        const char *name;
        i32 code;
        mode_t kind;
    } cases[] = {{"pipe", LUMO_FILE_FIFO, S_IFIFO}, {"link", LUMO_FILE_FIFO, S_IFLNK},
                 {"sock", LUMO_FILE_SOCKET, S_IFSOCK}, {"folder", -EISDIR, S_IFDIR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = at(c.name);
        EXPECT_EQ(lumoFileCheck(p.c_str(), 1), c.code);
        EXPECT_EQ(lumoFileType(p.c_str()), c.code == -EISDIR ? 0 : 2);
        withDeadline(fifo, [&] {
            for (u32 mode = 0; mode < 4; mode++) EXPECT_EQ(lumoFileOpen(p.c_str(), mode), c.code) << "mode " << mode;
            EXPECT_EQ(lumoFileSaveAtomic(p.c_str(), "new", 3), c.code);
            char tmp[4200];
            EXPECT_EQ(lumoFileTempOpen(p.c_str(), tmp, sizeof tmp), c.code);
        });
        struct stat st;
        ASSERT_EQ(lstat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    }
    EXPECT_STREQ(lumoFileError(LUMO_FILE_FIFO), "Is a named pipe (FIFO), not a regular file");
    EXPECT_STREQ(lumoFileError(LUMO_FILE_DEVICE), "Is a device, not a regular file");
    EXPECT_EQ(lumoFileCheck(at("none").c_str(), 1), 0) << "nothing there: a new file may be made";
    EXPECT_EQ(lumoFileCheck(at("none").c_str(), 0), -ENOENT);
    // A pipe put in the file's place while its save was written is not replaced either.
    const std::string p = at("file");
    put(p, "old");
    char tmp[4200];
    i32 fd = lumoFileTempOpen(p.c_str(), tmp, sizeof tmp);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(p.c_str()), 0);
    ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
    EXPECT_EQ(lumoFileTempCommit(fd, tmp), LUMO_FILE_FIFO);
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), 5) << "no temporary file left";
    close(sock);
}

// Runs fn in a child process as an ordinary user (uid and gid 65534 when the test runs as root, which file modes
// do not stop; else this user) and gives its result (0 to 255), or -1 when the child could not run it.
int asUser(const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
        _exit(fn() & 0xFF);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A save renames a new file over the old one, which needs only the folder's permission: a file the user may not
// write is refused with "The file is read-only" and stays, same bytes and same file, with no temporary file
// beside it; one the user may write is replaced.
TEST_F(FileTest, FileTheUserMayNotWriteIsNeverReplaced) {
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const struct {
        const char *name;
        mode_t mode;
        bool ownedByUser;  // else the file stays root's (when the test runs as root)
        i32 code;
    } cases[] = {
        {"disk.dsk", 0444, true, LUMO_FILE_READ_ONLY},
        {"machine.kvo", 0400, true, LUMO_FILE_READ_ONLY},
        {"others.kvostate", 0644, false, LUMO_FILE_READ_ONLY},
        {"shared.dsk", 0666, false, 0},
        {"mine.dsk", 0644, true, 0},
    };
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.ownedByUser && geteuid() != 0) continue;  // (a file of another user: only a test run as root makes one)
        const std::string p = at(c.name);
        put(p, "old");
        made++;
        if (c.ownedByUser && geteuid() == 0) {
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
        struct stat before, after;
        ASSERT_EQ(stat(p.c_str(), &before), 0);
        EXPECT_EQ(asUser([&] { return -lumoFileWritable(p.c_str()) == -c.code ? 0 : 1; }), 0);
        EXPECT_EQ(asUser([&] { return -lumoFileSaveAtomic(p.c_str(), "new", 3) == -c.code ? 0 : 1; }), 0);
        EXPECT_EQ(asUser([&] {
            char tmp[4200];
            i32 fd = lumoFileTempOpen(p.c_str(), tmp, sizeof tmp);
            if (fd >= 0) lumoFileTempAbort(fd, tmp);
            return (c.code ? fd == c.code : fd >= 0) ? 0 : 1;
        }), 0);
        ASSERT_EQ(stat(p.c_str(), &after), 0);
        EXPECT_EQ(slurp(p), c.code ? "old" : "new");
        EXPECT_EQ(after.st_ino == before.st_ino, c.code != 0) << "the same file when refused";
        EXPECT_EQ(after.st_mode & 0777, c.mode);
    }
    EXPECT_EQ(entries(), made) << "no temporary file left";
    // Made read-only while its save was written: the rename is refused too.
    const std::string p = at("late.kvo");
    put(p, "old");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(asUser([&] {
        char tmp[4200];
        i32 fd = lumoFileTempOpen(p.c_str(), tmp, sizeof tmp);
        if (fd < 0 || write(fd, "new", 3) != 3 || chmod(p.c_str(), 0444) != 0) return 2;
        return lumoFileTempCommit(fd, tmp) == LUMO_FILE_READ_ONLY ? 0 : 1;
    }), 0);
    EXPECT_EQ(slurp(p), "old");
    EXPECT_EQ(entries(), made + 1);
    EXPECT_STREQ(lumoFileError(LUMO_FILE_READ_ONLY), "The file is read-only");
}

// Whether another open file description (in a process of its own) could lock the file at path now.
bool lockableElsewhere(const std::string &path) {
    return asUser([&] {
        int fd = open(path.c_str(), O_RDWR);
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        return fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 1;
    }) == 0;
}

// A file held for writing: a second holder, in this process or another, is refused with LUMO_FILE_IN_USE while
// readers read on; the hold survives the atomic saves that replace the file, and ends with lumoFileUnlock.
TEST_F(FileTest, HeldFileRefusesASecondHolderAcrossSaves) {
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string p = at("work.dsk");
    put(p, "first");
    ASSERT_EQ(chmod(p.c_str(), 0666), 0);
    i32 hold = lumoFileLock(p.c_str());
    ASSERT_GT(hold, 0);
    EXPECT_EQ(lumoFileLock(p.c_str()), LUMO_FILE_IN_USE) << "a second machine of this process";
    EXPECT_FALSE(lockableElsewhere(p)) << "another process";
    i32 fd = lumoFileOpen(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(lumoFileRead(fd, buf, sizeof buf), 5) << "reading is not stopped";
    lumoFileClose(fd);
    for (const char *text : {"second", "third!"}) {
        SCOPED_TRACE(text);
        struct stat before, after;
        ASSERT_EQ(stat(p.c_str(), &before), 0);
        ASSERT_EQ(lumoFileSaveAtomic(p.c_str(), text, strlen(text)), 0);
        ASSERT_EQ(stat(p.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old";
        EXPECT_EQ(slurp(p), text);
        EXPECT_EQ(lumoFileLock(p.c_str()), LUMO_FILE_IN_USE);
        EXPECT_FALSE(lockableElsewhere(p)) << "the new file is held";
    }
    lumoFileUnlock(hold);
    EXPECT_TRUE(lockableElsewhere(p));
    hold = lumoFileLock(p.c_str());
    EXPECT_GT(hold, 0) << "free again";
    lumoFileUnlock(hold);
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(lumoFileLock(at("none").c_str()), -ENOENT);
    ASSERT_EQ(chmod(p.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(asUser([&] { return lumoFileLock(p.c_str()) == LUMO_FILE_READ_ONLY ? 0 : 1; }), 0);
}

// At start the program removes the temporary files its killed saves left, and nothing else: not a save still being
// written, not a fresh one, not a name or a kind of file of another pattern.
TEST_F(FileTest, StaleTemporaryFilesAreRemovedAndNothingElse) {
    const std::string target = at("machine.kvo");
    put(target, "kept");
    // saves killed part way (their process gone without renaming)
    for (int i = 0; i < 3; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            char tmp[4200];
            _exit(lumoFileTempOpen(target.c_str(), tmp, sizeof tmp) >= 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(entries(), 4);
    // a save still being written in this process
    char live[4200];
    i32 fd = lumoFileTempOpen(target.c_str(), live, sizeof live);
    ASSERT_GE(fd, 0);
    // names of other patterns, and other kinds of files, all of them old
    const char *others[] = {"a.bin.0123456789abcdef", ".a.bin.0123456789ABCDEF", ".a.bin.0123456789abcde",
                            ".a.bin.0123456789abcdeg", ".0123456789abcdef", "..0123456789abcdef0", ".a.bin",
                            ".a.bin.0123456789abcdef.bak"};
    for (const char *o : others) put(at(o), "x");
    ASSERT_EQ(mkdir(at(".dir.0123456789abcdef").c_str(), 0755), 0);
    ASSERT_EQ(symlink("machine.kvo", at(".link.0123456789abcdef").c_str()), 0);
    const int kept = entries();
    // everything made a day ago
    struct timeval old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) lutimes(at(e->d_name).c_str(), old);
    }
    closedir(d);
    // a fresh one, as a save killed a moment ago leaves it
    char fresh[4200];
    pid_t pid = fork();
    if (pid == 0) _exit(lumoFileTempOpen(target.c_str(), fresh, sizeof fresh) >= 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(entries(), kept + 1);
    EXPECT_EQ(lumoFileRemoveStaleTemps(dir.c_str(), 60), 3);
    EXPECT_EQ(entries(), kept + 1 - 3) << "the fresh one stays for a minute";
    EXPECT_EQ(lumoFileRemoveStaleTemps(dir.c_str(), 0), 1);
    EXPECT_EQ(entries(), kept - 3);
    for (const char *o : others) EXPECT_EQ(slurp(at(o)), "x") << o;
    EXPECT_EQ(slurp(target), "kept");
    struct stat st;
    EXPECT_EQ(lstat(at(".link.0123456789abcdef").c_str(), &st), 0);
    EXPECT_EQ(stat(at(".dir.0123456789abcdef").c_str(), &st), 0);
    // the save being written goes on and ends well
    ASSERT_EQ(write(fd, "new", 3), 3);
    EXPECT_EQ(lumoFileTempCommit(fd, live), 0);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(lumoFileRemoveStaleTemps(at("none").c_str(), 0), -ENOENT);
}

TEST(Home, UnsetHomeGivesNull) {
    const char *h = getenv("HOME");
    std::string saved = h ? h : "";
    unsetenv("HOME");
    EXPECT_EQ(lumoHomePath(), nullptr);
    if (h) setenv("HOME", saved.c_str(), 1);
    char *cwd = lumoCurrentDir();
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(cwd[0], '/');
    lumoFree(cwd);
}

}  // namespace
